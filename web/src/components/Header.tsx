import { Camera, Play, Square } from 'lucide-react'
import { cameraNoun } from '../format'
import { commandButtonClass, pageColumn } from '../palette'
import type { ConnectionState } from '../types'
import { ConnectionBadge } from './ConnectionBadge'

interface HeaderProps {
  connection: ConnectionState
  cameraCount: number
  onlineCount: number
  recordingCount: number
  commandsDisabled: boolean
  onStartAll(): void
  onStopAll(): void
}

const bulkButton =
  'inline-flex items-center gap-1.5 rounded-md px-2.5 py-1.5 text-xs font-medium transition-colors duration-150 disabled:cursor-not-allowed disabled:opacity-50'

export function Header(props: HeaderProps) {
  const { cameraCount, onlineCount, recordingCount } = props
  return (
    <header className="sticky top-0 z-40 border-b border-dark-700 bg-dark-800/50 backdrop-blur-[4px]">
      <div className={`${pageColumn} py-4`}>
        <div className="flex items-center justify-between gap-3">
          <div className="flex min-w-0 items-center gap-2.5">
            <Camera className="size-6 shrink-0 text-accent" aria-hidden="true" />
            <h1 className="text-lg font-bold tracking-tight text-dark-50">Corvane</h1>
            <span className="hidden rounded-full bg-accent/10 px-2 py-0.5 text-xs font-medium text-accent sm:inline-flex">
              Dashboard
            </span>
          </div>
          <div className="flex shrink-0 items-center gap-2">
            <ConnectionBadge state={props.connection} />
            <button
              type="button"
              className={`${bulkButton} ${commandButtonClass.success}`}
              title="Start recording on all cameras"
              disabled={props.commandsDisabled}
              onClick={props.onStartAll}
            >
              <Play className="size-3.5" fill="currentColor" aria-hidden="true" />
              <span className="hidden sm:inline">Start All</span>
            </button>
            <button
              type="button"
              className={`${bulkButton} ${commandButtonClass.danger}`}
              title="Stop recording on all cameras"
              disabled={props.commandsDisabled}
              onClick={props.onStopAll}
            >
              <Square className="size-3.5" fill="currentColor" aria-hidden="true" />
              <span className="hidden sm:inline">Stop All</span>
            </button>
          </div>
        </div>
        <p className="mt-2 text-xs text-dark-400">
          <b className="font-bold text-dark-100">{cameraCount}</b> {cameraNoun(cameraCount)}
          <span className="text-dark-500"> · </span>
          <b className="font-bold text-success">{onlineCount}</b> online
          <span className="text-dark-500"> · </span>
          <b className={`font-bold ${recordingCount > 0 ? 'text-danger' : 'text-dark-300'}`}>
            {recordingCount}
          </b>{' '}
          recording
        </p>
      </div>
    </header>
  )
}
