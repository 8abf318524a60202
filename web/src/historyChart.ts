import type { CameraStatus, StatusLog } from './types'

/** The spans the history dialog offers, and how many samples it asks for at most. */
export const SPANS = {
  hour: { label: 'Last hour', seconds: 3600, limit: 3600 },
  day: { label: 'Last 24 hours', seconds: 86_400, limit: 10_000 },
} as const
export type Span = keyof typeof SPANS

/** A gap between two samples longer than this breaks the line: nothing was reported. */
export const GAP_MS = 5 * 60_000

/** At most this many points per line; more samples are thinned evenly. */
export const MAX_POINTS = 400

export interface Plot {
  width: number
  height: number
  /** The time axis, in ms. */
  from: number
  to: number
}

export interface Series {
  /** An SVG path ("M x y L x y ... M ..."), one sub-path per stretch without a gap. */
  path: string
  /** How many samples went into it. */
  points: number
}

const round = (n: number) => Math.round(n * 10) / 10

/**
 * The path of one value over time, oldest on the left. `samples` may come in any order;
 * samples without the value, or outside [from, to], are left out. `max` is the value at the
 * top of the plot (values above it are drawn at the top, below 0 at the bottom).
 */
export function seriesPath(
  samples: readonly StatusLog[],
  value: (s: StatusLog) => number | undefined,
  max: number,
  plot: Plot,
): Series {
  const points: { t: number; v: number }[] = []
  for (const s of samples) {
    const t = Date.parse(s.recorded_at)
    const v = value(s)
    if (Number.isNaN(t) || v == null || !Number.isFinite(v) || t < plot.from || t > plot.to) continue
    points.push({ t, v })
  }
  points.sort((a, b) => a.t - b.t)
  const step = Math.max(1, Math.ceil(points.length / MAX_POINTS))
  const span = Math.max(1, plot.to - plot.from)
  const top = max > 0 ? max : 1
  const gapBefore = (i: number) => i > 0 && i < points.length && points[i].t - points[i - 1].t > GAP_MS
  let path = ''
  let broken = true
  points.forEach(({ t, v }, i) => {
    if (gapBefore(i)) broken = true
    // Thinned evenly, but the ends of every stretch stay.
    const keep = i % step === 0 || i === points.length - 1 || gapBefore(i) || gapBefore(i + 1)
    if (!keep) return
    const x = round(((t - plot.from) / span) * plot.width)
    const y = round(plot.height - (Math.min(top, Math.max(0, v)) / top) * plot.height)
    path += `${broken ? 'M' : 'L'}${x} ${y} `
    broken = false
  })
  return { path: path.trim(), points: points.length }
}

/** The time the rows actually cover: oldest and newest sample time (ms), or null for none. */
export function coveredSpan(samples: readonly StatusLog[]): { from: number; to: number } | null {
  let from = Infinity
  let to = -Infinity
  for (const s of samples) {
    const t = Date.parse(s.recorded_at)
    if (Number.isNaN(t)) continue
    from = Math.min(from, t)
    to = Math.max(to, t)
  }
  return from === Infinity ? null : { from, to }
}

let liveId = 0

/**
 * A row for the history from a live camera_status. Its time is the report's own
 * (`last_seen`), else the event's; its id is negative, as the hub has not told it.
 */
export function liveSample(status: CameraStatus, ts: string): StatusLog {
  const at = typeof status.last_seen === 'string' && status.last_seen !== '' ? status.last_seen : ts
  const row: StatusLog = {
    id: --liveId,
    camera_id: status.camera_id,
    recorded_at: at,
    recording_state: status.recording ? 1 : 0,
    online: status.online === false ? 0 : 1,
  }
  if (status.battery_pct != null) row.battery_pct = status.battery_pct
  if (status.video_remaining_sec != null) row.video_remaining_sec = status.video_remaining_sec
  if (status.mode) row.mode = status.mode
  if (status.resolution) row.resolution = status.resolution
  if (status.fps) row.fps = status.fps
  return row
}

/**
 * Puts a live sample in front of the rows (newest first), unless a row of that time is
 * there already, and keeps at most `limit` rows.
 */
export function withLiveSample(rows: readonly StatusLog[], sample: StatusLog, limit: number): StatusLog[] {
  if (rows.some((r) => r.recorded_at === sample.recorded_at)) return rows as StatusLog[]
  return [sample, ...rows].slice(0, limit)
}
