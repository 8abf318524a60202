import { describe, expect, it } from 'vitest'
import {
  activeAlerts,
  alertCount,
  applyAlertEvent,
  createAlertStore,
  newestFirst,
  worstByCamera,
  type AlertEvent,
  type AlertMap,
} from './alerts'
import { alert } from './test/fixtures'
import type { Alert } from './types'

const mapOf = (...list: Alert[]): AlertMap => new Map(list.map((a) => [a.id, a]))
const CLEARED = '2026-06-06T12:05:00.000Z'

describe('applyAlertEvent', () => {
  const warning = alert(1)
  const other = alert(2, { camera_id: 'cam-02' })
  it.each<{ what: string; event: AlertEvent; incoming: Alert; want: Alert[] }>([
    { what: 'a new alert is added', event: 'alert_raised', incoming: alert(3), want: [warning, other, alert(3)] },
    {
      what: 'a warning raised again as critical is replaced in place',
      event: 'alert_raised',
      incoming: alert(1, { severity: 'critical', message: 'Battery at 4%' }),
      want: [alert(1, { severity: 'critical', message: 'Battery at 4%' }), other],
    },
    {
      what: 'an acknowledgement replaces the alert, which stays',
      event: 'alert_acked',
      incoming: alert(1, { acked_at: '2026-06-06T12:01:00.000Z', acked_by: '127.0.0.1' }),
      want: [alert(1, { acked_at: '2026-06-06T12:01:00.000Z', acked_by: '127.0.0.1' }), other],
    },
    // The raise was missed (the page opened in between): the alert is active all the same.
    { what: 'an acknowledgement of an unknown active alert adds it', event: 'alert_acked', incoming: alert(9, { acked_at: 'x' }), want: [warning, other, alert(9, { acked_at: 'x' })] },
    { what: 'a clear removes the alert', event: 'alert_cleared', incoming: alert(1, { cleared_at: CLEARED }), want: [other] },
    { what: 'an acknowledgement of a cleared alert removes it', event: 'alert_acked', incoming: alert(2, { cleared_at: CLEARED, acked_at: 'x' }), want: [warning] },
  ])('$what', ({ event, incoming, want }) => {
    const before = mapOf(warning, other)
    const after = applyAlertEvent(before, event, incoming)
    expect([...after.values()]).toEqual(want)
    expect(after).not.toBe(before)
    expect([...before.values()]).toEqual([warning, other])
  })

  it('leaves the map alone when a clear names an alert the page does not hold', () => {
    const before = mapOf(warning)
    expect(applyAlertEvent(before, 'alert_cleared', alert(7, { cleared_at: CLEARED }))).toBe(before)
  })
})

describe('what the page derives from the alerts', () => {
  it('keeps only the active alerts of a list, skipping entries that are not alerts', () => {
    const list = [alert(5), alert(4, { cleared_at: CLEARED }), { id: 'x' }, null, alert(3, { camera_id: null })]
    expect([...activeAlerts(list).keys()]).toEqual([5, 3])
    expect(activeAlerts({ error: 'not a list' }).size).toBe(0)
  })

  it('lists newest first by the time raised, then by id', () => {
    const map = mapOf(
      alert(1, { raised_at: '2026-06-06T11:00:00.000Z' }),
      alert(2, { raised_at: '2026-06-06T11:30:00.000Z' }),
      alert(3, { raised_at: '2026-06-06T11:00:00.000Z' }),
      // Another zone, the same instant as 11:45Z.
      alert(4, { raised_at: '2026-06-06T13:45:00.000+02:00' }),
    )
    expect(newestFirst(map).map((a) => a.id)).toEqual([4, 2, 3, 1])
  })

  it('gives each camera its most severe alert, the newest of those, and no card the hub-wide ones', () => {
    const map = mapOf(
      alert(1, { severity: 'critical', raised_at: '2026-06-06T11:00:00.000Z', message: 'old critical' }),
      alert(2, { severity: 'warning', raised_at: '2026-06-06T11:59:00.000Z', message: 'newer warning' }),
      alert(3, { camera_id: 'cam-02', raised_at: '2026-06-06T11:00:00.000Z', message: 'older' }),
      alert(4, { camera_id: 'cam-02', raised_at: '2026-06-06T11:10:00.000Z', message: 'newest' }),
      alert(5, { camera_id: null, severity: 'critical', message: 'broker' }),
    )
    const worst = worstByCamera(map)
    expect([...worst.entries()].map(([id, a]) => [id, a.message])).toEqual([
      ['cam-01', 'old critical'],
      ['cam-02', 'newest'],
    ])
  })

  it.each([
    { list: [], count: 0, critical: false },
    { list: [alert(1), alert(2)], count: 2, critical: false },
    { list: [alert(1), alert(2, { camera_id: null, severity: 'critical' as const })], count: 2, critical: true },
  ])('counts $count active, critical $critical', ({ list, count, critical }) => {
    expect(alertCount(mapOf(...list))).toEqual({ count, critical })
  })
})

