import { describe, expect, it } from 'vitest'
import {
  batteryFill,
  batteryLevel,
  cardBatteryText,
  cardHealth,
  formatDuration,
  formatRelativeTime,
  problemRank,
  videoLevel,
  historyBatteryText,
  historyRemainingText,
  historyTime,
  remainingVideoText,
} from './format'

describe('formatRelativeTime', () => {
  const now = Date.parse('2026-06-06T12:00:00Z')
  const ago = (ms: number) => new Date(now - ms).toISOString()

  it.each([
    [ago(0), 'just now'],
    [ago(9_999), 'just now'],
    [ago(10_000), '10s ago'],
    [ago(59_999), '59s ago'],
    [ago(60_000), '1m ago'],
    [ago(3_599_000), '59m ago'],
    [ago(3_600_000), '1h ago'],
    [ago(86_399_000), '23h ago'],
    [ago(86_400_000), '1d ago'],
    [ago(10 * 86_400_000 + 5), '10d ago'],
    // A time in another zone is the same instant.
    ['2026-06-06T13:59:00+02:00', '1m ago'],
    ['2026-06-06T12:00:01Z', 'unknown'],
    ['yesterday', 'unknown'],
    // No report at all: no time, or the zero time the hub lists for such a camera.
    ['', 'never seen'],
    [null, 'never seen'],
    ['0001-01-01T00:00:00Z', 'never seen'],
    ['1970-01-01T00:00:00Z', 'never seen'],
  ])('%s → %s', (text, want) => {
    expect(formatRelativeTime(text, now)).toBe(want)
  })

})

describe('battery level and card health', () => {
  it.each([
    [null, 'none', 'good'],
    [100, 'good', 'good'],
    [50, 'good', 'good'],
    [49, 'low', 'warning'],
    [15, 'low', 'warning'],
    [14, 'critical', 'critical'],
    [0, 'critical', 'critical'],
    [-5, 'critical', 'critical'],
    [130, 'good', 'good'],
  ])('battery %s: level %s, online edge %s', (pct, level, health) => {
    expect(batteryLevel(pct)).toBe(level)
    expect(cardHealth(true, pct)).toBe(health)
  })

  it.each([null, 100, 20, 5])('an offline camera has the offline edge with battery %s', (pct) => {
    expect(cardHealth(false, pct, 0)).toBe('offline')
  })

  it.each([
    [90, null, 'good'],
    [90, 1800, 'good'],
    [90, 1799, 'warning'],
    [90, 299, 'critical'],
    [90, 0, 'critical'],
    [30, 299, 'critical'],
    [10, 3600, 'critical'],
    [30, 3600, 'warning'],
  ])('battery %s and %s s of video: edge %s (the worse of both)', (pct, video, health) => {
    expect(cardHealth(true, pct, video)).toBe(health)
  })
})

describe('card battery', () => {
  it.each([
    [null, 'N/A', 0],
    [-5, '0%', 0],
    [0, '0%', 0],
    [85, '85%', 85],
    [100, '100%', 100],
    [130, '130%', 100],
  ])('%s shows %s with a %s%% bar', (pct, text, fill) => {
    expect(cardBatteryText(pct)).toBe(text)
    expect(batteryFill(pct)).toBe(fill)
  })
})

describe('durations and remaining video', () => {
  it.each([
    [0, '0s'],
    [-5, '0s'],
    [59.9, '59s'],
    [60, '1m 0s'],
    [125, '2m 5s'],
    [3599, '59m 59s'],
    [3600, '1h 0m'],
    [8580, '2h 23m'],
    [86_399, '23h 59m'],
    [86_400 + 4 * 3600 + 59, '1d 4h'],
  ])('%s s → %s', (seconds, want) => {
    expect(formatDuration(seconds)).toBe(want)
  })

  // 0 is a reading (nothing left, critical); only a missing or unusable value is unknown.
  it.each([
    [125, '2m 5s left', 'critical'],
    [8580, '2h 23m left', 'good'],
    [0, '0s left', 'critical'],
    [-30, '0s left', 'critical'],
    [299, '4m 59s left', 'critical'],
    [300, '5m 0s left', 'low'],
    [1799, '29m 59s left', 'low'],
    [1800, '30m 0s left', 'good'],
    [null, '--', 'none'],
    [undefined, '--', 'none'],
    [Number.NaN, '--', 'none'],
    [Number.POSITIVE_INFINITY, '--', 'none'],
  ])('%s seconds → %s, %s', (seconds, want, level) => {
    expect(remainingVideoText(seconds)).toBe(want)
    expect(videoLevel(seconds)).toBe(level)
  })
})

describe('problemRank', () => {
  const cam = (online: boolean, battery_pct: number | null, video_remaining_sec: number | null) => ({
    online,
    battery_pct,
    video_remaining_sec,
  })
  it('puts offline first, then battery, then storage, critical before low', () => {
    const ranked = [
      cam(true, 90, 3600),
      cam(true, 30, 3600),
      cam(true, 90, 600),
      cam(true, 90, 0),
      cam(true, 5, 3600),
      cam(false, 90, 3600),
      cam(true, null, null),
    ].map(problemRank)
    expect(ranked).toEqual([5, 3, 4, 2, 1, 0, 5])
  })
})

describe('history values', () => {
  it.each([
    [undefined, 'N/A'],
    [0, '0%'],
    [-5, '-5%'],
    [130, '130%'],
  ])('battery %s → %s (no clamping)', (pct, want) => {
    expect(historyBatteryText(pct)).toBe(want)
  })

  it.each([
    [0, '0m left'],
    [59, '0m left'],
    [125, '2m left'],
    [3600, '1h 0m left'],
    [8590, '2h 23m left'],
  ])('remaining video %s → %s', (seconds, want) => {
    expect(historyRemainingText(seconds)).toBe(want)
  })

  it('renders a sample time with month, day and seconds, and keeps a non-date as it is', () => {
    const shown = historyTime('2026-06-06T12:23:45Z')
    expect(shown).not.toBe('2026-06-06T12:23:45Z')
    expect(shown).toMatch(/\d{2}:\d{2}:\d{2}/)
    expect(historyTime('garbage')).toBe('garbage')
  })
})
