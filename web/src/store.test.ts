import { describe, expect, it } from 'vitest'
import {
  addRegistered,
  cameraState,
  createCameraStore,
  emptyCameraState,
  setCameras,
  setOffline,
  setOnline,
  setRecording,
  summarize,
  updateCamera,
  type CameraMap,
  type CameraState,
} from './store'
import { camera } from './test/fixtures'
import type { HubState } from './types'

const mapOf = (...cams: ReturnType<typeof camera>[]): CameraMap =>
  new Map(cams.map((c) => [c.camera_id, c]))
const ids = (map: CameraMap) => [...map.keys()]

describe('setCameras', () => {
  it('replaces known cameras in place, appends new ones and keeps the ones not listed', () => {
    const before = mapOf(camera('b'), camera('a'), camera('c'))
    const after = setCameras(before, [camera('a', { friendly_name: 'renamed' }), camera('d')])

    expect(ids(after)).toEqual(['b', 'a', 'c', 'd'])
    expect(after.get('a')?.friendly_name).toBe('renamed')
    expect(after).not.toBe(before)
    expect(ids(before)).toEqual(['b', 'a', 'c'])
    expect(before.get('a')?.friendly_name).toBe('Camera a')
  })

  it('skips entries without a usable camera id', () => {
    const junk = [camera(''), { friendly_name: 'x' }, null] as unknown as ReturnType<typeof camera>[]
    expect(ids(setCameras(new Map(), [...junk, camera('a')]))).toEqual(['a'])
  })
})

describe('updateCamera', () => {
  it('replaces the whole entry without merging old fields', () => {
    const before = mapOf(camera('a', { battery_pct: 90, recording: true }), camera('b'))
    const replacement = camera('a', { battery_pct: null, recording: false })
    const after = updateCamera(before, replacement)

    expect(ids(after)).toEqual(['a', 'b'])
    expect(after.get('a')).toEqual(replacement)
    expect(before.get('a')?.recording).toBe(true)
  })

  it('adds an unknown camera at the end', () => {
    expect(ids(updateCamera(mapOf(camera('b'), camera('a')), camera('0')))).toEqual(['b', 'a', '0'])
  })
})

describe.each([
  { op: 'setOnline', apply: (m: CameraMap) => setOnline(m, 'a'), start: { online: false }, field: 'online', want: true },
  { op: 'setOffline', apply: (m: CameraMap) => setOffline(m, 'a'), start: { online: true }, field: 'online', want: false },
  { op: 'setRecording true', apply: (m: CameraMap) => setRecording(m, 'a', true), start: { recording: false }, field: 'recording', want: true },
  { op: 'setRecording false', apply: (m: CameraMap) => setRecording(m, 'a', false), start: { recording: true }, field: 'recording', want: false },
] as const)('$op', ({ apply, start, field, want }) => {
  it('changes only that field, in a new map, keeping the order', () => {
    const original = camera('a', { ...start, battery_pct: 33, mode: 'photo' })
    const before = mapOf(camera('z'), original)
    const after = apply(before)

    expect(after).not.toBe(before)
    expect(ids(after)).toEqual(['z', 'a'])
    expect(after.get('a')).toEqual({ ...original, [field]: want })
    expect(before.get('a')).toBe(original)
  })

  it('leaves the map alone for an unknown camera', () => {
    const before = mapOf(camera('z'))
    expect(apply(before)).toBe(before)
  })
})

describe('summarize', () => {
  it('lists cameras in map order and counts only true online and recording flags', () => {
    const summary = summarize(
      mapOf(
        camera('c', { online: true, recording: true }),
        camera('a', { online: false, recording: true }),
        camera('b', { online: true, recording: false }),
      ),
    )
    expect(summary.ids).toEqual(['c', 'a', 'b'])
    expect(summary.list.map((c) => c.camera_id)).toEqual(['c', 'a', 'b'])
    expect(summary.onlineCount).toBe(2)
    expect(summary.recordingCount).toBe(2)
  })
})

describe('watchdog state', () => {
  const hub = (cameras: { camera_id: string; state: 'alive' | 'offline' | 'unknown' }[]) => ({
    version: '0.1.0',
    started_at: '',
    mqtt: { connected: true, broker: '', since: '' },
    cameras: cameras.map((c) => ({ ...c, last_heartbeat: null })),
  })
  const online = (s: CameraState, id: string) => s.cameras.get(id)?.online

  it('holds a camera the hub reports offline until camera_online, whatever status reports say', () => {
    let s = cameraState.setCameras(emptyCameraState, [camera('a'), camera('b'), camera('c', { online: false })])
    s = cameraState.applyHub(s, hub([
      { camera_id: 'a', state: 'offline' },
      { camera_id: 'b', state: 'unknown' },
      { camera_id: 'c', state: 'alive' },
    ]))
    expect([online(s, 'a'), online(s, 'b'), online(s, 'c')]).toEqual([false, true, false])

    // A reload's list and live status reports keep it offline, but take the readings.
    s = cameraState.setCameras(s, [camera('a', { battery_pct: 12 })])
    s = cameraState.updateCamera(s, camera('a', { battery_pct: 11 }))
    expect(s.cameras.get('a')).toEqual(camera('a', { battery_pct: 11, online: false }))

    s = cameraState.setOnline(s, 'a', '2026-06-06T12:05:00Z')
    expect(s.cameras.get('a')).toEqual(camera('a', { battery_pct: 11, last_seen: '2026-06-06T12:05:00Z' }))
    s = cameraState.updateCamera(s, camera('a', { online: true }))
    expect(online(s, 'a')).toBe(true)
  })

  it('holds a camera_offline from the stream the same way once the hub reports its watchdog', () => {
    let s = cameraState.applyHub(cameraState.setCameras(emptyCameraState, [camera('a')]), hub([]))
    s = cameraState.setOffline(s, 'a')
    s = cameraState.updateCamera(s, camera('a'))
    expect(online(s, 'a')).toBe(false)
  })

  it('lets a status report bring a camera back from a hub that reports no watchdog state', () => {
    let s = cameraState.setOffline(cameraState.setCameras(emptyCameraState, [camera('a')]), 'a')
    expect(online(s, 'a')).toBe(false)
    s = cameraState.updateCamera(s, camera('a'))
    expect(online(s, 'a')).toBe(true)
  })
})

