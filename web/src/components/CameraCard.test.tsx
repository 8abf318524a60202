import { act, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { camera } from '../test/fixtures'
import type { CameraStatus } from '../types'
import { CameraCard } from './CameraCard'

const NOW = new Date('2026-06-06T12:00:00Z')

function renderCard(
  fields: Partial<CameraStatus> = {},
  disabled = false,
  page: { stale?: boolean; brokerDown?: boolean; waiting?: boolean } = {},
) {
  const handlers = { onCommand: vi.fn(), onViewHistory: vi.fn() }
  const cam = camera('cam-01', { friendly_name: 'Front Door', ...fields })
  render(<CameraCard camera={cam} disabled={disabled} {...page} {...handlers} />)
  const onStart = () => handlers.onCommand.mock.calls.filter(([action]) => action === 'start')
  const onStop = () => handlers.onCommand.mock.calls.filter(([action]) => action === 'stop')
  return { ...handlers, onStart, onStop, card: screen.getByRole('article', { name: 'Front Door' }) }
}

const batteryBar = () => screen.getByRole('progressbar')
const fillWidth = () => (batteryBar().firstElementChild as HTMLElement).style.width

describe('CameraCard', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(NOW)
  })
  afterEach(() => vi.useRealTimers())

  it('shows an online idle camera with its details and a usable Record button', async () => {
    const { card, onStart, onViewHistory } = renderCard({
      battery_pct: 85,
      resolution: '4K',
      fps: 60,
      mode: 'timelapse',
      last_seen: '2026-06-06T11:55:00Z',
      video_remaining_sec: 7325,
    })

    expect(screen.getByRole('heading', { name: 'Front Door' })).toHaveAttribute('title', 'Front Door')
    expect(screen.getByLabelText('Camera online')).toHaveTextContent('Online')
    expect(screen.getByText('cam-01')).toBeInTheDocument()
    expect(screen.getByText('4K · 60 FPS')).toBeInTheDocument()
    expect(screen.getByText('IDLE')).toBeInTheDocument()
    expect(screen.queryByLabelText('Recording in progress')).not.toBeInTheDocument()
    expect(screen.getByText('timelapse')).toBeInTheDocument()
    expect(screen.getByText('85%')).toHaveClass('text-success')
    expect(batteryBar()).toHaveAccessibleName('Battery 85%')
    expect(batteryBar()).toHaveAttribute('aria-valuenow', '85')
    expect(screen.getByText('Reporting')).toBeInTheDocument()
    expect(screen.queryByText('Live')).not.toBeInTheDocument()
    expect(screen.getByText('5m ago')).toBeInTheDocument()
    expect(screen.getByText('2h 2m left')).toHaveClass('text-success')
    expect(card).toHaveClass('border-l-success')
    expect(card).not.toHaveClass('border-dashed')

    await userEvent.click(screen.getByRole('button', { name: 'Record Front Door' }))
    await userEvent.click(screen.getByRole('button', { name: 'History Front Door' }))
    expect(onStart()).toEqual([['start', 'cam-01']])
    expect(onViewHistory).toHaveBeenCalledWith('cam-01')
  })

  it('gives an offline camera a dashed outline and the grey offline edge, and blocks Record while keeping its last values', () => {
    const { card } = renderCard({ online: false, battery_pct: 90, mode: 'video', last_seen: '2026-06-06T10:00:00Z' })

    expect(screen.getByLabelText('Camera offline')).toHaveTextContent('Offline')
    expect(card).toHaveClass('border-dashed', 'border-l-dark-400')
    expect(card).not.toHaveClass('border-l-danger')
    expect(screen.getByRole('button', { name: 'Record Front Door' })).toBeDisabled()
    expect(screen.getByRole('button', { name: 'History Front Door' })).toBeEnabled()
    expect(screen.queryByText('Reporting')).not.toBeInTheDocument()
    expect(screen.getByText('90%')).toBeInTheDocument()
    expect(screen.getByText('video')).toBeInTheDocument()
    expect(screen.getByText('2h ago')).toBeInTheDocument()
  })

  it('shows recording with a pulsing dot and a Stop button that works even when offline', async () => {
    const { onStop } = renderCard({ recording: true, online: false })

    expect(screen.getByLabelText('Recording in progress')).toBeInTheDocument()
    expect(screen.getByText('REC')).toBeInTheDocument()
    expect(screen.queryByText('IDLE')).not.toBeInTheDocument()
    expect(screen.queryByRole('button', { name: /^Record / })).not.toBeInTheDocument()

    await userEvent.click(screen.getByRole('button', { name: 'Stop Front Door' }))
    expect(onStop()).toEqual([['stop', 'cam-01']])
  })

  it.each([
    { recording: false, name: 'Record Front Door' },
    { recording: true, name: 'Stop Front Door' },
  ])('disables the command button while a command runs (recording $recording)', ({ recording, name }) => {
    renderCard({ recording }, true)
    expect(screen.getByRole('button', { name })).toBeDisabled()
    expect(screen.getByRole('button', { name: 'History Front Door' })).toBeEnabled()
  })

  it.each([
    { battery: -5, text: '0%', colour: 'text-danger-text', bar: 'bg-danger', width: '0%', label: 'Battery -5%' },
    { battery: 14, text: '14%', colour: 'text-danger-text', bar: 'bg-danger', width: '14%', label: 'Battery 14%' },
    { battery: 15, text: '15%', colour: 'text-warning', bar: 'bg-warning', width: '15%', label: 'Battery 15%' },
    { battery: 49, text: '49%', colour: 'text-warning', bar: 'bg-warning', width: '49%', label: 'Battery 49%' },
    { battery: 50, text: '50%', colour: 'text-success', bar: 'bg-success', width: '50%', label: 'Battery 50%' },
    { battery: 130, text: '130%', colour: 'text-success', bar: 'bg-success', width: '100%', label: 'Battery 130%' },
    { battery: null, text: 'N/A', colour: 'text-dark-300', bar: 'bg-dark-600', width: '0%', label: 'Battery unknown' },
  ])('battery $battery shows $text in $colour with a $width bar', ({ battery, text, colour, bar, width, label }) => {
    renderCard({ battery_pct: battery })
    expect(screen.getByText(text)).toHaveClass(colour)
    expect(batteryBar().firstElementChild).toHaveClass(bar)
    expect(fillWidth()).toBe(width)
    expect(batteryBar()).toHaveAccessibleName(label)
  })

  it.each([
    { battery: 50, edge: 'border-l-success' },
    { battery: 49, edge: 'border-l-warning' },
    { battery: 15, edge: 'border-l-warning' },
    { battery: 14, edge: 'border-l-danger' },
    { battery: null, edge: 'border-l-success' },
  ])('an online card with battery $battery has edge $edge', ({ battery, edge }) => {
    expect(renderCard({ battery_pct: battery }).card).toHaveClass(edge)
  })

  // Remaining video is judged like the battery: 0 is a reading (critical), unknown is not.
  it.each([
    { seconds: 0, shown: '0s left', colour: 'text-danger-text', edge: 'border-l-danger' },
    { seconds: 59, shown: '59s left', colour: 'text-danger-text', edge: 'border-l-danger' },
    { seconds: 299, shown: '4m 59s left', colour: 'text-danger-text', edge: 'border-l-danger' },
    { seconds: 300, shown: '5m 0s left', colour: 'text-warning', edge: 'border-l-warning' },
    { seconds: 1800, shown: '30m 0s left', colour: 'text-success', edge: 'border-l-success' },
    { seconds: 8580, shown: '2h 23m left', colour: 'text-success', edge: 'border-l-success' },
  ])('remaining video $seconds shows $shown in $colour, edge $edge', ({ seconds, shown, colour, edge }) => {
    const { card } = renderCard({ video_remaining_sec: seconds, battery_pct: 90 })
    expect(within(card).getByText(shown)).toHaveClass('font-mono', colour)
    expect(card).toHaveClass(edge)
  })

  it('hides the remaining video without a reading', () => {
    renderCard({ video_remaining_sec: null })
    expect(screen.queryByText(/left$|^--$/)).not.toBeInTheDocument()
  })

  it.each([
    { fields: { last_seen: '0001-01-01T00:00:00Z', resolution: '', fps: 0 }, settings: 'Never seen', seen: 'never seen' },
    { fields: { last_seen: '', resolution: '', fps: 0 }, settings: 'Never seen', seen: 'never seen' },
    { fields: { resolution: '', fps: 0 }, settings: 'No status yet', seen: 'just now' },
    { fields: { resolution: '', fps: 25 }, settings: '25 FPS', seen: 'just now' },
    { fields: { resolution: '4K', fps: 0 }, settings: '4K', seen: 'just now' },
  ])('says $settings / $seen for $fields', ({ fields, settings, seen }) => {
    const { card } = renderCard(fields)
    expect(within(card).getByText(settings)).toBeInTheDocument()
    expect(within(card).getByText(seen)).toBeInTheDocument()
    expect(card.textContent).not.toMatch(/ · 0 FPS|\d{4,}d ago/)
  })

  it('shows for how long the page has seen it recording', () => {
    const cam = camera('cam-01', { friendly_name: 'Front Door', recording: true })
    const since = NOW.getTime() - (2 * 3600 + 23 * 60 + 5) * 1000
    render(<CameraCard camera={cam} disabled={false} recordingSince={since} onCommand={vi.fn()} onViewHistory={vi.fn()} />)
    expect(screen.getByText('for 2h 23m')).toBeInTheDocument()
  })

  // What the card says of the camera, depending on what the page and the hub know.
  it.each([
    { page: {}, online: true, tag: 'Online', label: 'Camera online', foot: 'Reporting', record: true },
    { page: {}, online: false, tag: 'Offline', label: 'Camera offline', foot: 'Offline', record: false },
    { page: { stale: true }, online: true, tag: 'Stale', label: 'Camera state not updating', foot: 'Stale', record: true },
    { page: { stale: true }, online: false, tag: 'Stale', label: 'Camera state not updating', foot: 'Stale', record: false },
    { page: { brokerDown: true }, online: true, tag: 'No broker', label: 'Camera unreachable: broker down', foot: 'No broker', record: true },
    { page: { brokerDown: true }, online: false, tag: 'Offline', label: 'Camera offline', foot: 'Offline', record: false },
  ])('with $page and online $online it says $tag / $foot', ({ page, online, tag, label, foot, record }) => {
    const { card } = renderCard({ online }, false, page)
    expect(within(card).getByLabelText(label)).toHaveTextContent(tag)
    // The foot's word, outside the tag.
    const inFoot = within(card).getAllByText(foot).filter((el) => !el.closest('[role="img"]'))
    expect(inFoot).toHaveLength(1)
    const button = within(card).getByRole('button', { name: 'Record Front Door' })
    if (record) expect(button).toBeEnabled()
    else expect(button).toBeDisabled()
  })

  it('shows its own command waiting with a spinner and takes no click meanwhile', async () => {
    const { onStart } = renderCard({}, false, { waiting: true })
    const button = screen.getByRole('button', { name: 'Record Front Door' })
    expect(button).toHaveAttribute('aria-busy', 'true')
    expect(button).toBeDisabled()
    expect(button.querySelector('svg')).toHaveClass('animate-spin')
    await userEvent.click(button)
    expect(onStart()).toEqual([])
  })

  it('counts from the present when a report is newer than the last tick of the page clock', () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
    vi.setSystemTime(NOW.getTime() - 4000)
    const { rerender } = render(
      <CameraCard camera={camera('cam-01', { last_seen: '2026-06-06T11:59:50Z' })} disabled={false} onCommand={vi.fn()} onViewHistory={vi.fn()} />,
    )
    // The page clock ticked 4 s ago; a report from 2 s ago is "just now", not "unknown".
    vi.setSystemTime(NOW)
    rerender(
      <CameraCard camera={camera('cam-01', { last_seen: '2026-06-06T11:59:58Z' })} disabled={false} onCommand={vi.fn()} onViewHistory={vi.fn()} />,
    )
    expect(screen.getByText('just now')).toBeInTheDocument()
  })

  it('moves its relative time on by itself, without the card being drawn again', () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
    vi.setSystemTime(NOW)
    const cam = camera('cam-01', { friendly_name: 'Front Door', last_seen: '2026-06-06T11:59:05Z' })
    render(<CameraCard camera={cam} disabled={false} onCommand={vi.fn()} onViewHistory={vi.fn()} />)
    expect(screen.getByText('55s ago')).toBeInTheDocument()
    act(() => vi.advanceTimersByTime(5000))
    expect(screen.getByText('1m ago')).toBeInTheDocument()
    act(() => vi.advanceTimersByTime(60_000))
    expect(screen.getByText('2m ago')).toBeInTheDocument()
  })
})
