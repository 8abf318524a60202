import { Battery, Clock, HardDrive, Video } from 'lucide-react'
import { useEffect, useMemo, useRef, useState } from 'react'
import { errorMessage, getCameraDetail, safeFileName, segment } from '../api'
import {
  batteryLevel,
  formatDuration,
  historyBatteryText,
  historyRemainingText,
  historyTime,
  videoLevel,
} from '../format'
import { coveredSpan, liveSample, seriesPath, SPANS, withLiveSample, type Span } from '../historyChart'
import { batteryTextClass, toneClass, videoTextClass } from '../palette'
import { onCameraStatus } from '../statusFeed'
import type { StatusLog } from '../types'
import { useNow } from '../useNow'
import { DownloadButton } from './DownloadButton'
import { ModalFrame, ModalHeader } from './ModalFrame'
import { Tag } from './Tag'

interface HistoryDialogProps {
  cameraId: string
  cameraName: string
  onClose(): void
}

const smallTag = 'text-[10px] font-medium'

/** The list shows this many of the newest samples; the chart draws them all. */
export const LISTED_ROWS = 200

function HistoryRow({ entry }: { entry: StatusLog }) {
  const online = entry.online === 1
  const recording = entry.recording_state !== 0
  return (
    <li className="flex flex-wrap items-center gap-x-3 gap-y-1 rounded-lg border border-dark-700/50 bg-dark-900/40 px-3 py-2 text-xs">
      <time className="min-w-[130px] font-mono text-dark-300" dateTime={entry.recorded_at}>
        {historyTime(entry.recorded_at)}
      </time>
      <Tag className={`${smallTag} ${online ? toneClass.success : toneClass.danger}`}>
        {online ? 'Online' : 'Offline'}
      </Tag>
      {recording ? (
        <Tag className="text-[10px] font-bold tracking-wider uppercase text-danger-text bg-danger/15">REC</Tag>
      ) : (
        <Tag className={`${smallTag} text-dark-200 bg-dark-600/50`}>IDLE</Tag>
      )}
      <span className="ml-auto flex items-center gap-3">
        <span className="flex items-center gap-1">
          <Battery className="size-3.5 text-dark-500" aria-hidden="true" />
          <span className={`font-mono ${batteryTextClass[batteryLevel(entry.battery_pct)]}`}>
            {historyBatteryText(entry.battery_pct)}
          </span>
        </span>
        {entry.video_remaining_sec != null && (
          <span className={`flex items-center gap-1 font-mono ${videoTextClass[videoLevel(entry.video_remaining_sec)]}`}>
            <HardDrive className="size-3.5 text-dark-500" aria-hidden="true" />
            {historyRemainingText(entry.video_remaining_sec)}
          </span>
        )}
        {/* Always there, also without a mode: the rows' items keep their places. */}
        <span className="flex items-center gap-1 text-dark-300" data-testid="history-mode">
          <Video className="size-3.5 text-dark-500" aria-hidden="true" />
          {entry.mode ?? ''}
        </span>
      </span>
    </li>
  )
}

const PLOT = { width: 600, height: 140 }
const clock = (ms: number) =>
  new Date(ms).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })

/** Battery (0–100 %) and remaining video (0 to its largest value) over the span. */
function HistoryChart({ entries, from, to }: { entries: readonly StatusLog[]; from: number; to: number }) {
  const plot = { ...PLOT, from, to }
  const videoMax = entries.reduce((m, e) => Math.max(m, e.video_remaining_sec ?? 0), 0)
  const battery = seriesPath(entries, (e) => e.battery_pct, 100, plot)
  const video = seriesPath(entries, (e) => e.video_remaining_sec, videoMax, plot)
  const newest = entries.find((e) => e.battery_pct != null || e.video_remaining_sec != null)
  const summary = [
    `Chart of battery and remaining video from ${historyTime(new Date(from).toISOString())} to ${historyTime(new Date(to).toISOString())}`,
    newest?.battery_pct != null ? `battery now ${newest.battery_pct}%` : '',
    newest?.video_remaining_sec != null ? `video now ${formatDuration(newest.video_remaining_sec)} left` : '',
  ]
    .filter(Boolean)
    .join('; ')
  return (
    <figure className="mb-4">
      <div className="flex items-stretch gap-2 text-[10px] font-mono">
        <div className="flex flex-col justify-between text-right text-success" aria-hidden="true">
          <span>100%</span>
          <span>0%</span>
        </div>
        <svg
          viewBox={`0 0 ${PLOT.width} ${PLOT.height}`}
          preserveAspectRatio="none"
          className="h-36 min-w-0 flex-1 rounded-md border border-dark-700 bg-dark-900/60"
          role="img"
          aria-label={summary}
          data-testid="history-chart"
        >
          {[0.25, 0.5, 0.75].map((f) => (
            <line key={f} x1="0" x2={PLOT.width} y1={PLOT.height * f} y2={PLOT.height * f} className="stroke-dark-700" strokeWidth="1" vectorEffect="non-scaling-stroke" />
          ))}
          <path d={video.path} fill="none" className="stroke-accent" strokeWidth="2" vectorEffect="non-scaling-stroke" data-series="video" data-points={video.points} />
          <path d={battery.path} fill="none" className="stroke-success" strokeWidth="2" vectorEffect="non-scaling-stroke" data-series="battery" data-points={battery.points} />
        </svg>
        <div className="flex flex-col justify-between text-accent" aria-hidden="true">
          <span>{formatDuration(videoMax)}</span>
          <span>0</span>
        </div>
      </div>
      <figcaption className="mt-1 flex items-center gap-4 text-[11px] text-dark-300">
        <span aria-hidden="true" className="font-mono">{clock(from)}</span>
        <span className="flex items-center gap-1">
          <span className="inline-block h-0.5 w-4 bg-success" aria-hidden="true" /> Battery
        </span>
        <span className="flex items-center gap-1">
          <span className="inline-block h-0.5 w-4 bg-accent" aria-hidden="true" /> Remaining video
        </span>
        <span aria-hidden="true" className="ml-auto font-mono">{clock(to)}</span>
      </figcaption>
    </figure>
  )
}

/**
 * Where the chart's time axis starts: the oldest sample within the span, so that a few
 * minutes of samples are not squeezed into the last pixels of a 24-hour axis; at least a
 * minute before `to`. The axis labels say which times it covers.
 */
export function chartFrom(entries: readonly StatusLog[], to: number, spanSec: number): number {
  const covered = coveredSpan(entries)
  const spanStart = to - spanSec * 1000
  const from = covered ? Math.max(spanStart, covered.from) : spanStart
  return Math.min(from, to - 60_000)
}

/** "42 samples from 13:01:05 to 13:59:58 (58m 53s)", and whether more were left out. */
export function footerText(entries: readonly StatusLog[], limit: number, span: Span): string {
  const covered = coveredSpan(entries)
  if (!covered) return `No samples in the ${SPANS[span].label.toLowerCase()}`
  const noun = entries.length === 1 ? 'sample' : 'samples'
  const range = `${historyTime(new Date(covered.from).toISOString())} to ${historyTime(new Date(covered.to).toISOString())}`
  const text = `${entries.length} ${noun} from ${range} (${formatDuration((covered.to - covered.from) / 1000)})`
  return entries.length >= limit ? `${text}: the newest ${limit}, older ones left out` : text
}

/**
 * A camera's samples over the chosen span, newest first, as a chart and a list; reports
 * that arrive while it is open are added at the top. Mount it afresh for each camera.
 */
