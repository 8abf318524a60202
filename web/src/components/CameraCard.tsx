import {
  Battery,
  BatteryWarning,
  CircleCheck,
  CircleStop,
  CircleX,
  Clock,
  HardDrive,
  LoaderCircle,
  Pencil,
  ServerOff,
  Signal,
  Video,
  Wifi,
  WifiOff,
} from '../icons'
import { memo, useSyncExternalStore } from 'react'
import { commandShown, formatLatency, type CommandShown, type TrackedCommand } from '../commands'
import {
  batteryFill,
  batteryLevel,
  cardBatteryText,
  cardHealth,
  formatDuration,
  formatRelativeTime,
  neverSeen,
  remainingVideoText,
  videoLevel,
} from '../format'
import { batteryBarClass, batteryTextClass, healthEdgeClass, toneClass, videoTextClass } from '../palette'
import type { Alert, CameraStatus, CommandWord } from '../types'
import { useNow } from '../useNow'
import { AlertNote } from './AlertNote'
import { CommandButton } from './CommandButton'
import { RecordingDot } from './RecordingDot'
import { Tag } from './Tag'

/**
 * What a card or row gets. Every callback takes the camera's id, so the page can hand the
 * same function to all of them and an unchanged camera is not drawn again.
 */
export interface CameraViewProps {
  camera: CameraStatus
  onCommand(word: CommandWord, id: string): void
  onViewHistory(id: string): void
  /** Present when the page lets cameras be picked for a command on several. */
  onSelect?: (id: string, selected: boolean) => void
  selected?: boolean
  /** Another command for this camera is running (Start All, Stop All): Record and Stop wait. */
  disabled: boolean
  /** This camera's own command is running. */
  waiting?: boolean
  /** The page gets no live updates: what the card shows may be out of date. */
  stale?: boolean
  /** The hub has no broker: the camera can neither report nor obey. */
  brokerDown?: boolean
  /** When the page saw this camera start recording (ms), if it did. */
  recordingSince?: number
  /** The camera's last command, as far as the page knows it. */
  command?: TrackedCommand
  /** The camera stopped recording by itself during the running take. */
  stoppedOnItsOwn?: boolean
  /** The most severe of the camera's active alerts. */
  alert?: Alert
  /** Present when the page lets the camera be renamed or removed. */
  onEdit?: (id: string) => void
  /**
   * Where the page keeps each camera's latest report time. With it the "last seen" text
   * follows every report by itself, and a report that changes nothing else on the card
   * does not draw the card again.
   */
  lastSeenFeed?: LastSeenFeed
}

export interface LastSeenFeed {
  subscribe(listener: () => void): () => void
  lastSeen(id: string): string | undefined
}

// What a card or row shows of its camera, besides the last report time.
const shownFields = [
  'camera_id',
  'friendly_name',
  'online',
  'recording',
  'battery_pct',
  'video_remaining_sec',
  'resolution',
  'fps',
  'mode',
] as const satisfies readonly (keyof CameraStatus)[]

/**
 * Whether a card drawn with `before` would look the same drawn with `after`: the same
 * callbacks and page state, and the same shown values of the camera. A newer report time
 * alone counts as no change when the card follows it through `lastSeenFeed` (except that
 * "never seen" changes the settings line).
 */
export function sameCameraView(before: CameraViewProps, after: CameraViewProps): boolean {
  const keys = Object.keys(after) as (keyof CameraViewProps)[]
  if (keys.length !== Object.keys(before).length) return false
  for (const key of keys) {
    if (key !== 'camera' && !Object.is(before[key], after[key])) return false
  }
  const [a, b] = [before.camera, after.camera]
  if (a === b) return true
  for (const field of shownFields) {
    if (!Object.is(a[field], b[field])) return false
  }
  return after.lastSeenFeed ? neverSeen(a.last_seen) === neverSeen(b.last_seen) : a.last_seen === b.last_seen
}

type Shown = 'online' | 'offline' | 'stale' | 'broker'

