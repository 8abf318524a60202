import { useMemo, useSyncExternalStore } from 'react'
import type { CameraStatus, HubState } from './types'

/** Cameras by id, in the order they were first seen. Never mutated: each change yields a new map. */
export type CameraMap = ReadonlyMap<string, CameraStatus>

function hasId(value: unknown): value is CameraStatus {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as { camera_id?: unknown }).camera_id === 'string' &&
    (value as { camera_id: string }).camera_id !== ''
  )
}

/** Merges a list: known cameras are replaced in place, new ones appended, missing ones kept. */
export function setCameras(map: CameraMap, list: readonly CameraStatus[]): CameraMap {
  const next = new Map(map)
  for (const camera of list) {
    if (hasId(camera)) next.set(camera.camera_id, camera)
  }
  return next
}

/** Stores one entry whole under its id, appending it when the camera is new. */
export function updateCamera(map: CameraMap, camera: CameraStatus): CameraMap {
  const next = new Map(map)
  next.set(camera.camera_id, camera)
  return next
}

function patch(map: CameraMap, id: string, fields: Partial<CameraStatus>): CameraMap {
  const current = map.get(id)
  if (!current) return map
  const next = new Map(map)
  next.set(id, { ...current, ...fields })
  return next
}

/** Marks a camera online; `lastSeen`, when given, is the time of the heartbeat that showed it. */
export const setOnline = (map: CameraMap, id: string, lastSeen?: string) =>
  patch(map, id, lastSeen === undefined ? { online: true } : { online: true, last_seen: lastSeen })
export const setOffline = (map: CameraMap, id: string) => patch(map, id, { online: false })
export const setRecording = (map: CameraMap, id: string, recording: boolean) =>
  patch(map, id, { recording })
/** A new name for a camera the page shows; an empty name shows the id. */
export const renameCamera = (map: CameraMap, id: string, name: string) => patch(map, id, { friendly_name: name })

/** Drops a camera from the page. */
export function removeCamera(map: CameraMap, id: string): CameraMap {
  if (!map.has(id)) return map
  const next = new Map(map)
  next.delete(id)
  return next
}

/**
 * Adds a camera that has just registered and has not reported a status yet; a camera the
 * page already shows is left as it is.
 */
export function addRegistered(map: CameraMap, id: string, name: string, at: string): CameraMap {
  if (map.has(id)) return map
  const next = new Map(map)
  next.set(id, {
    camera_id: id,
    friendly_name: name || id,
    battery_pct: null,
    video_remaining_sec: null,
    recording: false,
    mode: '',
    resolution: '',
    fps: 0,
    online: true,
    last_seen: at,
  })
  return next
}

/**
 * The cameras and what the hub's watchdog said of them. `offline` holds the ids the
 * watchdog reported offline and has not seen back; while `lasting` (the hub reports its
 * watchdog state, so it also announces a camera's return) a status report cannot mark
 * such a camera online again. Without it, any report saying online does.
 */
export interface CameraState {
  cameras: CameraMap
  offline: ReadonlySet<string>
  lasting: boolean
}

export const emptyCameraState: CameraState = { cameras: new Map(), offline: new Set(), lasting: false }

function held(state: CameraState, camera: CameraStatus): CameraStatus {
  return state.lasting && state.offline.has(camera.camera_id) && camera.online
    ? { ...camera, online: false }
    : camera
}

function without(set: ReadonlySet<string>, id: string): ReadonlySet<string> {
  if (!set.has(id)) return set
  const next = new Set(set)
  next.delete(id)
  return next
}

export const cameraState = {
  setCameras: (s: CameraState, list: readonly CameraStatus[]): CameraState => ({
    ...s,
    cameras: setCameras(s.cameras, list.map((c) => (hasId(c) ? held(s, c) : c))),
  }),
  updateCamera: (s: CameraState, camera: CameraStatus): CameraState => ({
    ...s,
    cameras: updateCamera(s.cameras, held(s, camera)),
  }),
  setOnline: (s: CameraState, id: string, lastSeen?: string): CameraState => ({
    ...s,
    cameras: setOnline(s.cameras, id, lastSeen),
    offline: without(s.offline, id),
  }),
  setOffline: (s: CameraState, id: string): CameraState => ({
    ...s,
    cameras: setOffline(s.cameras, id),
    offline: s.offline.has(id) ? s.offline : new Set(s.offline).add(id),
  }),
  removeCamera: (s: CameraState, id: string): CameraState => ({
    ...s,
    cameras: removeCamera(s.cameras, id),
    offline: without(s.offline, id),
  }),
  /** Takes the watchdog's view from /api/v1/hub: offline cameras are marked and held so. */
  applyHub: (s: CameraState, hub: HubState): CameraState => {
    const offline = new Set(s.offline)
    let cameras = s.cameras
    for (const watch of Array.isArray(hub.cameras) ? hub.cameras : []) {
      if (watch.state === 'offline') {
        offline.add(watch.camera_id)
        cameras = setOffline(cameras, watch.camera_id)
      } else if (watch.state === 'alive') {
        offline.delete(watch.camera_id)
      }
    }
    return { cameras, offline, lasting: true }
  },
}

