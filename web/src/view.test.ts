import { afterEach, describe, expect, it, vi } from 'vitest'
import { camera } from './test/fixtures'
import { cameraChanges, filterCameras, initialSort, initialView, keepView, sortCameras } from './view'

const rig = [
  camera('cam-10', { friendly_name: 'Gate', battery_pct: 90, video_remaining_sec: 3600 }),
  camera('cam-02', { friendly_name: 'rear yard', battery_pct: 30, video_remaining_sec: 3600 }),
  camera('cam-03', { friendly_name: 'Front', battery_pct: 90, video_remaining_sec: 120 }),
  camera('cam-01', { friendly_name: 'Attic', online: false, battery_pct: 90 }),
  camera('cam-04', { friendly_name: 'Garage', battery_pct: 8, video_remaining_sec: 3600 }),
]
const ids = (list: { camera_id: string }[]) => list.map((c) => c.camera_id)

describe('filterCameras', () => {
  it.each([
    ['', ['cam-10', 'cam-02', 'cam-03', 'cam-01', 'cam-04']],
    ['  ', ['cam-10', 'cam-02', 'cam-03', 'cam-01', 'cam-04']],
    ['ga', ['cam-10', 'cam-04']],
    ['GATE', ['cam-10']],
    ['cam-0', ['cam-02', 'cam-03', 'cam-01', 'cam-04']],
    ['rear cam-02', ['cam-02']],
    ['rear cam-03', []],
    ['yard', ['cam-02']],
  ])('%j finds %j', (query, want) => {
    expect(ids(filterCameras(rig, query))).toEqual(want)
  })
})

describe('sortCameras', () => {
  it.each([
    ['listed', ['cam-10', 'cam-02', 'cam-03', 'cam-01', 'cam-04']],
    ['id', ['cam-01', 'cam-02', 'cam-03', 'cam-04', 'cam-10']],
    // Names without regard to case.
    ['name', ['cam-01', 'cam-03', 'cam-04', 'cam-10', 'cam-02']],
    // Offline, then battery below 15 %, then 2 minutes of video, then battery below 50 %.
    ['problems', ['cam-01', 'cam-04', 'cam-03', 'cam-02', 'cam-10']],
  ] as const)('%s', (order, want) => {
    expect(ids(sortCameras(rig, order))).toEqual(want)
  })

  it('leaves its input alone', () => {
    sortCameras(rig, 'id')
    expect(rig[0].camera_id).toBe('cam-10')
  })
})

describe('remembered view', () => {
  afterEach(() => localStorage.clear())

  it.each([
    [375, null, 'list'],
    [639, null, 'list'],
    [640, null, 'cards'],
    [1440, null, 'cards'],
    [375, 'cards', 'cards'],
    [1440, 'list', 'list'],
    [1440, 'tiles', 'cards'],
  ])('at %s px with %s kept: %s', (width, kept, want) => {
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: q === '(max-width: 639px)' && width <= 639 }))
    if (kept) localStorage.setItem('corvane.view', kept)
    expect(initialView()).toBe(want)
  })

  it('keeps the choice for the next load', () => {
    vi.stubGlobal('matchMedia', () => ({ matches: true }))
    keepView('cards')
    expect(initialView()).toBe('cards')
    expect(initialSort()).toBe('listed')
  })
})

describe('cameraChanges', () => {
  const before = new Map(rig.map((c) => [c.camera_id, c]))
  const label = (id: string) => before.get(id)?.friendly_name ?? id

  it('says who went offline, came back, started and stopped recording, and nothing of new cameras', () => {
    const after = new Map(before)
    after.set('cam-10', { ...before.get('cam-10')!, online: false })
    after.set('cam-01', { ...before.get('cam-01')!, online: true, recording: true })
    after.set('cam-02', { ...before.get('cam-02')!, battery_pct: 29 })
    after.set('cam-99', camera('cam-99'))
    expect(cameraChanges(before, after, label).map((c) => c.text)).toEqual([
      'Gate went offline',
      'Attic is back online',
      'Attic started recording',
    ])
    const stopped = new Map(after)
    stopped.set('cam-01', { ...after.get('cam-01')!, recording: false })
    expect(cameraChanges(after, stopped, label).map((c) => c.text)).toEqual(['Attic stopped recording'])
  })
})
