import { describe, expect, it } from 'vitest'
import {
  batteryFill,
  batteryLevel,
  cardBatteryText,
  cardHealth,
  formatRelativeTime,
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
    ['', 'unknown'],
    [null, 'unknown'],
  ])('%s → %s', (text, want) => {
    expect(formatRelativeTime(text, now)).toBe(want)
  })

  it('shows a camera that never reported (the zero time) hundreds of thousands of days ago', () => {
    const text = formatRelativeTime('0001-01-01T00:00:00Z', now)
    expect(text).toMatch(/^\d+d ago$/)
    expect(parseInt(text, 10)).toBeGreaterThan(700_000)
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

  it.each([null, 100, 20, 5])('an offline camera is critical with battery %s', (pct) => {
    expect(cardHealth(false, pct)).toBe('critical')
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

describe('remainingVideoText', () => {
  it.each([
    [125, '2m 5s left'],
    [59, '0m 59s left'],
    [60, '1m 0s left'],
    [7322, '122m 2s left'],
    [0, '--'],
    [-30, '--'],
    [Number.NaN, '--'],
    [Number.POSITIVE_INFINITY, '--'],
  ])('%s seconds → %s', (seconds, want) => {
    expect(remainingVideoText(seconds)).toBe(want)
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
    [3600, '60m left'],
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
