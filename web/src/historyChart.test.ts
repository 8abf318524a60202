import { describe, expect, it } from 'vitest'
import { GAP_MS, MAX_POINTS, coveredSpan, liveSample, seriesPath, withLiveSample } from './historyChart'
import { camera, statusLog } from './test/fixtures'

const T0 = Date.parse('2026-06-06T12:00:00Z')
const at = (ms: number) => new Date(T0 + ms).toISOString()
const plot = { width: 100, height: 50, from: T0, to: T0 + 100_000 }
const battery = (s: { battery_pct?: number }) => s.battery_pct

describe('seriesPath', () => {
  it('draws oldest on the left whatever the order, clamps to the plot and skips missing values', () => {
    const samples = [
      statusLog(3, { recorded_at: at(100_000), battery_pct: 130 }),
      statusLog(2, { recorded_at: at(50_000), battery_pct: undefined }),
      statusLog(1, { recorded_at: at(0), battery_pct: 50 }),
      statusLog(0, { recorded_at: at(25_000), battery_pct: -10 }),
      statusLog(9, { recorded_at: at(-1), battery_pct: 10 }),
      statusLog(8, { recorded_at: 'not a time', battery_pct: 10 }),
    ]
    expect(seriesPath(samples, battery, 100, plot)).toEqual({ path: 'M0 25 L25 50 L100 0', points: 3 })
  })

  it('breaks the line where nothing was reported for longer than the gap', () => {
    const wide = { ...plot, to: T0 + 4 * GAP_MS }
    const samples = [0, 1000, GAP_MS + 2000, GAP_MS + 3000].map((t, i) => statusLog(i, { recorded_at: at(t), battery_pct: 100 }))
    const { path } = seriesPath(samples, battery, 100, wide)
    expect(path.match(/M/g)).toHaveLength(2)
    expect(path.match(/L/g)).toHaveLength(2)
  })

  it('thins a long series evenly but counts every sample', () => {
    const n = MAX_POINTS * 5
    const samples = Array.from({ length: n }, (_, i) => statusLog(i, { recorded_at: at(i * 10), battery_pct: i % 100 }))
    const { path, points } = seriesPath(samples, battery, 100, { ...plot, to: T0 + n * 10 })
    expect(points).toBe(n)
    const drawn = path.split(/[ML]/).filter((p) => p.trim() !== '').length
    expect(drawn).toBeLessThanOrEqual(MAX_POINTS + 1)
    expect(drawn).toBeGreaterThan(MAX_POINTS / 2)
  })
})

describe('live samples', () => {
  it('takes the report time, carries the readings, and is not added twice', () => {
    const sample = liveSample(camera('cam-01', { last_seen: at(5000), battery_pct: 42, recording: true, video_remaining_sec: 0 }), at(6000))
    expect(sample).toMatchObject({ camera_id: 'cam-01', recorded_at: at(5000), battery_pct: 42, recording_state: 1, video_remaining_sec: 0, online: 1 })
    expect(sample.id).toBeLessThan(0)
    expect(liveSample(camera('cam-01', { last_seen: '' }), at(6000)).recorded_at).toBe(at(6000))

    const rows = [statusLog(1, { recorded_at: at(0) })]
    const once = withLiveSample(rows, sample, 10)
    expect(once.map((r) => r.recorded_at)).toEqual([at(5000), at(0)])
    expect(withLiveSample(once, { ...sample }, 10)).toBe(once)
    expect(withLiveSample(once, liveSample(camera('cam-01', { last_seen: at(7000) }), ''), 2)).toHaveLength(2)
  })

  it('covers the time from the oldest to the newest sample', () => {
    expect(coveredSpan([statusLog(1, { recorded_at: at(9000) }), statusLog(2, { recorded_at: at(1000) })])).toEqual({ from: T0 + 1000, to: T0 + 9000 })
    expect(coveredSpan([])).toBeNull()
  })
})