describe('createAlertStore', () => {
  /** A request the test answers by hand. */
  function request() {
    let answer!: (list: unknown) => void
    let refuse!: (err: unknown) => void
    const promise = new Promise<unknown>((resolve, reject) => {
      answer = resolve
      refuse = reject
    })
    return { call: () => promise, answer, refuse }
  }
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0))
  const ids = (store: ReturnType<typeof createAlertStore>) => [...store.getState().active.keys()]

  it('takes the list in place of what it held, and applies again on top of it the events that came while it was asked for', async () => {
    const store = createAlertStore()
    store.apply('alert_raised', alert(1))
    expect(store.getState()).toEqual({ active: mapOf(alert(1)), available: true })

    const list = request()
    store.load(list.call)
    // The list was read before these: it still holds 2 and lacks 3.
    store.apply('alert_cleared', alert(2, { cleared_at: CLEARED }))
    store.apply('alert_raised', alert(3))
    store.apply('alert_raised', alert(3, { severity: 'critical' }))
    list.answer([alert(2), alert(4)])
    await flush()
    expect(ids(store)).toEqual([4, 3])
    expect(store.getState().active.get(3)?.severity).toBe('critical')

    // Alert 1 cleared while the page was not listening: the next list drops it, and
    // events after that list are not applied to a later one again.
    const again = request()
    store.load(again.call)
    again.answer([])
    await flush()
    expect(ids(store)).toEqual([])
  })

  it('says the hub has no alerts when the list answers null (404), and keeps what it has when the request fails', async () => {
    const store = createAlertStore()
    expect(store.getState().available).toBeNull()
    const failing = request()
    store.apply('alert_raised', alert(1))
    store.load(failing.call)
    failing.refuse(new Error('hub not reachable'))
    await flush()
    expect(store.getState()).toEqual({ active: mapOf(alert(1)), available: true })

    const older = request()
    store.load(older.call)
    older.answer(null)
    await flush()
    expect(store.getState()).toEqual({ active: new Map(), available: false })
  })

  it('drops the answer of a load that was called off or overtaken by a newer one', async () => {
    const store = createAlertStore()
    const first = request()
    const second = request()
    const dropFirst = store.load(first.call)
    store.load(second.call)
    second.answer([alert(2)])
    first.answer([alert(1)])
    await flush()
    expect(ids(store)).toEqual([2])

    const third = request()
    store.load(third.call)()
    third.answer([alert(3)])
    await flush()
    expect(ids(store)).toEqual([2])
    dropFirst()
  })

  it('tells its listeners of changes only', () => {
    const store = createAlertStore()
    let calls = 0
    store.subscribe(() => calls++)
    store.apply('alert_raised', alert(1))
    store.apply('alert_cleared', alert(5, { cleared_at: CLEARED }))
    expect(calls).toBe(1)
  })
})
