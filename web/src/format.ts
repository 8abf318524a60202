/** How a battery reading is judged; each level has its own colour. */
export type BatteryLevel = 'good' | 'low' | 'critical' | 'none'
/** The health shown on a card's left edge. */
export type CardHealth = 'good' | 'warning' | 'critical'

type Reading = number | null | undefined

/** "just now", "42s ago", "5m ago", "3h ago", "12d ago"; "unknown" for a non-date or a future time. */
export function formatRelativeTime(text: string | null | undefined, now: number = Date.now()): string {
  const at = typeof text === 'string' && text !== '' ? Date.parse(text) : NaN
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

/** An offline camera is critical whatever its battery; an unknown battery counts as good. */
export function cardHealth(online: boolean, pct: Reading): CardHealth {
  if (!online) return 'critical'
  if (pct == null || pct >= 50) return 'good'
  if (pct >= 15) return 'warning'
  return 'critical'
}

/** The battery value on a card: never below 0%, "N/A" without a reading. */
export function cardBatteryText(pct: Reading): string {
  return pct == null ? 'N/A' : `${Math.max(0, pct)}%`
}

/** Width of the battery bar in percent, held between 0 and 100. */
export function batteryFill(pct: Reading): number {
  return pct == null ? 0 : Math.min(100, Math.max(0, pct))
}

/** "2m 5s left"; "--" when nothing is left or the value is unusable. */
export function remainingVideoText(seconds: Reading): string {
  if (seconds == null || !Number.isFinite(seconds) || seconds <= 0) return '--'
  const whole = Math.floor(seconds)
  return `${Math.floor(whole / 60)}m ${whole % 60}s left`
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

/** A sample's remaining video in whole minutes. Only called when the sample has a value. */
export function historyRemainingText(seconds: number): string {
  return `${Math.floor(seconds / 60)}m left`
}

/** The noun after the camera count: "1 camera", "0 cameras", "3 cameras". */
export function cameraNoun(count: number): string {
  return count === 1 ? 'camera' : 'cameras'
}
