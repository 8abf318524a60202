/** How a battery reading is judged; each level has its own colour. */
export type BatteryLevel = 'good' | 'low' | 'critical' | 'none'
/** The health shown on a card's left edge; an offline camera has an edge of its own. */
export type CardHealth = 'good' | 'warning' | 'critical' | 'offline'
/** How much video the card's storage still holds, judged like the battery. */
export type VideoLevel = 'good' | 'low' | 'critical' | 'none'

type Reading = number | null | undefined

/**
 * Times before this are no report at all: the hub lists a camera that never reported with
 * the zero time (year 1), which would read "739965d ago".
 */
const EARLIEST_REPORT = Date.UTC(2000, 0, 1)

/** Whether a last-seen time says the camera never reported (no time, or the zero time). */
export function neverSeen(text: string | null | undefined): boolean {
  if (typeof text !== 'string' || text === '') return true
  const at = Date.parse(text)
  return !Number.isNaN(at) && at < EARLIEST_REPORT
}

/**
 * "just now", "42s ago", "5m ago", "3h ago", "12d ago"; "never seen" without a report;
 * "unknown" for a non-date or a future time.
 */
export function formatRelativeTime(text: string | null | undefined, now: number = Date.now()): string {
  if (neverSeen(text)) return 'never seen'
  const at = Date.parse(text as string)
  if (Number.isNaN(at) || at > now) return 'unknown'
  const s = Math.floor((now - at) / 1000)
  const m = Math.floor(s / 60)
  const h = Math.floor(m / 60)
  const d = Math.floor(h / 24)
  if (s < 10) return 'just now'
  if (s < 60) return `${s}s ago`
  if (m < 60) return `${m}m ago`
  if (h < 24) return `${h}h ago`
  return `${d}d ago`
}

export function batteryLevel(pct: Reading): BatteryLevel {
  if (pct == null) return 'none'
  if (pct >= 50) return 'good'
  if (pct >= 15) return 'low'
  return 'critical'
}

/** Remaining video below these many seconds is low, and critical (0 included). */
export const VIDEO_LOW_SEC = 30 * 60
export const VIDEO_CRITICAL_SEC = 5 * 60

export function videoLevel(seconds: Reading): VideoLevel {
  if (seconds == null || !Number.isFinite(seconds)) return 'none'
  if (seconds < VIDEO_CRITICAL_SEC) return 'critical'
  if (seconds < VIDEO_LOW_SEC) return 'low'
  return 'good'
}

const worse: Record<BatteryLevel | VideoLevel, number> = { none: 0, good: 0, low: 1, critical: 2 }
const healthOf: CardHealth[] = ['good', 'warning', 'critical']

/**
 * An offline camera has its own edge whatever its readings; otherwise the worse of battery
 * and remaining video. Unknown readings count as good.
 */
export function cardHealth(online: boolean, pct: Reading, videoSec?: Reading): CardHealth {
  if (!online) return 'offline'
  return healthOf[Math.max(worse[batteryLevel(pct)], worse[videoLevel(videoSec)])]
}

/**
 * Where a camera goes in "problems first": offline, then low battery, then low storage,
 * each critical before low; cameras without a problem last.
 */
export function problemRank(camera: { online: boolean; battery_pct: Reading; video_remaining_sec: Reading }): number {
  if (camera.online !== true) return 0
  const battery = batteryLevel(camera.battery_pct)
  const video = videoLevel(camera.video_remaining_sec)
  if (battery === 'critical') return 1
  if (video === 'critical') return 2
  if (battery === 'low') return 3
  if (video === 'low') return 4
  return 5
}

/** The battery value on a card: never below 0%, "N/A" without a reading. */
export function cardBatteryText(pct: Reading): string {
  return pct == null ? 'N/A' : `${Math.max(0, pct)}%`
}

/** Width of the battery bar in percent, held between 0 and 100. */
export function batteryFill(pct: Reading): number {
  return pct == null ? 0 : Math.min(100, Math.max(0, pct))
}

/** "42s", "5m 3s", "2h 23m", "3d 4h": the two largest units; "0s" for nothing or less. */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  const m = Math.floor(s / 60)
  const h = Math.floor(m / 60)
  const d = Math.floor(h / 24)
  if (s < 60) return `${s}s`
  if (m < 60) return `${m}m ${s % 60}s`
  if (h < 24) return `${h}h ${m % 60}m`
  return `${d}d ${h % 24}h`
}

/** "2h 23m left", "0s left" when nothing is left; "--" when the value is unknown or unusable. */
export function remainingVideoText(seconds: Reading): string {
  if (seconds == null || !Number.isFinite(seconds)) return '--'
  return `${formatDuration(seconds)} left`
}

/** A sample time in the browser's locale ("Jun 6, 02:23:45 PM" or similar); the raw text if it is not a date. */
export function historyTime(text: string): string {
  const at = Date.parse(text)
  if (Number.isNaN(at)) return text
  return new Date(at).toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  })
}

/** A sample's battery value as reported, without clamping. */
export function historyBatteryText(pct: Reading): string {
  return pct == null ? 'N/A' : `${pct}%`
}

/** A sample's remaining video in whole minutes ("2h 23m left"). Only called when the sample has a value. */
export function historyRemainingText(seconds: number): string {
  return seconds < 60 ? '0m left' : `${formatDuration(Math.floor(seconds / 60) * 60).replace(/ 0s$/, '')} left`
}

/** The noun after the camera count: "1 camera", "0 cameras", "3 cameras". */
export function cameraNoun(count: number): string {
  return count === 1 ? 'camera' : 'cameras'
}

/** A running clock: "0:07", "12:04", "1:02:03". */
export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  const h = Math.floor(s / 3600)
  const mm = Math.floor((s % 3600) / 60)
  const ss = String(s % 60).padStart(2, '0')
  return h > 0 ? `${h}:${String(mm).padStart(2, '0')}:${ss}` : `${mm}:${ss}`
}
