import type { CameraStatus } from './types'

type Listener = (status: CameraStatus, ts: string) => void

const listeners = new Set<Listener>()

/** Hears every camera_status the page receives; returns the call that stops it. */
export function onCameraStatus(listener: Listener): () => void {
  listeners.add(listener)
  return () => {
    listeners.delete(listener)
  }
}

/** Hands one camera_status (and the envelope's time) to everyone listening. */
export function publishCameraStatus(status: CameraStatus, ts: string): void {
  for (const listener of listeners) listener(status, ts)
}