// The camera's own state, and the one word the card's foot gives it.
const shownState: Record<Shown, { tag: string; label: string; foot: string; tone: 'success' | 'warning' | 'danger' }> = {
  online: { tag: 'Online', label: 'Camera online', foot: 'Reporting', tone: 'success' },
  offline: { tag: 'Offline', label: 'Camera offline', foot: 'Offline', tone: 'danger' },
  stale: { tag: 'Stale', label: 'Camera state not updating', foot: 'Stale', tone: 'warning' },
  broker: { tag: 'No broker', label: 'Camera unreachable: broker down', foot: 'No broker', tone: 'warning' },
}

const footClass = { success: 'text-success', warning: 'text-warning', danger: 'text-dark-300' }
const dotClass = { success: 'bg-success', warning: 'bg-warning', danger: '' }

// Without live updates nothing on the card is current, so that comes first; then the
// watchdog's offline; then a missing broker, which hides the camera's real state.
function shownOf(camera: CameraStatus, stale: boolean, brokerDown: boolean): Shown {
  return stale ? 'stale' : camera.online !== true ? 'offline' : brokerDown ? 'broker' : 'online'
}

const stateIcon = { online: Wifi, offline: WifiOff, stale: Clock, broker: ServerOff }

/** "4K · 30 FPS", "4K", "30 FPS"; "Never seen" or "No status yet" without either. */
function settingsText(camera: CameraStatus): string {
  const parts = [camera.resolution, camera.fps > 0 ? `${camera.fps} FPS` : ''].filter((p) => p !== '')
  if (parts.length > 0) return parts.join(' · ')
  return neverSeen(camera.last_seen) ? 'Never seen' : 'No status yet'
}

const unfollowed = () => () => {}

/**
 * The time since the camera's last report, ticking with the page's clock and, given a
 * feed, following the camera's reports without its card.
 */
function LastSeen({ id, at, feed, className }: { id: string; at: string; feed?: LastSeenFeed; className?: string }) {
  const latest = useSyncExternalStore(feed?.subscribe ?? unfollowed, () => feed?.lastSeen(id) ?? at)
  const now = useNow()
  return (
    <span className={className} title="Last report from the camera">
      {formatRelativeTime(latest, now)}
    </span>
  )
}

/** For how long the page has seen the camera recording ("12m 5s"). */
function RecordingFor({ since }: { since: number }) {
  const now = useNow()
  return <span className="font-mono text-[11px] text-danger-text">for {formatDuration((now - since) / 1000)}</span>
}

function RecordingTag({ recording }: { recording: boolean }) {
  return recording ? (
    <>
      <RecordingDot label="Recording in progress" />
      <Tag className="text-[10px] font-bold tracking-wider uppercase text-danger-text bg-danger/15">REC</Tag>
    </>
  ) : (
    <Tag className="text-[10px] font-bold tracking-wider uppercase text-dark-200 bg-dark-600/50">IDLE</Tag>
  )
}

function StateTag({ shown }: { shown: Shown }) {
  const state = shownState[shown]
  const Icon = stateIcon[shown]
  return (
    <Tag className={`text-xs font-medium ${toneClass[state.tone]}`} label={state.label}>
      <Icon className="size-3" aria-hidden="true" />
      {state.tag}
    </Tag>
  )
}

/** Record or Stop, named with the visible word and the camera ("Record Front"). */
function RecordButton({ camera, disabled, waiting, onCommand, compact }: Pick<CameraViewProps, 'camera' | 'disabled' | 'waiting' | 'onCommand'> & { compact?: boolean }) {
  const name = camera.friendly_name || camera.camera_id
  const recording = camera.recording === true
  const label = recording ? 'Stop' : 'Record'
  return (
    <CommandButton
      word={recording ? 'stop' : 'start'}
      label={label}
      ariaLabel={`${label} ${name}`}
      placement={compact ? 'row' : 'card'}
      disabled={recording ? disabled : disabled || camera.online !== true}
      waiting={waiting ?? false}
      onClick={() => onCommand(recording ? 'stop' : 'start', camera.camera_id)}
    />
  )
}

const noteClass = 'flex shrink-0 items-center gap-1 whitespace-nowrap text-[11px]'

/**
 * The life of the camera's last command: on its way, confirmed (with how long the camera
 * took), or not done; and a camera that stopped by itself during a take.
 */
