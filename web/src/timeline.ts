import type { CommandProgress, CommandWord, GapKind, Take, TakeCamera } from './types'

/** The time a take's timeline covers, in ms: its start to its stop, or to now while it runs. */
export interface Span {
  from: number
  to: number
}

export function takeSpan(take: Pick<Take, 'started_at' | 'stopped_at'>, now: number): Span {
  const from = Date.parse(take.started_at)
  const stopped = take.stopped_at ? Date.parse(take.stopped_at) : NaN
  const to = Number.isNaN(stopped) ? now : stopped
  if (Number.isNaN(from)) return { from: to - 1000, to }
  // At least a second, so that a take that has just started has a width.
  return { from, to: Math.max(to, from + 1000) }
}

export type SegmentKind = 'recording' | GapKind

/** A stretch of one camera's row; `left` and `width` in percent of the span. */
export interface Segment {
  kind: SegmentKind
  from: number
  to: number
  left: number
  width: number
}

/** Where a command was sent, in percent of the span. */
export interface Mark {
  word: CommandWord
  state: CommandProgress
  at: number
  left: number
}

export interface TimelineRow {
  id: string
  /** Recording periods first, then the gaps, which are drawn over them. */
  segments: Segment[]
  marks: Mark[]
  /** Seconds recorded within the span. */
  recordedSec: number
}

const percent = (ms: number, span: Span) => Math.round(((ms - span.from) / (span.to - span.from)) * 10_000) / 100

/** A stretch from `start` to `end` (an open end runs to the span's end), cut to the span; null if nothing is left. */
function segment(kind: SegmentKind, start: string, end: string | null, span: Span): Segment | null {
  const a = Date.parse(start)
  const b = end === null ? span.to : Date.parse(end)
  if (Number.isNaN(a) || Number.isNaN(b)) return null
  const from = Math.max(a, span.from)
  const to = Math.min(b, span.to)
  if (to <= from) return null
  const left = percent(from, span)
  return { kind, from, to, left, width: Math.round((percent(to, span) - left) * 100) / 100 }
}

/** One camera's row of the take's timeline. */
export function timelineRow(camera: TakeCamera, span: Span): TimelineRow {
  const recording = camera.periods
    .map((p) => segment('recording', p.started_at, p.stopped_at, span))
    .filter((s): s is Segment => s !== null)
  const gaps = camera.gaps
    .map((g) => segment(g.kind, g.from, g.to, span))
    .filter((s): s is Segment => s !== null)
  const marks: Mark[] = []
  for (const [word, track] of [
    ['start', camera.start],
    ['stop', camera.stop],
  ] as const) {
    const at = track ? Date.parse(track.sent_at) : NaN
    if (!track || Number.isNaN(at)) continue
    const clamped = Math.min(Math.max(at, span.from), span.to)
    marks.push({ word, state: track.state, at, left: percent(clamped, span) })
  }
  const recordedSec = recording.reduce((sum, s) => sum + (s.to - s.from), 0) / 1000
  return { id: camera.camera_id, segments: [...recording, ...gaps], marks, recordedSec }
}

/** Ticks of the time axis at the span's quarters, in ms. */
export function axisTicks(span: Span): number[] {
  return [0, 0.25, 0.5, 0.75, 1].map((f) => Math.round(span.from + f * (span.to - span.from)))
}

/** The mean coverage of the take's cameras (0..1), or null for a take without cameras. */
export function meanCoverage(take: Pick<Take, 'cameras'>): number | null {
  const values = take.cameras.map((c) => c.coverage).filter((v) => typeof v === 'number' && Number.isFinite(v))
  if (values.length === 0) return null
  return values.reduce((a, b) => a + b, 0) / values.length
}

/** "97%": a coverage in whole percent, rounded down, so that 100% means nothing is missing. */
export const coverageText = (coverage: number) => `${Math.min(100, Math.max(0, Math.floor(coverage * 100)))}%`
