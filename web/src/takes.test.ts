import { describe, expect, it } from 'vitest'
import { sentByPage, type CommandMap } from './commands'
import { isTake, laterTake, stoppedOnItsOwn, takeCameraPayload, takeCoverage, withTakeCamera } from './takes'
import { camera, take, takeCamera } from './test/fixtures'
import { axisTicks, coverageText, meanCoverage, takeSpan, timelineRow } from './timeline'

const T0 = Date.parse('2026-06-06T12:00:00Z')
const at = (sec: number) => new Date(T0 + sec * 1000).toISOString()

describe('take payloads', () => {
  it.each([
    ['a take', take(1, [takeCamera('a')]), true],
    ['a take without cameras', take(1, []), true],
    ['an id that is not a number', { ...take(1, []), id: '1' }, false],
    ['an unknown state', { ...take(1, []), state: 'paused' }, false],
    ['a camera without periods', take(1, [{ ...takeCamera('a'), periods: undefined } as never]), false],
    ['a camera with an empty id', take(1, [takeCamera('')]), false],
    ['null', null, false],
  ])('%s is a take: %s', (_, value, want) => {
    expect(isTake(value)).toBe(want)
  })

  it('reads take_camera, and nothing from a payload without its take or camera', () => {
    expect(takeCameraPayload({ take_id: 3, camera: takeCamera('a') })).toEqual({ takeId: 3, camera: takeCamera('a') })
    expect(takeCameraPayload({ camera: takeCamera('a') })).toBeNull()
    expect(takeCameraPayload({ take_id: 3, camera: { camera_id: 'a' } })).toBeNull()
  })
})

describe('the take the page shows', () => {
  it.each([
    ['the first one heard of', null, take(2, [], { state: 'running' }), 'incoming'],
    ['a newer take', take(2, []), take(3, []), 'incoming'],
    ['an older take, heard late', take(3, []), take(2, [], { state: 'stopped' }), 'current'],
    ['the same take stopping', take(3, []), take(3, [], { state: 'stopping' }), 'incoming'],
    // A late running event must not bring a stopped take back.
    ['the same take running again', take(3, [], { state: 'stopped' }), take(3, [], { state: 'running' }), 'current'],
  ] as const)('%s', (_, current, incoming, want) => {
    expect(laterTake(current, incoming)).toBe(want === 'incoming' ? incoming : current)
  })

  it('replaces one camera of its own take, adds a new one, and ignores another take\'s', () => {
    const running = take(3, [takeCamera('a'), takeCamera('b')])
    const changed = takeCamera('b', { coverage: 0.5 })
    expect(withTakeCamera(running, 3, changed).cameras).toEqual([takeCamera('a'), changed])
    expect(withTakeCamera(running, 3, takeCamera('c')).cameras.map((c) => c.camera_id)).toEqual(['a', 'b', 'c'])
    expect(withTakeCamera(running, 2, changed)).toBe(running)
  })

  it('knows the cameras that stopped by themselves while the take runs, until they record again', () => {
    const cameras = [
      takeCamera('open', { gaps: [{ from: at(60), to: null, kind: 'stopped_on_its_own' }] }),
      takeCamera('back', { gaps: [{ from: at(60), to: at(90), kind: 'stopped_on_its_own' }] }),
      takeCamera('offline', { gaps: [{ from: at(60), to: null, kind: 'offline' }] }),
    ]
    expect([...stoppedOnItsOwn(take(1, cameras))]).toEqual(['open'])
    expect([...stoppedOnItsOwn(take(1, cameras, { state: 'stopped' }))]).toEqual([])
  })

  it('counts the cameras recording now and names each of the others with the page\'s reason', () => {
    const running = take(1, [
      takeCamera('rec'),
      takeCamera('starting'),
      takeCamera('ignored', { start: { state: 'unconfirmed', sent_at: at(0), confirmed_at: null, latency_ms: null } }),
      takeCamera('alone', { gaps: [{ from: at(60), to: null, kind: 'stopped_on_its_own' }] }),
      takeCamera('gone'),
      takeCamera('new'),
      takeCamera('removed'),
      takeCamera('idle'),
    ])
    const cameras = new Map([
      ['rec', camera('rec', { recording: true })],
      ['starting', camera('starting', { friendly_name: 'Front' })],
      ['ignored', camera('ignored', { friendly_name: 'Drone' })],
      ['alone', camera('alone', { friendly_name: '' })],
      ['gone', camera('gone', { online: false })],
      ['new', camera('new', { last_seen: '0001-01-01T00:00:00Z', online: false })],
      ['idle', camera('idle')],
    ])
    const commands: CommandMap = new Map([
      ['starting', sentByPage('start')],
      ['ignored', { word: 'start', state: 'unconfirmed', sent_at: at(0), confirmed_at: null, latency_ms: null }],
    ])
    const { recording, total, missing } = takeCoverage(running, cameras, commands)
    expect([recording, total]).toEqual([1, 8])
    expect(missing.map((m) => `${m.name}: ${m.reason}`)).toEqual([
      'Front: starting',
      'Drone: did not start',
      'alone: stopped on its own',
      'Camera gone: offline',
      'Camera new: never seen',
      'removed: removed',
      'Camera idle: not recording',
    ])
  })
})

