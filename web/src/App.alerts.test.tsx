// The alerts (the header's bell, its panel, the cards and browser notifications) against the fake hub of test/page.
import { act, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { NOTIFY_KEY, resetNotify } from './alertNotify'
import { FakeStream } from './test/fakeStream'
import { alert, camera, jsonResponse } from './test/fixtures'
import { apiError, card, freshPage, onStream, openStream, renderWith, send, type Route } from './test/page'
import type { Alert } from './types'

beforeEach(() => {
  freshPage()
  resetNotify()
})

const cameras = () => [camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta' })]
const bell = () => within(screen.getByRole('banner')).getByRole('button', { name: /active alerts?$/ })
const panel = () => within(screen.getByRole('dialog', { name: 'Alerts' }))
const items = () => panel().getAllByRole('listitem')
const CLEARED = '2026-06-06T12:05:00.000Z'

/** The hub's alert routes: the list answers `list()`; an acknowledgement answers `ack(id)`, each one recorded in `acked`. */
function alertRoutes(list: () => Response, ack: (id: number) => Response = () => apiError(404, 'alert not found')) {
  const acked: number[] = []
  const routes: Record<string, Route> = { '/api/v1/alerts': () => list() }
  for (const id of [1, 2, 3]) {
    routes[`/api/v1/alerts/${id}/ack`] = (method) => {
      if (method !== 'POST') return apiError(405, 'method not allowed')
      acked.push(id)
      return ack(id)
    }
  }
  return { routes, acked }
}

async function openPanel() {
  await userEvent.click(bell())
  return panel()
}

describe('alerts', () => {
  it('counts the active alerts on the bell, red once one is critical, and shows each camera its alert, following the events', async () => {
    await renderWith(cameras(), alertRoutes(() => jsonResponse([alert(1, { camera_id: 'a', message: 'Battery at 12%' })])).routes)
    await waitFor(() => expect(bell()).toHaveAccessibleName('1 active alert'))
    expect(bell()).toHaveAttribute('data-severity', 'warning')
    expect(within(card('Alpha')).getByTitle('Warning: Battery at 12%')).toHaveClass('text-warning')
    // The alert is a line of its own: the card keeps its readings.
    expect(within(card('Alpha')).getByText('4K · 30 FPS')).toBeInTheDocument()
    expect(within(card('Beta')).queryByTitle(/^Warning: /)).not.toBeInTheDocument()

    await send('alert_raised', alert(1, { camera_id: 'a', severity: 'critical', message: 'Battery at 4%' }))
    expect(bell()).toHaveAccessibleName('1 active alert')
    expect(bell()).toHaveAttribute('data-severity', 'critical')
    expect(within(card('Alpha')).getByTitle('Critical: Battery at 4%')).toHaveClass('text-danger-text')

    await send('alert_raised', alert(2, { camera_id: null, kind: 'broker_down', message: 'Broker link down' }))
    await send('alert_raised', alert(3, { camera_id: 'a', kind: 'video_low', message: 'Video 4m left' }))
    expect(bell()).toHaveAccessibleName('3 active alerts')
    // The card keeps the most severe of its camera's alerts.
    expect(within(card('Alpha')).getByTitle('Critical: Battery at 4%')).toBeInTheDocument()

    await send('alert_cleared', alert(1, { camera_id: 'a', severity: 'critical', cleared_at: CLEARED }))
    expect(bell()).toHaveAccessibleName('2 active alerts')
    expect(bell()).toHaveAttribute('data-severity', 'warning')
    expect(within(card('Alpha')).getByTitle('Warning: Video 4m left')).toBeInTheDocument()

    await send('alert_cleared', alert(3, { cleared_at: CLEARED }))
    await send('alert_cleared', alert(2, { camera_id: null, cleared_at: CLEARED }))
    expect(bell()).toHaveAccessibleName('No active alerts')
    expect(bell()).toHaveAttribute('data-severity', 'none')
    expect(within(card('Alpha')).getByText('4K · 30 FPS')).toBeInTheDocument()
  })

  it('shows the same alert on the compact list row', async () => {
    localStorage.setItem('corvane.view', 'list')
    await renderWith([], {
      '/api/v1/cameras': () => jsonResponse(cameras()),
      ...alertRoutes(() => jsonResponse([alert(1, { camera_id: 'b', severity: 'critical', message: 'Card full' })])).routes,
    })
    const row = await screen.findByRole('listitem', { name: 'Beta' })
    expect(await within(row).findByTitle('Critical: Card full')).toHaveClass('text-danger-text')
    expect(within(screen.getByRole('listitem', { name: 'Alpha' })).queryByTitle(/^(Critical|Warning):/)).not.toBeInTheDocument()
  })

  describe('the panel', () => {
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ['Date'] })
      vi.setSystemTime(new Date('2026-06-06T12:00:00Z'))
    })
    afterEach(() => vi.useRealTimers())

    const listed = () => [
      alert(1, { camera_id: 'a', raised_at: '2026-06-06T11:58:00.000Z', message: 'Battery at 12%' }),
      alert(2, { camera_id: null, kind: 'broker_down', severity: 'critical', raised_at: '2026-06-06T11:59:30.000Z', message: 'Broker link down' }),
      alert(3, { camera_id: 'gone-9', kind: 'camera_offline', raised_at: '2026-06-06T10:00:00.000Z', message: 'Offline' }),
    ]

    it('lists the alerts newest first with where, since when, severity and message', async () => {
      await renderWith(cameras(), alertRoutes(() => jsonResponse(listed())).routes)
      await waitFor(() => expect(bell()).toHaveAccessibleName('3 active alerts'))
      await openPanel()

      expect(items().map((li) => li.textContent)).toEqual([
        'CriticalHubraised 30s agoBroker link downAcknowledge',
        'WarningAlphaaraised 2m agoBattery at 12%Acknowledge',
        // A camera the page does not show is named by its id.
        'Warninggone-9raised 2h agoOfflineAcknowledge',
      ])
      const since = within(items()[1]).getByText('2m ago')
      expect(since).toHaveAttribute('dateTime', '2026-06-06T11:58:00.000Z')
      expect(since.getAttribute('title')).not.toBe('')

      await userEvent.keyboard('{Escape}')
      expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
      expect(bell()).toHaveFocus()
    })

    it('acknowledges an alert, which stays listed as acknowledged until it clears, and says why when the hub refuses', async () => {
      const hub = alertRoutes(
        () => jsonResponse(listed()),
        (id) =>
          id === 1
            ? jsonResponse({ ...listed()[0], acked_at: '2026-06-06T11:59:55.000Z', acked_by: '127.0.0.1' })
            : apiError(404, 'alert not found'),
      )
      await renderWith(cameras(), hub.routes)
      await waitFor(() => expect(bell()).toHaveAccessibleName('3 active alerts'))
      await openPanel()

      await userEvent.click(panel().getByRole('button', { name: 'Acknowledge Alpha: Battery at 12%' }))
      const alpha = () => items()[1]
      expect(await within(alpha()).findByText('Acknowledged')).toBeInTheDocument()
      expect(alpha()).toHaveTextContent('Acknowledgedjust now by 127.0.0.1')
      expect(within(alpha()).queryByRole('button')).not.toBeInTheDocument()
      expect(bell()).toHaveAccessibleName('3 active alerts')

      await userEvent.click(panel().getByRole('button', { name: 'Acknowledge gone-9: Offline' }))
      expect(await within(items()[2]).findByRole('alert')).toHaveTextContent('Could not acknowledge: alert not found')
      expect(within(items()[2]).getByRole('button', { name: /^Acknowledge/ })).toBeEnabled()
      expect(hub.acked).toEqual([1, 3])

      await send('alert_cleared', { ...listed()[0], cleared_at: CLEARED })
      expect(items()).toHaveLength(2)
      expect(panel().queryByText('Battery at 12%')).not.toBeInTheDocument()
    })
  })

  it('leaves the page working without a bell on a hub that has no alerts (404)', async () => {
    await renderWith(cameras(), { '/api/v1/alerts': () => apiError(404, 'not found') })
    // The list of alerts has been answered by the time the cards are drawn and the stream is open.
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)))
    expect(within(screen.getByRole('banner')).queryByRole('button', { name: /alert/ })).not.toBeInTheDocument()
    expect(screen.getAllByRole('article')).toHaveLength(2)
    expect(within(card('Alpha')).getByText('4K · 30 FPS')).toBeInTheDocument()
  })

  it('asks for the alerts again when the stream comes back, dropping those that cleared meanwhile', async () => {
    let list: Alert[] = [alert(1, { camera_id: 'a' }), alert(2, { camera_id: 'b', message: 'Card nearly full' })]
    await renderWith(cameras(), alertRoutes(() => jsonResponse(list)).routes)
    await waitFor(() => expect(bell()).toHaveAccessibleName('2 active alerts'))

    await onStream((s) => s.fail())
    list = [alert(2, { camera_id: 'b', severity: 'critical', message: 'Card full' })]
    await waitFor(() => expect(FakeStream.instances).toHaveLength(2), { timeout: 3000 })
    await openStream()
    await waitFor(() => expect(bell()).toHaveAccessibleName('1 active alert'))
    expect(bell()).toHaveAttribute('data-severity', 'critical')
    expect(within(card('Alpha')).queryByTitle(/^Warning:/)).not.toBeInTheDocument()
    expect(within(card('Beta')).getByTitle('Critical: Card full')).toBeInTheDocument()
  })
})

