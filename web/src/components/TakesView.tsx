import { ArrowLeft, Clapperboard, LoaderCircle } from 'lucide-react'
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import { errorMessage, getTake, getTakes, takeCsvPath } from '../api'
import { formatLatency } from '../commands'
import { formatDuration, historyTime } from '../format'
import { toneClass } from '../palette'
import { followLink, takePath, takesPath } from '../route'
import type { CameraMap, CameraStore } from '../store'
import { isActive, laterTake, takeSeconds } from '../takes'
import {
  axisTicks,
  coverageText,
  meanCoverage,
  takeSpan,
  timelineRow,
  type Mark,
  type SegmentKind,
  type Span,
  type TimelineRow,
} from '../timeline'
import type { Take, TakeCamera } from '../types'
import { useNow } from '../useNow'
import { DownloadButton } from './DownloadButton'
import { Tag } from './Tag'

/** How many takes the list asks for at a time. */
export const TAKES_PAGE = 20

const stateTag: Record<Take['state'], { text: string; tone: 'success' | 'warning' | 'danger' | null }> = {
  running: { text: 'Running', tone: 'danger' },
  stopping: { text: 'Stopping', tone: 'warning' },
  stopped: { text: 'Stopped', tone: null },
}

function StateTag({ state }: { state: Take['state'] }) {
  const { text, tone } = stateTag[state]
  return <Tag className={`text-[10px] font-medium ${tone ? toneClass[tone] : 'bg-dark-600/50 text-dark-200'}`}>{text}</Tag>
}

const linkButton =
  'inline-flex min-h-11 items-center gap-1.5 rounded-md px-3 text-xs font-medium text-dark-200 transition-colors duration-150 hover:bg-dark-700 hover:text-dark-100'

/**
 * The names of the cameras `ids`, following renames; a status report that changes no name
 * does not draw the timeline again.
 */