export function HistoryDialog({ cameraId, cameraName, onClose }: HistoryDialogProps) {
  const [span, setSpan] = useState<Span>('hour')
  const [entries, setEntries] = useState<StatusLog[]>([])
  const [loading, setLoading] = useState(true)
  const [error, setError] = useState<string | null>(null)
  const [openedAt, setOpenedAt] = useState(() => Date.now())
  const closeButton = useRef<HTMLButtonElement>(null)
  const name = cameraName || cameraId
  const { seconds, limit } = SPANS[span]
  const now = useNow()

  useEffect(() => {
    let current = true
    const asked = Date.now()
    const since = new Date(asked - seconds * 1000).toISOString()
    setLoading(true)
    setError(null)
    setOpenedAt(asked)
    getCameraDetail(cameraId, { since, limit })
      .then((detail) => {
        if (!current) return
        const rows = Array.isArray(detail?.history) ? detail.history : []
        // A hub that does not know the query answers its default: keep the span honest.
        setEntries(rows.filter((r) => !(Date.parse(r.recorded_at) < asked - seconds * 1000)))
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
  }, [cameraId, seconds, limit])

  // Reports that arrive while the dialog is open, as the hub stores them.
  useEffect(
    () =>
      onCameraStatus((status, ts) => {
        if (status.camera_id !== cameraId) return
        setEntries((rows) => withLiveSample(rows, liveSample(status, ts), limit))
      }),
    [cameraId, limit],
  )

  const to = Math.max(now, openedAt)
  const listed = useMemo(() => entries.slice(0, LISTED_ROWS), [entries])

  return (
    <ModalFrame
      label={`History for ${name}`}
      onClose={onClose}
      initialFocus={closeButton}
      className="flex max-h-[90vh] w-full max-w-2xl flex-col"
      backdropClassName="px-2 sm:px-4"
      backdropTestId="history-backdrop"
    >
      <ModalHeader
        icon={Clock}
        title={`History — ${name}`}
        closeLabel="Close history"
        closeRef={closeButton}
        onClose={onClose}
        className="px-4 py-2 sm:px-5"
      />

      <div className="flex items-center gap-2 border-b border-dark-700 px-4 py-2 sm:px-5" role="group" aria-label="Span">
        {(Object.keys(SPANS) as Span[]).map((key) => (
          <button
            key={key}
            type="button"
            aria-pressed={span === key}
            className={`inline-flex min-h-11 items-center rounded-md px-3 text-xs font-medium transition-colors duration-150 ${
              span === key ? 'bg-accent/15 text-accent' : 'bg-dark-700/50 text-dark-200 hover:bg-dark-600'
            }`}
            onClick={() => setSpan(key)}
          >
            {SPANS[key].label}
          </button>
        ))}
      </div>

      {/* Focusable, so the keyboard can scroll a long list too. */}
      <div className="min-h-0 flex-1 overflow-y-auto px-4 py-4 sm:px-5" tabIndex={0} role="region" aria-label="Chart and samples">
        {loading ? (
          <div className="flex items-center justify-center gap-3 py-10 text-sm text-dark-300">
            <span className="size-5 animate-spin rounded-full border-2 border-dark-500 border-t-accent" aria-hidden="true" />
            Loading history...
          </div>
        ) : error ? (
          <p className="rounded-lg border border-danger/30 bg-danger/10 p-3 text-sm text-danger-text">{error}</p>
        ) : entries.length === 0 ? (
          <p className="py-10 text-center text-sm text-dark-300">No history entries found for this camera.</p>
        ) : (
          <>
            <HistoryChart entries={entries} from={chartFrom(entries, to, seconds)} to={to} />
            <ul className="flex flex-col gap-2" aria-label="Samples, newest first">
              {listed.map((entry) => (
                <HistoryRow key={`${entry.id}-${entry.recorded_at}`} entry={entry} />
              ))}
            </ul>
            {entries.length > listed.length && (
              <p className="mt-2 text-center text-[11px] text-dark-300">
                The list shows the newest {listed.length}; the chart shows all {entries.length}.
              </p>
            )}
          </>
        )}
      </div>

      <div className="flex items-center gap-3 border-t border-dark-700 px-4 py-2 text-[11px] text-dark-300 sm:px-5">
        <span className="flex-1" data-testid="history-footer">
          {loading ? SPANS[span].label : footerText(entries, limit, span)}
        </span>
        <DownloadButton
          path={`/cameras/${segment(cameraId)}/history.csv`}
          fileName={`${safeFileName(cameraId)}-history.csv`}
          onError={setError}
        />
      </div>
    </ModalFrame>
  )
}