describe('browser notifications', () => {
  /** The Notification API as a browser offers it, with the permission it would answer. */
  function stubNotifications(permission: NotificationPermission, answer: NotificationPermission = 'granted') {
    const shown: { title: string; body?: string; tag?: string }[] = []
    class FakeNotification {
      static permission = permission
      static requestPermission = vi.fn(async () => (FakeNotification.permission = answer))
      onclick: (() => void) | null = null
      constructor(title: string, options: NotificationOptions = {}) {
        shown.push({ title, body: options.body, tag: options.tag })
      }
      close() {}
    }
    vi.stubGlobal('Notification', FakeNotification)
    return { shown, requestPermission: FakeNotification.requestPermission }
  }
  let hidden = false
  beforeEach(() => {
    hidden = false
    vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden)
  })
  const toggle = () => panel().getByRole('switch', { name: 'Browser notifications' })
  const critical = (id: number, fields: Partial<Alert> = {}) =>
    alert(id, { camera_id: 'a', severity: 'critical', message: 'Battery at 4%', ...fields })

  it('asks for permission only when turned on, then shows critical alerts raised while the page is in the background', async () => {
    const browser = stubNotifications('default')
    await renderWith(cameras(), alertRoutes(() => jsonResponse([])).routes)
    await openPanel()
    expect(browser.requestPermission).not.toHaveBeenCalled()
    expect(toggle()).not.toBeChecked()

    // Off: nothing is shown, and the browser is not asked.
    hidden = true
    await send('alert_raised', critical(1))
    expect(browser.shown).toEqual([])

    await userEvent.click(toggle())
    expect(browser.requestPermission).toHaveBeenCalledOnce()
    await waitFor(() => expect(toggle()).toBeChecked())
    expect(localStorage.getItem(NOTIFY_KEY)).toBe('on')

    await send('alert_raised', critical(2))
    await send('alert_raised', alert(3, { camera_id: null, severity: 'critical', message: 'Broker link down' }))
    await send('alert_raised', alert(4, { camera_id: 'a', severity: 'warning' }))
    await send('alert_acked', critical(2, { acked_at: CLEARED }))
    hidden = false
    await send('alert_raised', critical(5))
    expect(browser.shown).toEqual([
      { title: 'Critical: Alpha', body: 'Battery at 4%', tag: 'corvane-alert-2' },
      { title: 'Critical: Hub', body: 'Broker link down', tag: 'corvane-alert-3' },
    ])

    await userEvent.click(toggle())
    expect(toggle()).not.toBeChecked()
    expect(localStorage.getItem(NOTIFY_KEY)).toBeNull()
    hidden = true
    await send('alert_raised', critical(6))
    expect(browser.shown).toHaveLength(2)
  })

  it('remembers the choice across page loads without asking again', async () => {
    const browser = stubNotifications('granted')
    localStorage.setItem(NOTIFY_KEY, 'on')
    await renderWith(cameras(), alertRoutes(() => jsonResponse([])).routes)
    await openPanel()
    expect(toggle()).toBeChecked()
    hidden = true
    await send('alert_raised', critical(1))
    expect(browser.shown).toHaveLength(1)
    expect(browser.requestPermission).not.toHaveBeenCalled()
  })

  it.each([
    { what: 'the operator refuses', permission: 'default' as const, answer: 'denied' as const, note: /blocks notifications/ },
    { what: 'the browser blocked them before', permission: 'denied' as const, answer: 'denied' as const, note: /blocks notifications/ },
  ])('stays off when $what', async ({ permission, answer, note }) => {
    const browser = stubNotifications(permission, answer)
    await renderWith(cameras(), alertRoutes(() => jsonResponse([])).routes)
    await openPanel()
    if (permission === 'default') await userEvent.click(toggle())
    await waitFor(() => expect(toggle()).toBeDisabled())
    expect(toggle()).not.toBeChecked()
    expect(toggle()).toHaveAccessibleDescription(note)
    expect(localStorage.getItem(NOTIFY_KEY)).toBeNull()
    hidden = true
    await send('alert_raised', critical(1))
    expect(browser.shown).toEqual([])
  })

  it('is off, saying why, in a browser without the Notification API', async () => {
    vi.stubGlobal('Notification', undefined)
    await renderWith(cameras(), alertRoutes(() => jsonResponse([])).routes)
    await openPanel()
    expect(toggle()).toBeDisabled()
    expect(toggle()).toHaveAccessibleDescription('This browser cannot show notifications.')
  })
})