function CommandNote({ shown }: { shown: CommandShown }) {
  if (!shown) return null
  switch (shown.kind) {
    case 'pending':
      return (
        <span className={`${noteClass} font-medium text-warning`}>
          <LoaderCircle className="size-3 motion-safe:animate-spin" aria-hidden="true" />
          {shown.word === 'start' ? 'Starting…' : 'Stopping…'}
        </span>
      )
    case 'confirmed': {
      const latency = formatLatency(shown.latencyMs)
      return (
        <span
          className={`${noteClass} text-success`}
          title={`The camera reported recording ${latency} after the command`}
        >
          <CircleCheck className="size-3" aria-hidden="true" />
          confirmed in {latency}
        </span>
      )
    }
    case 'failed': {
      const title = shown.refused
        ? 'The broker did not take the command'
        : `No report from the camera showed it ${shown.word === 'start' ? 'recording' : 'stopped'} within the hub's time limit`
      return (
        <span className={`${noteClass} font-medium text-danger-text`} title={title}>
          <CircleX className="size-3" aria-hidden="true" />
          {shown.word === 'start' ? 'Did not start' : 'Did not stop'}
        </span>
      )
    }
    case 'stopped_on_its_own':
      return (
        <span
          className={`${noteClass} font-medium text-danger-text`}
          title="The camera stopped recording during the take without a stop command"
        >
          <CircleStop className="size-3" aria-hidden="true" />
          Stopped on its own
        </span>
      )
  }
}

function EditButton({ camera, onEdit }: Pick<CameraViewProps, 'camera' | 'onEdit'>) {
  if (!onEdit) return null
  const name = camera.friendly_name || camera.camera_id
  return (
    <button
      type="button"
      aria-label={`Edit ${name}`}
      title="Rename or remove this camera"
      className="inline-flex size-11 shrink-0 items-center justify-center rounded-md bg-dark-700/50 text-dark-200 transition-colors duration-150 hover:bg-dark-600 hover:text-dark-100"
      onClick={() => onEdit(camera.camera_id)}
    >
      <Pencil className="size-3.5" aria-hidden="true" />
    </button>
  )
}

const historyButton =
  'inline-flex min-h-11 items-center rounded-md bg-dark-700/50 px-3 text-xs font-medium text-dark-200 transition-colors duration-150 hover:bg-dark-600 hover:text-dark-100'

function HistoryButton({ camera, onViewHistory }: Pick<CameraViewProps, 'camera' | 'onViewHistory'>) {
  const name = camera.friendly_name || camera.camera_id
  return (
    <button type="button" aria-label={`History ${name}`} className={historyButton} onClick={() => onViewHistory(camera.camera_id)}>
      History
    </button>
  )
}

function SelectBox({ camera, selected, onSelect }: Pick<CameraViewProps, 'camera' | 'selected' | 'onSelect'>) {
  if (!onSelect) return null
  const name = camera.friendly_name || camera.camera_id
  return (
    <label className="-m-2 flex size-11 shrink-0 cursor-pointer items-center justify-center" title={`Select ${name}`}>
      <input
        type="checkbox"
        className="size-4 cursor-pointer accent-accent"
        aria-label={`Select ${name}`}
        checked={selected ?? false}
        onChange={(event) => onSelect(camera.camera_id, event.target.checked)}
      />
    </label>
  )
}

