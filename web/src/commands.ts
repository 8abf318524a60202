import { ApiError, isBrokerDown } from './api'
import { neverSeen } from './format'
import { failureText } from './notices'
import type { CameraStatus, CommandState, CommandWord, HubState, Take } from './types'

/**
 * A camera's last command as the page knows it. `local` marks one the page has just sent
 * itself and has not heard of from the hub since; its time is the browser's.
 */
export interface TrackedCommand extends CommandState {
  local?: true
}

/** The last command of each camera, by id. Never mutated: each change yields a new map. */
export type CommandMap = ReadonlyMap<string, TrackedCommand>

/** What the page puts in place when it sends a command, before the hub has answered. */
export function sentByPage(word: CommandWord, at: number = Date.now()): TrackedCommand {
  return { word, state: 'sent', sent_at: new Date(at).toISOString(), confirmed_at: null, latency_ms: null, local: true }
}

const same = (a: TrackedCommand, b: TrackedCommand) =>
  a.word === b.word &&
  a.state === b.state &&
  a.sent_at === b.sent_at &&
  a.confirmed_at === b.confirmed_at &&
  a.latency_ms === b.latency_ms &&
  a.local === b.local

/**
 * Whether `incoming` (from the hub) is news against what the page holds. While the page
 * waits for the answer to its own command, only news of that word counts: a command of the
 * other word the hub reports then is older than the one just sent. Otherwise the later
 * one by the hub's clock wins, and a settled command is not put back on its way.
 */
function supersedes(existing: TrackedCommand | undefined, incoming: TrackedCommand): boolean {
  if (!existing) return true
  if (existing.local) return existing.state !== 'sent' || incoming.word === existing.word
  const was = Date.parse(existing.sent_at)
  const is = Date.parse(incoming.sent_at)
  if (Number.isNaN(was) || Number.isNaN(is)) return true
  // The same command still on its way in an older snapshot (a take's answer, /api/v1/hub)
  // read after the hub settled it: its outcome stays.
  if (is === was && incoming.word === existing.word && incoming.state === 'sent') return existing.state === 'sent'
  return is >= was
}

/** The map with a camera's command from the hub, when it is news (the same map otherwise). */
export function withCommand(map: CommandMap, id: string, incoming: TrackedCommand): CommandMap {
  const existing = map.get(id)
  if (existing && same(existing, incoming)) return map
  if (!supersedes(existing, incoming)) return map
  return new Map(map).set(id, incoming)
}

/**
 * What a command the page sent becomes when its request failed: refused when the broker
 * would not take it (the hub answers 502 and records it so), otherwise what the camera's
 * last command was before.
 */
export function afterFailure(
  placed: TrackedCommand,
  previous: TrackedCommand | undefined,
  error: unknown,
): TrackedCommand | undefined {
  return error instanceof ApiError && error.status === 502 ? { ...placed, state: 'refused' } : previous
}

/** The map with `id`'s command set as the page decided it (no merging). */
export function replaceCommand(map: CommandMap, id: string, command: TrackedCommand | undefined): CommandMap {
  if (map.get(id) === command) return map
  const next = new Map(map)
  if (command) next.set(id, command)
  else next.delete(id)
  return next
}

/** A command state read from the hub's JSON (other keys left out), or null if it is none. */
export function commandOf(value: unknown): TrackedCommand | null {
  if (typeof value !== 'object' || value === null) return null
  const v = value as Record<string, unknown>
  if (v.word !== 'start' && v.word !== 'stop') return null
  if (v.state !== 'sent' && v.state !== 'confirmed' && v.state !== 'unconfirmed' && v.state !== 'refused') return null
  if (typeof v.sent_at !== 'string') return null
  return {
    word: v.word,
    state: v.state,
    sent_at: v.sent_at,
    confirmed_at: typeof v.confirmed_at === 'string' ? v.confirmed_at : null,
    latency_ms: typeof v.latency_ms === 'number' && Number.isFinite(v.latency_ms) ? v.latency_ms : null,
  }
}

/**
 * Takes each camera's last command from /api/v1/hub. A camera the hub has no command for
 * loses the one the page held, unless the page is still waiting for its own.
 */
export function withHubCommands(map: CommandMap, hub: HubState): CommandMap {
  let next = map
  for (const watch of Array.isArray(hub.cameras) ? hub.cameras : []) {
    if (!('command' in watch)) continue
    const command = commandOf(watch.command)
    if (command) next = withCommand(next, watch.camera_id, command)
    else if (watch.command === null && next.get(watch.camera_id) && !next.get(watch.camera_id)?.local) {
      next = replaceCommand(next, watch.camera_id, undefined)
    }
  }
  return next
}

/**
 * Takes the commands a take sent: each camera's stop once the take is stopping, its start
 * before. The hub confirms take commands like any other.
 */
export function withTakeCommands(map: CommandMap, take: Pick<Take, 'cameras'>): CommandMap {
  let next = map
  for (const camera of take.cameras) {
    const [word, track] = camera.stop ? (['stop', camera.stop] as const) : (['start', camera.start] as const)
    const command = commandOf({ ...track, word })
    if (command) next = withCommand(next, camera.camera_id, command)
  }
  return next
}

