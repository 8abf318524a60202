import { commandShown, reasonFor, type CommandMap } from './commands'
import { neverSeen } from './format'
import type { CameraMap } from './store'
import type { Take, TakeCamera } from './types'

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function isTakeCamera(value: unknown): value is TakeCamera {
  return (
    isRecord(value) &&
    typeof value.camera_id === 'string' &&
    value.camera_id !== '' &&
    isRecord(value.start) &&
    Array.isArray(value.periods) &&
    Array.isArray(value.gaps)
  )
}

/** Whether a value is a take as the hub sends it (in answers and take_* events). */
export function isTake(value: unknown): value is Take {
  return (
    isRecord(value) &&
    typeof value.id === 'number' &&
    typeof value.name === 'string' &&
    (value.state === 'running' || value.state === 'stopping' || value.state === 'stopped') &&
    typeof value.started_at === 'string' &&
    Array.isArray(value.cameras) &&
    value.cameras.every(isTakeCamera)
  )
}

/** A take_camera payload: the take it belongs to and the camera's new state in it. */
export function takeCameraPayload(value: unknown): { takeId: number; camera: TakeCamera } | null {
  if (!isRecord(value) || typeof value.take_id !== 'number' || !isTakeCamera(value.camera)) return null
  return { takeId: value.take_id, camera: value.camera }
}

/** Running, or stopping: its cameras are still being told to stop. */
export const isActive = (take: Pick<Take, 'state'> | null | undefined) =>
  take?.state === 'running' || take?.state === 'stopping'

/** The take with one camera's state replaced (or added); the same take for another take's camera. */
export function withTakeCamera(take: Take, takeId: number, camera: TakeCamera): Take {
  if (take.id !== takeId) return take
  const at = take.cameras.findIndex((c) => c.camera_id === camera.camera_id)
  const cameras = at < 0 ? [...take.cameras, camera] : take.cameras.map((c, i) => (i === at ? camera : c))
  return { ...take, cameras }
}

/**
 * Which of two takes the page shows in its take bar: the newer one, and of the same take
 * the later state (a stopped take does not run again).
 */
export function laterTake(current: Take | null, incoming: Take): Take {
  if (!current || incoming.id > current.id) return incoming
  if (incoming.id < current.id) return current
  const rank = { running: 0, stopping: 1, stopped: 2 }
  return rank[incoming.state] >= rank[current.state] ? incoming : current
}

/** Cameras of a running take that stopped recording by themselves and have not started again. */
export function stoppedOnItsOwn(take: Take | null): ReadonlySet<string> {
  const ids = new Set<string>()
  if (!take || take.state !== 'running') return ids
  for (const camera of take.cameras) {
    const last = camera.gaps.at(-1)
    if (last?.kind === 'stopped_on_its_own' && last.to === null) ids.add(camera.camera_id)
  }
  return ids
}

/** A camera of the running take that is not recording, and the page's best word for why. */
export interface Missing {
  id: string
  name: string
  reason: string
}

/**
 * How many of the take's cameras record now, by the page's live view of them, and the
 * others with their reasons, in the take's order.
 */
export function takeCoverage(
  take: Take,
  cameras: CameraMap,
  commands: CommandMap,
): { recording: number; total: number; missing: Missing[] } {
  const stopped = stoppedOnItsOwn(take)
  const missing: Missing[] = []
  for (const { camera_id: id } of take.cameras) {
    const camera = cameras.get(id)
    if (camera?.recording === true) continue
    const command = commands.get(id)
    const shown = commandShown(command, false, stopped.has(id))
    const reason =
      shown?.kind === 'pending'
        ? 'starting'
        : shown?.kind === 'stopped_on_its_own'
          ? 'stopped on its own'
          : !camera || camera.online !== true || neverSeen(camera.last_seen)
            ? reasonFor(camera, command)
            : shown?.kind === 'failed'
              ? shown.refused
                ? 'broker refused'
                : 'did not start'
              : 'not recording'
    missing.push({ id, name: camera?.friendly_name || id, reason })
  }
  return { recording: take.cameras.length - missing.length, total: take.cameras.length, missing }
}

/** The take's length so far in seconds: to its stop, or to `now` (ms) while it runs. */
export function takeSeconds(take: Pick<Take, 'started_at' | 'stopped_at'>, now: number): number {
  const from = Date.parse(take.started_at)
  const to = take.stopped_at ? Date.parse(take.stopped_at) : now
  return Number.isNaN(from) || Number.isNaN(to) ? 0 : Math.max(0, (to - from) / 1000)
}
