import { Bell, Camera, KeyRound } from 'lucide-react'
import { alertCountText } from '../alerts'
import { memo } from 'react'
import { cameraNoun } from '../format'
import { pageColumn } from '../palette'
import type { ConnectionState, MqttState } from '../types'
import { CommandButton } from './CommandButton'
import { ConnectionBadge } from './ConnectionBadge'

/** Why Start All and Start take are off while the hub has no broker. */
export const BROKER_DOWN_REASON = 'The hub has lost the broker: no camera can be told to start'

interface HeaderProps {
  connection: ConnectionState
  mqtt: MqttState | null
  cameraCount: number
  onlineCount: number
  recordingCount: number
  commandsDisabled: boolean
  /** Which bulk command is running, if any. */
  waiting: 'start' | 'stop' | null
  onStartAll(): void
  onStopAll(): void
  /** Shown while the page holds an API key. */
  onForgetKey?: () => void
  /** The active alerts' count; null hides the bell (a hub without alerts, or not known yet). */
  alertCount: number | null
  /** Whether any active alert is critical. */
  alertCritical: boolean
  onOpenAlerts(): void
}

/** The bell: the number of active alerts, red when one of them is critical; opens their panel. */
function AlertBell({ count, critical, onOpen }: { count: number; critical: boolean; onOpen(): void }) {
  const severity = count === 0 ? 'none' : critical ? 'critical' : 'warning'
  return (
    <button
      type="button"
      aria-label={alertCountText(count)}
      aria-haspopup="dialog"
      title="Alerts"
      data-severity={severity}
      className="relative inline-flex size-11 items-center justify-center rounded-md bg-dark-700/50 text-dark-200 transition-colors duration-150 hover:bg-dark-600 hover:text-dark-100"
      onClick={onOpen}
    >
      <Bell className="size-4" aria-hidden="true" />
      {count > 0 && (
        // Dark text on the solid colour: 5.3:1 on red, 10:1 on amber.
        <span
          className={`absolute top-0.5 right-0.5 inline-flex h-4.5 min-w-4.5 items-center justify-center rounded-full px-1 font-mono text-[10px] leading-none font-bold text-dark-900 ${critical ? 'bg-danger' : 'bg-warning'}`}
          aria-hidden="true"
        >
          {count > 99 ? '99+' : count}
        </span>
      )}
    </button>
  )
}

/** Drawn again only when one of its props changes, not for every camera report. */
export const Header = memo(function Header(props: HeaderProps) {
  const { cameraCount, onlineCount, recordingCount } = props
  // Without the broker no report arrives: the last counts may no longer hold.
  const brokerDown = props.mqtt?.connected === false
  return (
    <header className="sticky top-0 z-40 border-b border-dark-700 bg-dark-800/50 backdrop-blur-[4px]">
      <div className={`${pageColumn} py-3 sm:py-4`}>
        <div className="flex flex-wrap items-center justify-between gap-x-3 gap-y-2">
          <div className="flex min-w-0 items-center gap-2.5">
            <Camera className="size-6 shrink-0 text-accent" aria-hidden="true" />
            <h1 className="text-lg font-bold tracking-tight text-dark-50">Corvane</h1>
            <span className="hidden rounded-full bg-accent/10 px-2 py-0.5 text-xs font-medium text-accent sm:inline-flex">
              Dashboard
            </span>
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <ConnectionBadge state={props.connection} mqtt={props.mqtt} />
            {props.alertCount !== null && (
              <AlertBell count={props.alertCount} critical={props.alertCritical} onOpen={props.onOpenAlerts} />
            )}
            {props.onForgetKey && (
              <button
                type="button"
                title="Forget the API key kept in this browser"
                className="inline-flex min-h-11 items-center gap-1 rounded-md bg-dark-700/50 px-3 text-xs font-medium text-dark-200 transition-colors duration-150 hover:bg-dark-600 hover:text-dark-100"
                onClick={props.onForgetKey}
              >
                <KeyRound className="size-3.5" aria-hidden="true" />
                Forget key
              </button>
            )}
            <CommandButton
              word="start"
              label="Start All"
              title={brokerDown ? BROKER_DOWN_REASON : 'Start recording on all cameras'}
              placement="header"
              disabled={props.commandsDisabled || brokerDown}
              waiting={props.waiting === 'start'}
              onClick={props.onStartAll}
            />
            <CommandButton
              word="stop"
              label="Stop All"
              title="Stop recording on all cameras"
              placement="header"
              disabled={props.commandsDisabled}
              waiting={props.waiting === 'stop'}
              onClick={props.onStopAll}
            />
          </div>
        </div>
        <p className="mt-2 text-xs text-dark-400">
          <b className="font-bold text-dark-100">{cameraCount}</b> {cameraNoun(cameraCount)}
          <span className="text-dark-400"> · </span>
          {brokerDown ? (
            <span title="No report reaches the hub while it has no broker">
              online and recording <b className="font-bold text-warning">unknown</b> (broker down)
            </span>
          ) : (
            <>
              <b className="font-bold text-success">{onlineCount}</b> online
              <span className="text-dark-400"> · </span>
              <b className={`font-bold ${recordingCount > 0 ? 'text-danger-text' : 'text-dark-300'}`}>
                {recordingCount}
              </b>{' '}
              recording
            </>
          )}
        </p>
      </div>
    </header>
  )
})