/** What a card says of its camera's command, besides its recording state. */
export type CommandShown =
  | { kind: 'pending'; word: CommandWord }
  | { kind: 'confirmed'; latencyMs: number }
  | { kind: 'failed'; word: CommandWord; refused: boolean }
  | { kind: 'stopped_on_its_own' }
  | null

/**
 * A command still on its way ("Starting…") until the hub settles it or the camera's own
 * report shows the state it asked for; a start confirmed with its latency while the
 * camera records; a command that did not take while the camera is not in its state; and
 * a camera that stopped by itself during a take while it does not record.
 */
export function commandShown(
  command: TrackedCommand | undefined,
  recording: boolean,
  stoppedOnItsOwn = false,
): CommandShown {
  const reached = command !== undefined && recording === (command.word === 'start')
  if (command?.state === 'sent' && !reached) return { kind: 'pending', word: command.word }
  if (stoppedOnItsOwn && !recording) return { kind: 'stopped_on_its_own' }
  if (!command) return null
  if (command.state === 'confirmed') {
    return reached && command.word === 'start' && command.latency_ms !== null
      ? { kind: 'confirmed', latencyMs: command.latency_ms }
      : null
  }
  if (command.state === 'sent' || reached) return null
  return { kind: 'failed', word: command.word, refused: command.state === 'refused' }
}

/**
 * Why a camera did not do what it was told, as far as the page knows: it never reported
 * or is offline before anything the hub said of the command itself.
 */
export function reasonFor(camera: CameraStatus | undefined, command: TrackedCommand | undefined): string {
  if (!camera) return 'removed'
  if (neverSeen(camera.last_seen)) return 'never seen'
  if (camera.online !== true) return 'offline'
  if (command?.state === 'refused') return 'broker refused'
  return 'unconfirmed'
}

/**
 * The reason a command the hub would not send gives: no broker (as the hub says in
 * X-Error-Kind, or as the page knows), a broker that refused it (any other 502), or the
 * hub's own text.
 */
export function sendFailure(error: unknown, brokerDown = false): string {
  const bad = error instanceof ApiError && error.status === 502
  if (isBrokerDown(error) || (bad && brokerDown)) return 'broker down'
  if (bad) return 'broker refused'
  return failureText(error)
}

/** One camera of a bulk command as it turned out: `reason` says why it did not. */
export interface Verdict {
  id: string
  name: string
  reason?: string
}

/** What the page knows of one camera of Start All or Stop All. */
export interface BulkCamera {
  camera: CameraStatus | undefined
  /** Its last command now. */
  command: TrackedCommand | undefined
  /** What the page put in place when it sent the bulk command. */
  placed: TrackedCommand | undefined
  /** Its request's failure, if it failed. */
  error?: unknown
  /** The page waits no longer. */
  expired?: boolean
  /** The page knows the hub has no broker. */
  brokerDown?: boolean
}

/**
 * Where one camera of Start All or Stop All stands once its request has been answered:
 * null while its command is on its way.
 */
export function verdictOf(id: string, word: CommandWord, known: BulkCamera): Verdict | null {
  const { camera, command, placed, error, expired = false, brokerDown = false } = known
  const name = camera?.friendly_name || id
  if (error !== undefined) return { id, name, reason: sendFailure(error, brokerDown) }
  if (camera && camera.recording === (word === 'start')) return { id, name }
  const answered = command !== undefined && command !== placed && command.word === word && command.state !== 'sent'
  if (answered && command.state === 'confirmed') return { id, name }
  if (!answered && !expired && camera) return null
  return { id, name, reason: reasonFor(camera, answered ? command : undefined) }
}

const titles: Record<'all' | 'selected', Record<CommandWord, string>> = {
  all: { start: 'Start All', stop: 'Stop All' },
  selected: { start: 'Start selected', stop: 'Stop selected' },
}

/** "Start All", "Stop selected": how the page's messages name a bulk command. */
export const bulkTitle = (word: CommandWord, scope: 'all' | 'selected') => titles[scope][word]

/**
 * "Start All: 10 of 12 recording; did not start: Drone (cam-11, offline), cam-12 (never
 * seen)", in the order sent; "Stop selected: 2 of 2 stopped".
 */
export function bulkSummary(word: CommandWord, verdicts: readonly Verdict[], scope: 'all' | 'selected' = 'all'): string {
  const failed = verdicts.filter((v) => v.reason !== undefined)
  const head = `${bulkTitle(word, scope)}: ${verdicts.length - failed.length} of ${verdicts.length} ${word === 'start' ? 'recording' : 'stopped'}`
  if (failed.length === 0) return head
  const named = failed.map((v) => (v.name === v.id ? `${v.id} (${v.reason})` : `${v.name} (${v.id}, ${v.reason})`))
  return `${head}; did not ${word}: ${named.join(', ')}`
}

/** "420 ms", "1.2 s", "1m 3s": how long a camera took to confirm a command. */
export function formatLatency(ms: number): string {
  if (ms < 1000) return `${Math.max(0, Math.round(ms))} ms`
  if (ms < 10_000) return `${(Math.floor(ms / 100) / 10).toFixed(1)} s`
  const s = Math.floor(ms / 1000)
  return s < 60 ? `${s} s` : `${Math.floor(s / 60)}m ${s % 60}s`
}