function CameraCardView({
  camera,
  onCommand,
  onViewHistory,
  onSelect,
  selected,
  disabled,
  waiting = false,
  stale = false,
  brokerDown = false,
  recordingSince,
  lastSeenFeed,
  command,
  stoppedOnItsOwn,
  alert,
  onEdit,
}: CameraViewProps) {
  const name = camera.friendly_name || camera.camera_id
  const online = camera.online === true
  const level = batteryLevel(camera.battery_pct)
  const video = videoLevel(camera.video_remaining_sec)
  const hasBattery = camera.battery_pct != null
  const note = commandShown(command, camera.recording === true, stoppedOnItsOwn)
  const shown = shownOf(camera, stale, brokerDown)
  const state = shownState[shown]
  const BatteryIcon = level === 'critical' ? BatteryWarning : Battery

  return (
    <article
      aria-label={name}
      data-camera-id={camera.camera_id}
      className={[
        // Positioned, so that the browser paints each card as a unit it can reuse when
        // another card changes, instead of painting the whole grid again.
        'relative flex flex-col overflow-hidden rounded-xl border border-l-4 border-dark-600 bg-dark-800/60 transition-colors duration-150',
        healthEdgeClass[cardHealth(online, camera.battery_pct, camera.video_remaining_sec)],
        // Offline: a dashed outline and a grey edge. Not dimmed, which would take the
        // texts below 4.5:1 contrast.
        online ? 'hover:border-y-accent/40 hover:border-r-accent/40' : 'border-dashed',
        // The ring is always there, clear when not selected: a ring that comes and goes
        // changes how far the card paints, which makes the browser sort its layers again.
        selected ? 'ring-2 ring-accent/60' : 'ring-2 ring-transparent',
      ].join(' ')}
    >
      <div className="flex items-center gap-2 px-4 pt-4">
        <SelectBox camera={camera} selected={selected} onSelect={onSelect} />
        <Video className="size-4 shrink-0 text-accent" aria-hidden="true" />
        <h2 className="min-w-0 flex-1 truncate text-sm font-semibold text-dark-100" title={name}>
          {name}
        </h2>
        <StateTag shown={shown} />
      </div>

      <div className="flex flex-1 flex-col gap-2.5 px-4 pt-2.5 pb-4">
        <p className="truncate font-mono text-[11px] text-dark-300">{camera.camera_id}</p>

        <p className="flex items-center gap-1.5 text-xs text-dark-300">
          <Signal className="size-3.5 text-dark-500" aria-hidden="true" />
          {settingsText(camera)}
        </p>
        {alert && <AlertNote alert={alert} />}

        <div className="flex items-center gap-2">
          <RecordingTag recording={camera.recording === true} />
          {camera.recording === true && recordingSince !== undefined && <RecordingFor since={recordingSince} />}
          <CommandNote shown={note} />
          <span className="truncate text-[11px] text-dark-300">{camera.mode}</span>
        </div>

        <div>
          <div className="flex items-center justify-between text-xs">
            <span className="flex items-center gap-1.5 text-dark-300">
              <BatteryIcon className={`size-3.5 ${level === 'critical' ? 'text-danger' : 'text-dark-500'}`} aria-hidden="true" />
              Battery
            </span>
            <span className={`font-mono font-medium ${batteryTextClass[level]}`}>
              {cardBatteryText(camera.battery_pct)}
            </span>
          </div>
          <div
            className="mt-1.5 h-1.5 overflow-hidden rounded-full bg-dark-700"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={hasBattery ? (camera.battery_pct as number) : 0}
            aria-label={hasBattery ? `Battery ${camera.battery_pct}%` : 'Battery unknown'}
          >
            {/* No transition: animating the width would lay out and paint the page for every
                frame, and sliding it on the compositor makes the browser work out the page's
                layers again as the slide starts and ends. */}
            <div
              className={`h-full rounded-full ${batteryBarClass[level]}`}
              style={{ width: `${batteryFill(camera.battery_pct)}%` }}
            />
          </div>
        </div>
      </div>

      <div className="border-t border-dark-700/50 bg-dark-900/30 px-4 py-2">
        <div className="flex items-center gap-2">
          <RecordButton camera={camera} disabled={disabled} waiting={waiting} onCommand={onCommand} />
          <span className="ml-auto" />
          <HistoryButton camera={camera} onViewHistory={onViewHistory} />
          <EditButton camera={camera} onEdit={onEdit} />
        </div>

        <div className="mt-1 flex items-center gap-1.5 text-xs">
          <span className={`flex items-center gap-1.5 whitespace-nowrap ${footClass[state.tone]}`}>
            {state.tone !== 'danger' && (
              <span className={`size-1.5 rounded-full ${dotClass[state.tone]}`} aria-hidden="true" />
            )}
            {state.foot}
          </span>
          <span className="text-dark-300" aria-hidden="true">·</span>
          <LastSeen id={camera.camera_id} at={camera.last_seen} feed={lastSeenFeed} className="whitespace-nowrap text-dark-300" />
          {camera.video_remaining_sec != null && (
            <span className={`ml-auto flex items-center gap-1 font-mono ${videoTextClass[video]}`} title="Video that fits on the card">
              <HardDrive className="size-3.5 text-dark-500" aria-hidden="true" />
              {remainingVideoText(camera.video_remaining_sec)}
            </span>
          )}
        </div>
      </div>
    </article>
  )
}

