import { Battery, Clock, Radio, ServerOff, Signal, Video, Wifi, WifiOff } from 'lucide-react'
import {
  batteryFill,
  batteryLevel,
  cardBatteryText,
  cardHealth,
  formatRelativeTime,
  remainingVideoText,
} from '../format'
import { batteryBarClass, batteryTextClass, healthEdgeClass, toneClass } from '../palette'
import type { CameraStatus } from '../types'
import { CommandButton } from './CommandButton'
import { Tag } from './Tag'

interface CameraCardProps {
  camera: CameraStatus
  onStart(): void
  onStop(): void
  onViewHistory(): void
  /** Another command for this camera is running (Start All, Stop All): Record and Stop wait. */
  disabled: boolean
  /** This card's own command is running. */
  waiting?: boolean
  /** The page gets no live updates: what the card shows may be out of date. */
  stale?: boolean
  /** The hub has no broker: the camera can neither report nor obey. */
  brokerDown?: boolean
  /**
   * The page's clock (ms), renewed every few seconds so that the card's relative time moves
   * on without an event; a render in between counts from the present moment.
   */
  now?: number
}

type Shown = 'online' | 'offline' | 'stale' | 'broker'

// The camera's own state, and the one word the card's foot gives it.
const shownState: Record<Shown, { tag: string; label: string; foot: string; tone: 'success' | 'warning' | 'danger' }> = {
  online: { tag: 'Online', label: 'Camera online', foot: 'Reporting', tone: 'success' },
  offline: { tag: 'Offline', label: 'Camera offline', foot: 'Offline', tone: 'danger' },
  stale: { tag: 'Stale', label: 'Camera state not updating', foot: 'Stale', tone: 'warning' },
  broker: { tag: 'No broker', label: 'Camera unreachable: broker down', foot: 'No broker', tone: 'warning' },
}

const footClass = { success: 'text-success', warning: 'text-warning', danger: 'text-dark-400' }
const dotClass = { success: 'bg-success', warning: 'bg-warning', danger: '' }

export function CameraCard({
  camera,
  onStart,
  onStop,
  onViewHistory,
  disabled,
  waiting = false,
  stale = false,
  brokerDown = false,
  now,
}: CameraCardProps) {
  const name = camera.friendly_name
  const online = camera.online === true
  const level = batteryLevel(camera.battery_pct)
  const hasBattery = camera.battery_pct != null
  // Without live updates nothing on the card is current, so that comes first; then the
  // watchdog's offline; then a missing broker, which hides the camera's real state.
  const shown: Shown = stale ? 'stale' : !online ? 'offline' : brokerDown ? 'broker' : 'online'
  const state = shownState[shown]
  const StateIcon = shown === 'online' ? Wifi : shown === 'offline' ? WifiOff : shown === 'stale' ? Clock : ServerOff
  const hasStatus = camera.resolution !== '' || camera.fps !== 0

  return (
    <article
      aria-label={name}
      className={[
        'flex flex-col overflow-hidden rounded-xl border border-l-4 border-dark-600 bg-dark-800/60 transition-colors duration-150',
        healthEdgeClass[cardHealth(online, camera.battery_pct)],
        online ? 'hover:border-y-accent/40 hover:border-r-accent/40' : 'opacity-75',
      ].join(' ')}
    >
      <div className="flex items-center gap-2 px-4 pt-4">
        <Video className="size-4 shrink-0 text-accent" aria-hidden="true" />
        <h3 className="min-w-0 flex-1 truncate text-sm font-semibold text-dark-100" title={name}>
          {name}
        </h3>
        <Tag className={`text-xs font-medium ${toneClass[state.tone]}`} label={state.label}>
          <StateIcon className="size-3" aria-hidden="true" />
          {state.tag}
        </Tag>
      </div>

      <div className="flex flex-1 flex-col gap-2.5 px-4 pt-2.5 pb-4">
        <p className="truncate font-mono text-[11px] text-dark-500">{camera.camera_id}</p>

        <p className="flex items-center gap-1.5 text-xs text-dark-300">
          <Signal className="size-3.5 text-dark-500" aria-hidden="true" />
          {hasStatus ? `${camera.resolution} · ${camera.fps} FPS` : 'No status yet'}
        </p>

        <div className="flex items-center gap-2">
          {camera.recording ? (
            <>
              <span className="relative flex size-2.5" role="img" aria-label="Recording in progress">
                <span className="absolute inline-flex size-full animate-ping rounded-full bg-danger" />
                <span className="relative inline-flex size-2.5 rounded-full bg-danger" />
              </span>
              <Tag className="text-[10px] font-bold tracking-wider uppercase text-danger bg-danger/15">
                REC
              </Tag>
            </>
          ) : (
            <Tag className="text-[10px] font-bold tracking-wider uppercase text-dark-400 bg-dark-600/50">
              IDLE
            </Tag>
          )}
          <span className="truncate text-[11px] text-dark-400">{camera.mode}</span>
        </div>

        <div>
          <div className="flex items-center justify-between text-xs">
            <span className="flex items-center gap-1.5 text-dark-400">
              <Battery className="size-3.5 text-dark-500" aria-hidden="true" />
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
            <div
              className={`h-full rounded-full transition-[width] duration-500 ${batteryBarClass[level]}`}
              style={{ width: `${batteryFill(camera.battery_pct)}%` }}
            />
          </div>
        </div>
      </div>

      <div className="border-t border-dark-700/50 bg-dark-900/30 px-4 py-3">
        <div className="flex items-center gap-2">
          {camera.recording ? (
            <CommandButton
              kind="stop"
              label="Stop"
              ariaLabel={`Stop recording ${name}`}
              placement="card"
              disabled={disabled}
              waiting={waiting}
              onClick={onStop}
            />
          ) : (
            <CommandButton
              kind="start"
              label="Record"
              ariaLabel={`Start recording ${name}`}
              placement="card"
              disabled={disabled || !online}
              waiting={waiting}
              onClick={onStart}
            />
          )}
          <button
            type="button"
            className="ml-auto rounded-md bg-dark-700/50 px-2.5 py-1.5 text-[11px] font-medium text-dark-300 transition-colors duration-150 hover:bg-dark-600 hover:text-dark-100"
            onClick={onViewHistory}
          >
            History
          </button>
        </div>

        <div className="mt-2.5 flex items-center gap-1.5 text-xs">
          <span className={`flex items-center gap-1.5 whitespace-nowrap ${footClass[state.tone]}`}>
            {state.tone !== 'danger' && (
              <span className={`size-1.5 rounded-full ${dotClass[state.tone]}`} aria-hidden="true" />
            )}
            {state.foot}
          </span>
          <span className="text-dark-500">·</span>
          <span className="whitespace-nowrap text-dark-400" title="Last report from the camera">
            {formatRelativeTime(camera.last_seen, Math.max(now ?? 0, Date.now()))}
          </span>
          {camera.video_remaining_sec != null && (
            <span className="ml-auto flex items-center gap-1 font-mono text-dark-400">
              <Radio className="size-3.5 text-dark-500" aria-hidden="true" />
              {remainingVideoText(camera.video_remaining_sec)}
            </span>
          )}
        </div>
      </div>
    </article>
  )
}
