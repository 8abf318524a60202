import { ApiError, errorMessage, isBrokerDown } from './api'
import type { CameraMap } from './store'
import type { CommandWord, ConnectionState } from './types'

/** What a notice's message reports; once any of it holds again the notice goes by itself. */
export interface Recovery {
  /** Each of these cameras is recording (true) or idle (false) as the command asked. */
  wanted?: { id: string; recording: boolean }[]
  /** The hub is connected to the broker again. */
  broker?: boolean
  /** The hub answers again: the event stream is connected. */
  hub?: boolean
}

export interface Notice {
  /** One notice per key: a camera's id for its own command, "all" for Start/Stop All. */
  key: string
  /** 'info': something is under way (a bulk command waiting for the cameras). */
  tone: 'danger' | 'success' | 'info'
  text: string
  recovery: Recovery
}

/** What recovery is judged against. */
export interface PageState {
  cameras: CameraMap
  mqttConnected: boolean | null
  stream: ConnectionState
}

export function hasRecovered(recovery: Recovery, page: PageState): boolean {
  if (recovery.broker && page.mqttConnected === true) return true
  if (recovery.hub && page.stream === 'connected') return true
  const wanted = recovery.wanted ?? []
  return wanted.length > 0 && wanted.every(({ id, recording }) => page.cameras.get(id)?.recording === recording)
}

/** The hub's text for a failed command; "command failed" when it gave none. */
export function failureText(error: unknown): string {
  return errorMessage(error) || 'command failed'
}

/**
 * What a failed command's message reports besides the camera's state: the hub out of
 * reach, or the broker, when the hub said so (X-Error-Kind) or the page knows it is down.
 */
export function failureCause(error: unknown, mqttConnected: boolean | null): Recovery {
  if (error instanceof ApiError && error.status === 0) return { hub: true }
  if (mqttConnected === false || isBrokerDown(error)) return { broker: true }
  return {}
}

/** "Could not start recording on Rear: broker not connected". */
export function commandFailure(word: CommandWord, name: string, error: unknown): string {
  return `Could not ${word} recording on ${name}: ${failureText(error)}`
}

/**
 * How messages name a camera: its name, with its id when another camera on the page has
 * the same name.
 */
export function cameraLabels(cameras: Iterable<{ camera_id: string; friendly_name: string }>): Map<string, string> {
  const list = [...cameras]
  const uses = new Map<string, number>()
  for (const c of list) uses.set(c.friendly_name, (uses.get(c.friendly_name) ?? 0) + 1)
  return new Map(
    list.map((c) => [
      c.camera_id,
      !c.friendly_name ? c.camera_id : (uses.get(c.friendly_name) ?? 0) > 1 ? `${c.friendly_name} (${c.camera_id})` : c.friendly_name,
    ]),
  )
}