/** One camera as a card of the grid. Drawn again only when what it shows changes. */
export const CameraCard = memo(CameraCardView, sameCameraView)

function CameraRowView({
  camera,
  onCommand,
  onViewHistory,
  onSelect,
  selected,
  disabled,
  waiting = false,
  stale = false,
  brokerDown = false,
  recordingSince,
  lastSeenFeed,
  command,
  stoppedOnItsOwn,
  alert,
  onEdit,
}: CameraViewProps) {
  const name = camera.friendly_name || camera.camera_id
  const online = camera.online === true
  const level = batteryLevel(camera.battery_pct)
  const video = videoLevel(camera.video_remaining_sec)
  const shown = shownOf(camera, stale, brokerDown)
  const note = commandShown(command, camera.recording === true, stoppedOnItsOwn)
  return (
    <li
      aria-label={name}
      data-camera-id={camera.camera_id}
      className={[
        // Positioned for the same reason as the card: its painting is kept apart.
        'relative flex flex-wrap items-center gap-x-3 gap-y-0.5 border-b border-l-4 border-b-dark-700/60 bg-dark-800/40 py-1 pr-2 pl-3 sm:flex-nowrap',
        healthEdgeClass[cardHealth(online, camera.battery_pct, camera.video_remaining_sec)],
        online ? '' : 'border-dashed',
        selected ? 'bg-accent/10' : '',
      ].join(' ')}
    >
      {/* First line on a phone: who and in which state. */}
      <div className="flex w-full min-w-0 items-center gap-2 sm:w-auto sm:flex-1">
        <SelectBox camera={camera} selected={selected} onSelect={onSelect} />
        <div className="min-w-0 flex-1">
          <h2 className="truncate text-sm font-semibold text-dark-100" title={name}>
            {name}
          </h2>
          <p className="truncate text-[11px] text-dark-300">
            <span className="font-mono">{camera.camera_id}</span>
            <span aria-hidden="true"> · </span>
            <LastSeen id={camera.camera_id} at={camera.last_seen} feed={lastSeenFeed} />
          </p>
        </div>
        <EditButton camera={camera} onEdit={onEdit} />
        <StateTag shown={shown} />
        <RecordingTag recording={camera.recording === true} />
        {camera.recording === true && recordingSince !== undefined && <RecordingFor since={recordingSince} />}
      </div>
      {/* The command's life: a line of its own on a phone (a confirmation only from 640 px,
          where it fits the line), inline from 640 px. */}
      {note && (
        <div className={`w-full pl-9 sm:w-auto sm:pl-0 ${note.kind === 'confirmed' ? 'hidden sm:block' : ''}`}>
          <CommandNote shown={note} />
        </div>
      )}
      {/* The camera's alert: a line of its own on a phone, inline from 640 px. */}
      {alert && <AlertNote alert={alert} className="w-full pl-9 sm:w-auto sm:max-w-64 sm:pl-0" />}
      {/* Second line: readings and commands. */}
      <div className="flex w-full items-center gap-3 font-mono text-xs sm:w-auto">
        <span
          className={`flex items-center gap-1 ${batteryTextClass[level]}`}
          role="img"
          aria-label={camera.battery_pct != null ? `Battery ${camera.battery_pct}%` : 'Battery unknown'}
        >
          {level === 'critical' ? <BatteryWarning className="size-3.5" aria-hidden="true" /> : <Battery className="size-3.5" aria-hidden="true" />}
          {cardBatteryText(camera.battery_pct)}
        </span>
        <span className={`whitespace-nowrap ${videoTextClass[video]}`} title="Video that fits on the card">
          {remainingVideoText(camera.video_remaining_sec)}
        </span>
        <span className="ml-auto flex items-center gap-2 font-sans">
          <RecordButton camera={camera} disabled={disabled} waiting={waiting} onCommand={onCommand} compact />
          <HistoryButton camera={camera} onViewHistory={onViewHistory} />
        </span>
      </div>
    </li>
  )
}

/** One camera as a line of the compact list. */
export const CameraRow = memo(CameraRowView, sameCameraView)