export interface CameraSummary {
  list: CameraStatus[]
  ids: string[]
  onlineCount: number
  recordingCount: number
}

export function summarize(map: CameraMap): CameraSummary {
  const list = [...map.values()]
  return {
    list,
    ids: list.map((c) => c.camera_id),
    onlineCount: list.filter((c) => c.online === true).length,
    recordingCount: list.filter((c) => c.recording === true).length,
  }
}

export interface CameraActions {
  setCameras(list: readonly CameraStatus[]): void
  updateCamera(camera: CameraStatus): void
  setOnline(id: string, lastSeen?: string): void
  setOffline(id: string): void
  setRecording(id: string, recording: boolean): void
  addRegistered(id: string, name: string, at: string): void
  renameCamera(id: string, name: string): void
  removeCamera(id: string): void
  applyHub(hub: HubState): void
}

/**
 * The page's cameras, held outside React so that a part of the page can follow one camera
 * (a card's "last seen") without the page being drawn again for it.
 */
export interface CameraStore {
  getState(): CameraState
  /** Calls `listener` after every change; returns the call that stops it. */
  subscribe(listener: () => void): () => void
  /** The time of the camera's latest report as the stream or the list said it. */
  lastSeen(id: string): string | undefined
  /**
   * Runs `changes` and tells the listeners once at the end, if anything changed. Reports
   * inside it share one new map instead of each copying the last: with hundreds of cameras
   * a burst of reports would otherwise copy the whole map once per report.
   */
  batch(changes: () => void): void
  actions: CameraActions
}

export function createCameraStore(): CameraStore {
  let state = emptyCameraState
  const listeners = new Set<() => void>()
  // Inside a batch: how deep, whether to tell the listeners at its end, and the map made
  // during it that nobody has been handed yet (so it may still take more reports in place).
  let depth = 0
  let changed = false
  let unshared: Map<string, CameraStatus> | null = null
  const notify = () => {
    for (const listener of [...listeners]) listener()
  }
  const apply = (change: (s: CameraState) => CameraState) => {
    const next = change(state)
    if (next.cameras === state.cameras && next.offline === state.offline && next.lasting === state.lasting) return
    // Every change makes a new map; in a batch it is nobody's yet.
    if (depth > 0 && next.cameras !== state.cameras) unshared = next.cameras as Map<string, CameraStatus>
    state = next
    if (depth > 0) changed = true
    else notify()
  }
  return {
    getState: () => {
      unshared = null
      return state
    },
    subscribe(listener) {
      listeners.add(listener)
      return () => {
        listeners.delete(listener)
      }
    },
    lastSeen: (id) => state.cameras.get(id)?.last_seen,
    batch(changes) {
      depth++
      try {
        changes()
      } finally {
        depth--
        if (depth === 0) {
          unshared = null
          if (changed) {
            changed = false
            notify()
          }
        }
      }
    },
    actions: {
      setCameras: (list) => apply((s) => cameraState.setCameras(s, list)),
      updateCamera: (camera) => {
        if (unshared !== null && unshared === state.cameras && hasId(camera)) {
          unshared.set(camera.camera_id, held(state, camera))
          changed = true
          return
        }
        apply((s) => cameraState.updateCamera(s, camera))
      },
      setOnline: (id, lastSeen) => apply((s) => cameraState.setOnline(s, id, lastSeen)),
      setOffline: (id) => apply((s) => cameraState.setOffline(s, id)),
      setRecording: (id, recording) => apply((s) => ({ ...s, cameras: setRecording(s.cameras, id, recording) })),
      addRegistered: (id, name, at) => apply((s) => ({ ...s, cameras: addRegistered(s.cameras, id, name, at) })),
      renameCamera: (id, name) => apply((s) => ({ ...s, cameras: renameCamera(s.cameras, id, name) })),
      removeCamera: (id) => apply((s) => cameraState.removeCamera(s, id)),
      applyHub: (hub) => apply((s) => cameraState.applyHub(s, hub)),
    },
  }
}

/** Follows a camera store: the map, what the views derive from it, and its operations. */
export function useCameraStore(store: CameraStore): CameraSummary & { cameras: CameraMap; actions: CameraActions } {
  const cameras = useSyncExternalStore(store.subscribe, () => store.getState().cameras)
  const summary = useMemo(() => summarize(cameras), [cameras])
  return { cameras, actions: store.actions, ...summary }
}