describe('addRegistered', () => {
  it('appends a new camera without readings, online, and leaves a known one alone', () => {
    const before = mapOf(camera('a'))
    const after = addRegistered(before, 'n', 'New', '2026-06-06T12:00:00Z')
    expect(ids(after)).toEqual(['a', 'n'])
    expect(after.get('n')).toEqual(
      camera('n', { friendly_name: 'New', battery_pct: null, video_remaining_sec: null, mode: '', resolution: '', fps: 0 }),
    )
    expect(addRegistered(after, 'a', 'Other', '')).toBe(after)
    expect(addRegistered(before, 'x', '', '2026-06-06T12:00:00Z').get('x')?.friendly_name).toBe('x')
  })
})

describe('createCameraStore', () => {
  it('tells its listeners of each change and of nothing else, and gives the latest report time', () => {
    const store = createCameraStore()
    let calls = 0
    const stop = store.subscribe(() => calls++)
    store.actions.setCameras([camera('a', { last_seen: '2026-06-06T12:00:00Z' })])
    expect(calls).toBe(1)
    // Operations on a camera the page does not show change nothing.
    store.actions.setRecording('zz', true)
    store.actions.setOnline('zz')
    store.actions.addRegistered('a', 'Again', '2026-06-06T12:00:09Z')
    expect(calls).toBe(1)
    const before = store.getState().cameras
    store.actions.updateCamera(camera('a', { last_seen: '2026-06-06T12:00:01Z' }))
    expect(calls).toBe(2)
    expect(store.getState().cameras).not.toBe(before)
    expect(store.lastSeen('a')).toBe('2026-06-06T12:00:01Z')
    expect(store.lastSeen('zz')).toBeUndefined()
    stop()
    store.actions.setOffline('a')
    expect(calls).toBe(2)
    expect(store.getState().cameras.get('a')?.online).toBe(false)
  })
  it('tells its listeners once for a batch, and never changes a map it has handed out', () => {
    const store = createCameraStore()
    store.actions.setCameras([camera('a'), camera('b')])
    const published = store.getState().cameras
    let calls = 0
    store.subscribe(() => calls++)
    let seenInside: ReadonlyMap<string, unknown> | undefined
    store.batch(() => {
      store.actions.updateCamera(camera('a', { battery_pct: 50 }))
      store.actions.updateCamera(camera('b', { battery_pct: 40 }))
      // Handed out halfway: the reports after it go to a new map.
      seenInside = store.getState().cameras
      store.actions.updateCamera(camera('a', { battery_pct: 30 }))
      store.actions.updateCamera(camera('c'))
      expect(calls).toBe(0)
    })
    expect(calls).toBe(1)
    const after = store.getState().cameras
    expect([...after.keys()]).toEqual(['a', 'b', 'c'])
    expect(after.get('a')?.battery_pct).toBe(30)
    expect(seenInside?.get('a')).toMatchObject({ battery_pct: 50 })
    expect(seenInside?.has('c')).toBe(false)
    expect(published.get('a')).toMatchObject({ battery_pct: camera('a').battery_pct })
    // A batch that changes nothing says nothing; one that fails still tells what it changed.
    store.batch(() => store.actions.setRecording('zz', true))
    expect(calls).toBe(1)
    expect(() =>
      store.batch(() => {
        store.actions.updateCamera(camera('b', { battery_pct: 10 }))
        throw new Error('bad event')
      }),
    ).toThrow('bad event')
    expect(calls).toBe(2)
    expect(store.getState().cameras.get('b')?.battery_pct).toBe(10)
    // The watchdog's offline still holds for reports taken in place.
    store.actions.applyHub({ cameras: [{ camera_id: 'a', state: 'offline' }] } as unknown as HubState)
    store.batch(() => {
      store.actions.updateCamera(camera('a', { online: true }))
      store.actions.updateCamera(camera('a', { online: true, battery_pct: 5 }))
    })
    expect(store.getState().cameras.get('a')).toMatchObject({ online: false, battery_pct: 5 })
  })
})