describe('timeline', () => {
  const span = { from: T0, to: T0 + 100_000 }

  it('puts periods, gaps and command marks at their share of the span', () => {
    const row = timelineRow(
      takeCamera('a', {
        start: { state: 'confirmed', sent_at: at(0), confirmed_at: at(1), latency_ms: 1000 },
        stop: { state: 'unconfirmed', sent_at: at(90), confirmed_at: null, latency_ms: null },
        periods: [
          { started_at: at(1), stopped_at: at(40) },
          { started_at: at(60), stopped_at: null },
        ],
        gaps: [
          { from: at(40), to: at(50), kind: 'stopped_on_its_own' },
          { from: at(50), to: at(60), kind: 'offline' },
        ],
      }),
      span,
    )
    expect(row.segments.map((s) => [s.kind, s.left, s.width])).toEqual([
      ['recording', 1, 39],
      ['recording', 60, 40],
      ['stopped_on_its_own', 40, 10],
      ['offline', 50, 10],
    ])
    expect(row.marks.map((m) => [m.word, m.state, m.left])).toEqual([
      ['start', 'confirmed', 0],
      ['stop', 'unconfirmed', 90],
    ])
    expect(row.recordedSec).toBe(79)
  })

  it('cuts what lies outside the span and leaves out what it cannot read', () => {
    const row = timelineRow(
      takeCamera('a', {
        start: { state: 'sent', sent_at: 'not a time', confirmed_at: null, latency_ms: null },
        periods: [
          { started_at: at(-30), stopped_at: at(10) },
          { started_at: at(200), stopped_at: null },
          { started_at: 'soon', stopped_at: null },
        ],
        gaps: [{ from: at(95), to: at(130), kind: 'not_recording' }],
      }),
      span,
    )
    expect(row.segments.map((s) => [s.kind, s.left, s.width])).toEqual([
      ['recording', 0, 10],
      ['not_recording', 95, 5],
    ])
    expect(row.marks).toEqual([])
  })

  it('spans a running take to now, a stopped one to its stop, and a take just started one second', () => {
    const running = take(1, [])
    expect(takeSpan(running, T0 + 42_000)).toEqual({ from: T0, to: T0 + 42_000 })
    expect(takeSpan({ ...running, stopped_at: at(30) }, T0 + 42_000)).toEqual({ from: T0, to: T0 + 30_000 })
    expect(takeSpan(running, T0)).toEqual({ from: T0, to: T0 + 1000 })
    expect(axisTicks({ from: 0, to: 100 })).toEqual([0, 25, 50, 75, 100])
  })

  it.each([
    [[1, 1], '100%'],
    [[0.999, 1], '99%'],
    [[0.5, 0], '25%'],
  ])('a take covered %j is %s', (coverages, text) => {
    const covered = take(1, coverages.map((c, i) => takeCamera(String(i), { coverage: c })))
    expect(coverageText(meanCoverage(covered)!)).toBe(text)
  })
})
