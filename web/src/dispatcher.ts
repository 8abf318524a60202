import type { CameraActions } from './store'
import type { CameraStatus, ConnectionState } from './types'

/** Everything a stream message may change. */
export interface DispatchTarget extends Omit<CameraActions, 'setCameras'> {
  setConnection(state: ConnectionState): void
}

type Payload = Record<string, unknown> & { camera_id: string }
type Handler = (target: DispatchTarget, payload: Payload) => void

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function cameraPayload(value: unknown): Payload | null {
  if (!isRecord(value)) return null
  const id = value.camera_id
  return typeof id === 'string' && id !== '' ? (value as Payload) : null
}

// Event types that act on one camera, each needing a payload that names it.
const cameraHandlers = new Map<string, Handler>([
  ['camera_status', (t, p) => t.updateCamera(p as unknown as CameraStatus)],
  ['camera_online', (t, p) => t.setOnline(p.camera_id)],
  ['camera_offline', (t, p) => t.setOffline(p.camera_id)],
  [
    'recording_event',
    (t, p) => {
      if (typeof p.recording === 'boolean') t.setRecording(p.camera_id, p.recording)
    },
  ],
])

/**
 * Applies one event-stream message. The data is an envelope {id, payload, ts, type};
 * anything unreadable, of an unknown type or without a usable camera id is dropped quietly.
 */
export function dispatchMessage(data: unknown, target: DispatchTarget): void {
  if (typeof data !== 'string') return
  let envelope: unknown
  try {
    envelope = JSON.parse(data)
  } catch {
    return
  }
  if (!isRecord(envelope) || typeof envelope.type !== 'string') return

  if (envelope.type === 'connected') {
    target.setConnection('connected')
    return
  }
  const handler = cameraHandlers.get(envelope.type)
  const payload = cameraPayload(envelope.payload)
  if (handler && payload) handler(target, payload)
}
