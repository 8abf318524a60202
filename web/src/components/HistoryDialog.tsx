import { Battery, Clock, Download, Radio, Video, X } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { errorMessage, getCameraDetail } from '../api'
import { currentKey, keyHeaders } from '../auth'
import { batteryLevel, historyBatteryText, historyRemainingText, historyTime } from '../format'
import { batteryTextClass, toneClass } from '../palette'
import type { StatusLog } from '../types'
import { Tag } from './Tag'

interface HistoryDialogProps {
  cameraId: string
  cameraName: string
  onClose(): void
}

const smallTag = 'text-[10px] font-medium'

function HistoryRow({ entry }: { entry: StatusLog }) {
  const online = entry.online === 1
  const recording = entry.recording_state !== 0
  return (
    <li className="flex flex-wrap items-center gap-x-3 gap-y-1 rounded-lg border border-dark-700/50 bg-dark-900/40 px-3 py-2 text-xs">
      <time className="min-w-[130px] font-mono text-dark-400" dateTime={entry.recorded_at}>
        {historyTime(entry.recorded_at)}
      </time>
      <Tag className={`${smallTag} ${online ? toneClass.success : toneClass.danger}`}>
        {online ? 'Online' : 'Offline'}
      </Tag>
      {recording ? (
        <Tag className="text-[10px] font-bold tracking-wider uppercase text-danger bg-danger/15">
          REC
        </Tag>
      ) : (
        <Tag className={`${smallTag} text-dark-500 bg-dark-600/50`}>IDLE</Tag>
      )}
      <span className="ml-auto flex items-center gap-3">
        <span className="flex items-center gap-1">
          <Battery className="size-3.5 text-dark-500" aria-hidden="true" />
          <span className={`font-mono ${batteryTextClass[batteryLevel(entry.battery_pct)]}`}>
            {historyBatteryText(entry.battery_pct)}
          </span>
        </span>
        {entry.video_remaining_sec != null && (
          <span className="flex items-center gap-1 font-mono text-dark-400">
            <Radio className="size-3.5 text-dark-500" aria-hidden="true" />
            {historyRemainingText(entry.video_remaining_sec)}
          </span>
        )}
        {entry.mode != null && entry.mode !== '' && (
          <span className="flex items-center gap-1 text-dark-400">
            <Video className="size-3.5 text-dark-500" aria-hidden="true" />
            {entry.mode}
          </span>
        )}
      </span>
    </li>
  )
}

/**
 * Saves the camera's whole stored history as "<id>-history.csv". Fetched (with the kept API
 * key, which a plain link could not send) and handed to the browser as a file.
 */
async function downloadHistory(cameraId: string): Promise<void> {
  const response = await fetch(`/api/v1/cameras/${cameraId}/history.csv`, {
    headers: keyHeaders(currentKey()),
  })
  if (!response.ok) throw new Error(`Download failed: ${response.status} ${response.statusText}`.trim())
  const url = URL.createObjectURL(await response.blob())
  const link = document.createElement('a')
  link.href = url
  link.download = `${cameraId.replace(/[^A-Za-z0-9._-]/g, '_')}-history.csv`
  document.body.appendChild(link)
  link.click()
  link.remove()
  URL.revokeObjectURL(url)
}

/** A camera's samples of the last 24 hours, newest first. Mount it afresh for each camera. */
export function HistoryDialog({ cameraId, cameraName, onClose }: HistoryDialogProps) {
  const [entries, setEntries] = useState<StatusLog[]>([])
  const [loading, setLoading] = useState(true)
  const [error, setError] = useState<string | null>(null)
  const [downloading, setDownloading] = useState(false)
  const closeButton = useRef<HTMLButtonElement>(null)
  const name = cameraName || cameraId

  useEffect(() => {
    let current = true
    setLoading(true)
    setError(null)
    getCameraDetail(cameraId)
      .then((detail) => {
        if (current) setEntries(Array.isArray(detail?.history) ? detail.history : [])
      })
      .catch((err: unknown) => {
        if (current) setError(errorMessage(err) || 'Failed to load history')
      })
      .finally(() => {
        if (current) setLoading(false)
      })
    return () => {
      current = false
    }
  }, [cameraId])

  useEffect(() => {
    closeButton.current?.focus()
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [onClose])

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 px-4 backdrop-blur-[4px]"
      data-testid="history-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose()
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={`History for ${name}`}
        className="flex max-h-[85vh] w-full max-w-2xl flex-col rounded-xl border border-dark-600 bg-dark-800 shadow-dialog"
      >
        <div className="flex items-center gap-2 border-b border-dark-700 px-5 py-4">
          <Clock className="size-4 shrink-0 text-accent" aria-hidden="true" />
          <h2 className="min-w-0 flex-1 truncate text-sm font-semibold text-dark-100">
            History — {name}
          </h2>
          <button
            ref={closeButton}
            type="button"
            aria-label="Close history"
            className="rounded-md p-1 text-dark-400 transition-colors duration-150 hover:bg-dark-700 hover:text-dark-100"
            onClick={onClose}
          >
            <X className="size-4" aria-hidden="true" />
          </button>
        </div>

        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
          {loading ? (
            <div className="flex items-center justify-center gap-3 py-10 text-sm text-dark-400">
              <span
                className="size-5 animate-spin rounded-full border-2 border-dark-500 border-t-accent"
                aria-hidden="true"
              />
              Loading history...
            </div>
          ) : error ? (
            <p className="rounded-lg border border-danger/30 bg-danger/10 p-3 text-sm text-danger">
              {error}
            </p>
          ) : entries.length === 0 ? (
            <p className="py-10 text-center text-sm text-dark-400">
              No history entries found for this camera.
            </p>
          ) : (
            <ul className="flex flex-col gap-2">
              {entries.map((entry, index) => (
                <HistoryRow key={`${entry.id}-${index}`} entry={entry} />
              ))}
            </ul>
          )}
        </div>

        <div className="flex items-center gap-3 border-t border-dark-700 px-5 py-3 text-[11px] text-dark-500">
          <span className="flex-1">{entries.length} entries (last 24 hours)</span>
          <button
            type="button"
            className="flex items-center gap-1.5 rounded-md border border-dark-600 px-2.5 py-1 text-dark-300 transition-colors duration-150 hover:bg-dark-700 hover:text-dark-100 disabled:opacity-50"
            disabled={downloading}
            onClick={() => {
              setDownloading(true)
              downloadHistory(cameraId)
                .catch((err: unknown) => setError(errorMessage(err) || 'Download failed'))
                .finally(() => setDownloading(false))
            }}
          >
            <Download className="size-3.5" aria-hidden="true" />
            Download CSV
          </button>
        </div>
      </div>
    </div>
  )
}
