import { ALERT_EVENTS, toAlert, type AlertEvent } from './alerts'
import { commandOf } from './commands'
import type { CameraActions } from './store'
import { isTake, takeCameraPayload } from './takes'
import type { Alert, CameraStatus, CommandState, ConnectionState, MqttState, Take, TakeCamera } from './types'

/** Everything a stream message may change. */
export interface DispatchTarget extends Omit<CameraActions, 'setCameras' | 'applyHub'> {
  setConnection(state: ConnectionState): void
  setMqtt(state: MqttState): void
  /** The hub settled a camera's command (command_confirmed, command_unconfirmed). */
  setCommand(id: string, command: CommandState): void
  /** A take started or stopped: the whole take. */
  setTake(take: Take): void
  /** One camera's state in a take changed. */
  setTakeCamera(takeId: number, camera: TakeCamera): void
  /** An alert was raised (again, when it became critical), cleared or acknowledged. */
  setAlert(event: AlertEvent, alert: Alert): void
  /** Hears each camera_status as it came, with the envelope's time (an open history). */
  statusReport?: (status: CameraStatus, ts: string) => void
}

type Payload = Record<string, unknown> & { camera_id: string }
type Handler = (target: DispatchTarget, payload: Payload, ts: string) => void

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function cameraPayload(value: unknown): Payload | null {
  if (!isRecord(value)) return null
  const id = value.camera_id
  return typeof id === 'string' && id !== '' ? (value as Payload) : null
}

const text = (value: unknown) => (typeof value === 'string' ? value : undefined)

// Event types that act on one camera, each needing a payload that names it.
const cameraHandlers = new Map<string, Handler>([
  [
    'camera_status',
    (t, p, ts) => {
      t.updateCamera(p as unknown as CameraStatus)
      t.statusReport?.(p as unknown as CameraStatus, ts)
    },
  ],
  [
    'camera_online',
    (t, p) => {
      const lastSeen = text(p.last_seen)
      if (lastSeen) t.setOnline(p.camera_id, lastSeen)
      else t.setOnline(p.camera_id)
    },
  ],
  ['camera_offline', (t, p) => t.setOffline(p.camera_id)],
  [
    'camera_registered',
    (t, p, ts) => t.addRegistered(p.camera_id, text(p.friendly_name) ?? '', text(p.created_at) || ts),
  ],
  [
    'camera_updated',
    (t, p) => {
      if (typeof p.friendly_name === 'string') t.renameCamera(p.camera_id, p.friendly_name)
    },
  ],
  ['camera_removed', (t, p) => t.removeCamera(p.camera_id)],
  ...(['command_confirmed', 'command_unconfirmed'] as const).map(
    (type): [string, Handler] => [
      type,
      (t, p) => {
        const command = commandOf(p)
        if (command) t.setCommand(p.camera_id, command)
      },
    ],
  ),
  [
    'recording_event',
    (t, p) => {
      if (typeof p.recording === 'boolean') t.setRecording(p.camera_id, p.recording)
    },
  ],
])

function mqttPayload(value: unknown): MqttState | null {
  if (!isRecord(value) || typeof value.connected !== 'boolean') return null
  return { connected: value.connected, broker: text(value.broker) ?? '', since: text(value.since) ?? '' }
}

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
  if (envelope.type === 'mqtt_connected' || envelope.type === 'mqtt_disconnected') {
    const mqtt = mqttPayload(envelope.payload)
    // The event's name is what happened; the payload says where and since when.
    if (mqtt) target.setMqtt({ ...mqtt, connected: envelope.type === 'mqtt_connected' })
    return
  }
  if (envelope.type === 'take_started' || envelope.type === 'take_stopped') {
    if (isTake(envelope.payload)) target.setTake(envelope.payload)
    return
  }
  if (envelope.type === 'take_camera') {
    const change = takeCameraPayload(envelope.payload)
    if (change) target.setTakeCamera(change.takeId, change.camera)
    return
  }
  if ((ALERT_EVENTS as readonly string[]).includes(envelope.type)) {
    const alert = toAlert(envelope.payload)
    if (alert) target.setAlert(envelope.type as AlertEvent, alert)
    return
  }
  const handler = cameraHandlers.get(envelope.type)
  const payload = cameraPayload(envelope.payload)
  if (handler && payload) handler(target, payload, text(envelope.ts) ?? '')
}
