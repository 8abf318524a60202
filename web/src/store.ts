import { useMemo, useState } from 'react'
import type { CameraStatus } from './types'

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

export const setOnline = (map: CameraMap, id: string) => patch(map, id, { online: true })
export const setOffline = (map: CameraMap, id: string) => patch(map, id, { online: false })
export const setRecording = (map: CameraMap, id: string, recording: boolean) =>
  patch(map, id, { recording })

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
  setOnline(id: string): void
  setOffline(id: string): void
  setRecording(id: string, recording: boolean): void
}

/** The page's camera store: the map, what the views derive from it, and stable operations. */
export function useCameraStore(): CameraSummary & { cameras: CameraMap; actions: CameraActions } {
  const [cameras, setMap] = useState<CameraMap>(() => new Map())
  const actions = useMemo<CameraActions>(
    () => ({
      setCameras: (list) => setMap((m) => setCameras(m, list)),
      updateCamera: (camera) => setMap((m) => updateCamera(m, camera)),
      setOnline: (id) => setMap((m) => setOnline(m, id)),
      setOffline: (id) => setMap((m) => setOffline(m, id)),
      setRecording: (id, recording) => setMap((m) => setRecording(m, id, recording)),
    }),
    [],
  )
  const summary = useMemo(() => summarize(cameras), [cameras])
  return { cameras, actions, ...summary }
}