function useNames(store: CameraStore, ids: readonly string[]): Map<string, string> {
  const key = useSyncExternalStore(store.subscribe, () => namesKey(store.getState().cameras, ids))
  return useMemo(() => {
    const names = key === '' ? [] : key.split('\u0001')
    return new Map(ids.map((id, i) => [id, names[i] || id]))
    // The key stands for the names.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key])
}

const namesKey = (cameras: CameraMap, ids: readonly string[]) =>
  ids.map((id) => cameras.get(id)?.friendly_name || id).join('\u0001')

/** The takes, newest first, a page at a time; the newest take the page hears of is kept current. */
function TakeList({ latest }: { latest: Take | null }) {
  const [takes, setTakes] = useState<Take[]>([])
  const [loading, setLoading] = useState(true)
  const [error, setError] = useState('')
  const [more, setMore] = useState(false)

  const load = (before?: number) => {
    setLoading(true)
    setError('')
    getTakes({ limit: TAKES_PAGE, before })
      .then((page) => {
        const list = Array.isArray(page) ? page : []
        setTakes((all) => (before === undefined ? list : [...all, ...list.filter((t) => !all.some((a) => a.id === t.id))]))
        setMore(list.length >= TAKES_PAGE)
      })
      .catch((err: unknown) => setError(errorMessage(err) || 'Failed to load the takes'))
      .finally(() => setLoading(false))
  }
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => load(), [])

  useEffect(() => {
    if (!latest) return
    setTakes((all) => {
      const at = all.findIndex((t) => t.id === latest.id)
      if (at >= 0) return all.map((t, i) => (i === at ? laterTake(t, latest) : t))
      return all.length === 0 || latest.id > all[0].id ? [latest, ...all] : all
    })
  }, [latest])

  const now = useNow()
  return (
    <section aria-labelledby="takes-title">
      <h2 id="takes-title" className="mb-3 flex items-center gap-2 text-sm font-semibold text-dark-100">
        <Clapperboard className="size-4 text-accent" aria-hidden="true" />
        Takes
      </h2>
      {error && <p className="mb-3 rounded-lg border border-danger/30 bg-danger/10 p-3 text-sm text-danger-text">{error}</p>}
      {takes.length === 0 && !loading && !error ? (
        <p className="py-10 text-center text-sm text-dark-300">No take yet. Start one from the cameras page.</p>
      ) : (
        <ul className="flex flex-col gap-2" aria-label="Takes, newest first">
          {takes.map((take) => {
            const coverage = meanCoverage(take)
            return (
              <li key={take.id}>
                <a
                  href={takePath(take.id)}
                  onClick={(e) => followLink(e, takePath(take.id))}
                  className="flex min-h-11 flex-wrap items-center gap-x-3 gap-y-1 rounded-lg border border-dark-700/60 bg-dark-800/60 px-3 py-2 text-xs transition-colors duration-150 hover:border-accent/40"
                >
                  <span className="min-w-0 flex-1 basis-40 truncate text-sm font-semibold text-dark-100">{take.name}</span>
                  <StateTag state={take.state} />
                  <time className="font-mono text-dark-300" dateTime={take.started_at}>
                    {historyTime(take.started_at)}
                  </time>
                  <span className="font-mono text-dark-200">{formatDuration(takeSeconds(take, now))}</span>
                  <span className="text-dark-300">
                    {take.cameras.length} {take.cameras.length === 1 ? 'camera' : 'cameras'}
                    {coverage !== null && ` · ${coverageText(coverage)} covered`}
                  </span>
                </a>
              </li>
            )
          })}
        </ul>
      )}
      {loading ? (
        <p className="flex items-center justify-center gap-2 py-6 text-sm text-dark-300">
          <LoaderCircle className="size-4 motion-safe:animate-spin" aria-hidden="true" />
          Loading takes...
        </p>
      ) : (
        more && (
          <div className="mt-3 flex justify-center">
            <button
              type="button"
              className={`${linkButton} bg-dark-700/50`}
              onClick={() => load(takes.at(-1)?.id)}
            >
              Older takes
            </button>
          </div>
        )
      )}
    </section>
  )
}

const segmentClass: Record<SegmentKind, string> = {
  recording: 'bg-success',
  not_recording: 'bg-danger',
  stopped_on_its_own: 'bg-danger',
  offline: 'bg-dark-400',
}

const segmentWords: Record<SegmentKind, string> = {
  recording: 'recording',
  not_recording: 'not recording',
  stopped_on_its_own: 'stopped on its own',
  offline: 'offline',
}

const clock = (ms: number) =>
  new Date(ms).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' })

function markText(mark: Mark, camera: TakeCamera): string {
  const track = mark.word === 'start' ? camera.start : camera.stop
  const latency = track?.latency_ms != null ? ` in ${formatLatency(track.latency_ms)}` : ''
  return `${mark.word} sent at ${clock(mark.at)}, ${mark.state}${latency}`
}

/** What a screen reader says of one row: how much was recorded, each gap and each command. */
function rowSummary(name: string, camera: TakeCamera, row: TimelineRow, span: Span): string {
  const total = (span.to - span.from) / 1000
  const parts = [
    `${name}: recorded ${formatDuration(row.recordedSec)} of ${formatDuration(total)} (${coverageText(camera.coverage)})`,
  ]
  for (const s of row.segments) {
    if (s.kind !== 'recording') parts.push(`${segmentWords[s.kind]} ${clock(s.from)} to ${clock(s.to)}`)
  }
  for (const m of row.marks) parts.push(markText(m, camera))
  return parts.join('; ')
}

function TimelineRowView({ camera, name, span }: { camera: TakeCamera; name: string; span: Span }) {
  const row = timelineRow(camera, span)
  return (
    <li className="grid grid-cols-1 items-center gap-x-3 gap-y-1 sm:grid-cols-[minmax(0,12rem)_minmax(0,1fr)_3rem]">
      <div className="flex min-w-0 items-baseline gap-2 text-xs">
        <span className="truncate font-medium text-dark-100" title={name}>
          {name}
        </span>
        {name !== camera.camera_id && <span className="truncate font-mono text-[11px] text-dark-300">{camera.camera_id}</span>}
        <span className="ml-auto font-mono text-[11px] text-dark-200 sm:hidden">{coverageText(camera.coverage)}</span>
      </div>
      <div
        className="relative h-4 overflow-hidden rounded-sm bg-dark-700"
        role="img"
        aria-label={rowSummary(name, camera, row, span)}
        data-testid="timeline-bar"
      >
        {row.segments.map((s, i) => (
          <span
            key={i}
            className={`absolute inset-y-0 ${segmentClass[s.kind]}`}
            style={{ left: `${s.left}%`, width: `${s.width}%`, minWidth: s.kind === 'recording' ? undefined : '2px' }}
            data-kind={s.kind}
            title={`${segmentWords[s.kind]}: ${clock(s.from)} to ${clock(s.to)}`}
          />
        ))}
        {row.marks.map((m) => (
          <span
            key={m.word}
            className={`absolute inset-y-0 w-0.5 ${m.state === 'confirmed' || m.state === 'sent' ? 'bg-dark-50' : 'bg-warning'}`}
            style={{ left: `min(${m.left}%, calc(100% - 2px))` }}
            data-mark={`${m.word} ${m.state}`}
            title={markText(m, camera)}
          />
        ))}
      </div>
      <span className="hidden text-right font-mono text-[11px] text-dark-200 sm:block">{coverageText(camera.coverage)}</span>
    </li>
  )
}

function Legend() {
  const items: [string, string][] = [
    ['bg-success', 'Recording'],
    ['bg-danger', 'Not recording'],
    ['bg-dark-400', 'Offline'],
    ['bg-dark-50', 'Command sent'],
    ['bg-warning', 'Command not confirmed'],
  ]
  return (
    <ul className="mb-3 flex flex-wrap gap-x-4 gap-y-1 text-[11px] text-dark-300" aria-label="Legend">
      {items.map(([swatch, text]) => (
        <li key={text} className="flex items-center gap-1.5">
          <span className={`inline-block h-3 ${text.startsWith('Command') ? 'w-0.5' : 'w-3 rounded-sm'} ${swatch}`} aria-hidden="true" />
          {text}
        </li>
      ))}
    </ul>
  )
}

/**
 * One take: a row per camera across the take's span (recording green, gaps red, offline
 * grey, a line where each command was sent), its numbers, and the CSV download. A running
 * take follows the take events and grows with the clock.
 */
function TakeTimeline({ id, latest, store }: { id: number; latest: Take | null; store: CameraStore }) {
  const [loaded, setLoaded] = useState<Take | null>(null)
  const [error, setError] = useState('')

  useEffect(() => {
    let current = true
    setLoaded(null)
    setError('')
    getTake(id)
      .then((take) => current && setLoaded(take))
      .catch((err: unknown) => current && setError(errorMessage(err) || 'Failed to load the take'))
    return () => {
      current = false
    }
  }, [id])

  const take = useMemo(() => {
    if (latest?.id !== id) return loaded
    return loaded ? laterTake(loaded, latest) : latest
  }, [loaded, latest, id])
  const ids = useMemo(() => take?.cameras.map((c) => c.camera_id) ?? [], [take])
  const names = useNames(store, ids)
  const now = useNow()
  const span = take ? takeSpan(take, now) : null

  return (
    <section aria-labelledby="take-title">
      <a href={takesPath} className={`${linkButton} -ml-3 mb-2`} onClick={(e) => followLink(e, takesPath)}>
        <ArrowLeft className="size-3.5" aria-hidden="true" />
        All takes
      </a>
      {error && !take ? (
        <p className="rounded-lg border border-danger/30 bg-danger/10 p-3 text-sm text-danger-text">{error}</p>
      ) : !take || !span ? (
        <p className="flex items-center justify-center gap-2 py-10 text-sm text-dark-300">
          <LoaderCircle className="size-4 motion-safe:animate-spin" aria-hidden="true" />
          Loading take...
        </p>
      ) : (
        <>
          <div className="mb-3 flex flex-wrap items-center gap-x-3 gap-y-2">
            <h2 id="take-title" className="min-w-0 truncate text-base font-semibold text-dark-100">
              {take.name}
            </h2>
            <StateTag state={take.state} />
            <span className="font-mono text-xs text-dark-300">
              {historyTime(take.started_at)}
              {take.stopped_at ? ` to ${historyTime(take.stopped_at)}` : ''} · {formatDuration((span.to - span.from) / 1000)}
            </span>
            <DownloadButton
              path={takeCsvPath(take.id)}
              fileName={`take-${take.id}.csv`}
              className="ml-auto text-xs"
              onStart={() => setError('')}
              onError={setError}
            />
          </div>
          {error && <p className="mb-3 rounded-lg border border-danger/30 bg-danger/10 p-3 text-sm text-danger-text">{error}</p>}
          <Legend />
          <div className="rounded-xl border border-dark-600 bg-dark-800/60 p-3 sm:p-4">
            <div
              className="mb-2 hidden grid-cols-[minmax(0,12rem)_minmax(0,1fr)_3rem] gap-x-3 text-[11px] text-dark-300 sm:grid"
              aria-hidden="true"
            >
              <span>Camera</span>
              <span className="relative h-4">
                {axisTicks(span).map((t, i, all) => (
                  <span
                    key={i}
                    className={`absolute font-mono whitespace-nowrap ${i === 0 ? '' : i === all.length - 1 ? '-translate-x-full' : '-translate-x-1/2'}`}
                    style={{ left: `${i * 25}%` }}
                  >
                    {clock(t)}
                  </span>
                ))}
              </span>
              <span className="text-right">Covered</span>
            </div>
            <div className="mb-2 flex justify-between font-mono text-[11px] text-dark-300 sm:hidden" aria-hidden="true">
              <span>{clock(span.from)}</span>
              <span>{clock(span.to)}</span>
            </div>
            {take.cameras.length === 0 ? (
              <p className="py-6 text-center text-sm text-dark-300">This take has no cameras.</p>
            ) : (
              <ul className="flex flex-col gap-2.5 sm:gap-1.5" aria-label="Timeline, one row per camera">
                {take.cameras.map((camera) => (
                  <TimelineRowView
                    key={camera.camera_id}
                    camera={camera}
                    name={names.get(camera.camera_id) ?? camera.camera_id}
                    span={span}
                  />
                ))}
              </ul>
            )}
            {isActive(take) && (
              <p className="mt-3 text-[11px] text-dark-300">The take is running: the rows grow as it goes.</p>
            )}
          </div>
        </>
      )}
    </section>
  )
}

/** The "Takes" view: the list, or one take's timeline. */
export function TakesView({ takeId, latest, store }: { takeId: number | null; latest: Take | null; store: CameraStore }) {
  return takeId === null ? <TakeList latest={latest} /> : <TakeTimeline key={takeId} id={takeId} latest={latest} store={store} />
}
