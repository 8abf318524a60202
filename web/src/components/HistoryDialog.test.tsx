import { act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { forgetKey, saveKey } from '../auth'
import { publishCameraStatus } from '../statusFeed'
import { camera, jsonResponse, statusLog } from '../test/fixtures'
import { chartFrom, footerText, HistoryDialog } from './HistoryDialog'

const fetchMock = vi.fn<typeof fetch>()

function renderDialog(name = 'Front Door') {
  const onClose = vi.fn()
  render(<HistoryDialog cameraId="cam-01" cameraName={name} onClose={onClose} />)
  return onClose
}

const footer = () => screen.getByTestId('history-footer')
const NOW = new Date('2026-06-06T12:05:00Z')
const asked = (call: number) => new URL(String(fetchMock.mock.calls[call][0]), 'http://hub')

describe('HistoryDialog', () => {
  beforeEach(() => {
    fetchMock.mockReset()
    vi.stubGlobal('fetch', fetchMock)
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(NOW)
  })
  afterEach(() => vi.useRealTimers())

  it('is a modal labelled with the camera name and asks for that camera', async () => {
    fetchMock.mockResolvedValue(jsonResponse({ history: [] }))
    renderDialog()
    const dialog = screen.getByRole('dialog', { name: 'History for Front Door' })
    expect(dialog).toHaveAttribute('aria-modal', 'true')
    expect(screen.getByRole('heading', { name: 'History — Front Door' })).toBeInTheDocument()
    // The last hour, up to 3600 samples.
    const url = asked(0)
    expect(url.pathname).toBe('/api/v1/cameras/cam-01')
    expect(url.searchParams.get('since')).toBe('2026-06-06T11:05:00.000Z')
    expect(url.searchParams.get('limit')).toBe('3600')
    await screen.findByText('No history entries found for this camera.')
    expect(footer()).toHaveTextContent('No samples in the last hour')
  })

  it('falls back to the camera id when there is no name', () => {
    fetchMock.mockReturnValue(new Promise(() => {}))
    renderDialog('')
    expect(screen.getByRole('dialog', { name: 'History for cam-01' })).toBeInTheDocument()
  })

  it('shows a spinner while loading', () => {
    fetchMock.mockReturnValue(new Promise(() => {}))
    renderDialog()
    expect(screen.getByText('Loading history...')).toBeInTheDocument()
    expect(footer()).toHaveTextContent('Last hour')
  })

  it.each([
    ['the hub\'s error text', () => Promise.resolve(jsonResponse({ error: 'database error' }, 500, 'Internal Server Error')), 'database error'],
    ['an error status without error text', () => Promise.resolve(jsonResponse({}, 500, 'Internal Server Error')), 'API error: 500 Internal Server Error'],
    ['a hub that cannot be reached', () => Promise.reject(new TypeError('Failed to fetch')), 'hub not reachable'],
  ])('shows %s in an error box and counts no samples', async (_, answer, message) => {
    fetchMock.mockImplementation(answer)
    renderDialog()
    const box = await screen.findByText(message)
    expect(box).toHaveClass('text-danger-text')
    expect(screen.queryByText('Loading history...')).not.toBeInTheDocument()
    expect(footer()).toHaveTextContent('No samples')
  })

  it('lists entries in the order received with their tags and values', async () => {
    const history = [
      statusLog(3, { recorded_at: '2026-06-06T12:02:00Z', recording_state: 1, online: 1, battery_pct: 12, video_remaining_sec: 125, mode: 'timelapse' }),
      statusLog(2, { recorded_at: '2026-06-06T12:01:00Z', recording_state: 0, online: 0, battery_pct: undefined, video_remaining_sec: undefined, mode: 'photo' }),
      statusLog(1, { recorded_at: 'not a time', battery_pct: 130 }),
    ]
    fetchMock.mockResolvedValue(jsonResponse({ history }))
    renderDialog()

    const rows = await screen.findAllByRole('listitem')
    expect(rows).toHaveLength(3)
    const [first, second, third] = rows

    expect(first).toHaveTextContent('Online')
    expect(first).toHaveTextContent('REC')
    expect(first).toHaveTextContent('12%')
    expect(first).toHaveTextContent('2m left')
    expect(first).toHaveTextContent('timelapse')

    expect(second).toHaveTextContent('Offline')
    expect(second).toHaveTextContent('IDLE')
    expect(second).toHaveTextContent('N/A')
    expect(second).not.toHaveTextContent('left')
    expect(second).toHaveTextContent('photo')

    expect(third).toHaveTextContent('not a time')
    expect(third).toHaveTextContent('130%')
    // The footer tells the time the rows cover, not the span asked for.
    expect(footer()).toHaveTextContent(/^3 samples from .+ to .+ \(1m 0s\)$/)
  })

  it('shows the mode item on every row, empty when the entry has no mode', async () => {
    const history = [
      statusLog(1, { mode: 'photo' }),
      statusLog(2, { mode: '' }),
      statusLog(3, { mode: undefined }),
    ]
    fetchMock.mockResolvedValue(jsonResponse({ history }))
    renderDialog()
    const rows = await screen.findAllByRole('listitem')
    const modes = rows.map((row) => within(row).getByTestId('history-mode'))
    expect(modes.map((item) => item.textContent)).toEqual(['photo', '', ''])
    for (const item of modes) expect(item.querySelector('svg')).not.toBeNull()
  })

  it('colours history battery values by level, N/A in the no-reading colour', async () => {
    fetchMock.mockResolvedValue(
      jsonResponse({ history: [statusLog(1, { battery_pct: 14 }), statusLog(2, { battery_pct: undefined })] }),
    )
    renderDialog()
    expect(await screen.findByText('14%')).toHaveClass('text-danger-text')
    expect(screen.getByText('N/A')).toHaveClass('text-dark-300')
  })

  it('says "1 sample" for a single sample', async () => {
    fetchMock.mockResolvedValue(jsonResponse({ history: [statusLog(1)] }))
    renderDialog()
    await waitFor(() => expect(footer()).toHaveTextContent(/^1 sample from .+ \(0s\)$/))
  })

  it('drops samples older than the span from a hub that ignores the query', async () => {
    const history = [
      statusLog(2, { recorded_at: '2026-06-06T12:04:00Z' }),
      statusLog(1, { recorded_at: '2026-06-06T10:00:00Z' }),
    ]
    fetchMock.mockResolvedValue(jsonResponse({ history }))
    renderDialog()
    await waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(1))
  })

  it('lists the newest 200 samples and draws them all', async () => {
    const history = Array.from({ length: 250 }, (_, i) =>
      statusLog(250 - i, { recorded_at: new Date(NOW.getTime() - i * 1000).toISOString() }),
    )
    fetchMock.mockResolvedValue(jsonResponse({ history }))
    renderDialog()
    await waitFor(() => expect(footer()).toHaveTextContent(/^250 samples from .+ \(4m 9s\)$/))
    expect(screen.getAllByRole('listitem')).toHaveLength(200)
    expect(screen.getByText('The list shows the newest 200; the chart shows all 250.')).toBeInTheDocument()
    const battery = screen.getByTestId('history-chart').querySelector('[data-series="battery"]')
    expect(battery).toHaveAttribute('data-points', '250')
  })

  it('starts the chart at the oldest sample within the span, and a minute back at least', () => {
    const to = NOW.getTime()
    const rows = (...ago: number[]) => ago.map((s, i) => statusLog(i, { recorded_at: new Date(to - s * 1000).toISOString() }))
    expect(chartFrom(rows(10, 600), to, 86_400)).toBe(to - 600_000)
    expect(chartFrom(rows(10, 7200), to, 3600)).toBe(to - 3_600_000)
    expect(chartFrom(rows(10, 20), to, 3600)).toBe(to - 60_000)
    expect(chartFrom([], to, 3600)).toBe(to - 3_600_000)
  })

  it('says in the footer when the limit cut older samples off', () => {
    const rows = [statusLog(2, { recorded_at: '2026-06-06T12:04:00Z' }), statusLog(1, { recorded_at: '2026-06-06T12:00:00Z' })]
    expect(footerText(rows, 3, 'hour')).toMatch(/^2 samples from .+ \(4m 0s\)$/)
    expect(footerText(rows, 2, 'hour')).toMatch(/^2 samples from .+ \(4m 0s\): the newest 2, older ones left out$/)
    expect(footerText([], 2, 'day')).toBe('No samples in the last 24 hours')
  })

  it('asks again for 24 hours when that span is chosen', async () => {
    fetchMock.mockResolvedValue(jsonResponse({ history: [statusLog(1, { recorded_at: '2026-06-06T12:04:00Z' })] }))
    renderDialog()
    await screen.findByTestId('history-chart')
    fetchMock.mockResolvedValue(
      jsonResponse({
        history: [statusLog(2, { recorded_at: '2026-06-06T12:04:00Z' }), statusLog(1, { recorded_at: '2026-06-05T14:00:00Z' })],
      }),
    )
    await userEvent.click(screen.getByRole('button', { name: 'Last 24 hours' }))
    expect(screen.getByRole('button', { name: 'Last 24 hours' })).toHaveAttribute('aria-pressed', 'true')
    expect(asked(1).searchParams.get('since')).toBe('2026-06-05T12:05:00.000Z')
    expect(asked(1).searchParams.get('limit')).toBe('10000')
    await waitFor(() => expect(footer()).toHaveTextContent(/^2 samples from .+ \(22h 4m\)$/))
  })

  it("adds the camera's live reports at the top, once each, and ignores other cameras", async () => {
    fetchMock.mockResolvedValue(
      jsonResponse({ history: [statusLog(1, { recorded_at: '2026-06-06T12:04:00Z', battery_pct: 80 })] }),
    )
    renderDialog()
    await screen.findByTestId('history-chart')
    const report = camera('cam-01', { last_seen: '2026-06-06T12:04:30Z', battery_pct: 42, recording: true })
    act(() => {
      publishCameraStatus(report, '2026-06-06T12:04:31Z')
      publishCameraStatus(report, '2026-06-06T12:04:31Z')
      publishCameraStatus(camera('cam-02', { last_seen: '2026-06-06T12:04:40Z' }), '')
    })
    const rows = screen.getAllByRole('listitem')
    expect(rows).toHaveLength(2)
    expect(rows[0]).toHaveTextContent('42%')
    expect(rows[0]).toHaveTextContent('REC')
    expect(rows[0].querySelector('time')).toHaveAttribute('dateTime', '2026-06-06T12:04:30Z')
    expect(footer()).toHaveTextContent(/^2 samples .+ \(30s\)$/)
  })

  it('keeps Tab inside, locks the page scroll and gives focus back on close', async () => {
    fetchMock.mockResolvedValue(jsonResponse({ history: [statusLog(1, { recorded_at: '2026-06-06T12:04:00Z' })] }))
    const opener = document.createElement('button')
    document.body.append(opener)
    opener.focus()
    const { unmount } = render(<HistoryDialog cameraId="cam-01" cameraName="Front" onClose={vi.fn()} />)
    const close = screen.getByRole('button', { name: 'Close history' })
    expect(close).toHaveFocus()
    expect(document.body.style.overflow).toBe('hidden')
    // Close, the two spans, the scrolling area (so the keyboard can scroll it), then the download.
    const area = screen.getByRole('region', { name: 'Chart and samples' })
    const last = screen.getByRole('button', { name: 'Download CSV' })
    await userEvent.tab()
    await userEvent.tab()
    expect(screen.getByRole('button', { name: 'Last 24 hours' })).toHaveFocus()
    await userEvent.tab()
    expect(area).toHaveFocus()
    await userEvent.tab()
    expect(last).toHaveFocus()
    await userEvent.tab()
    expect(close).toHaveFocus()
    await userEvent.tab({ shift: true })
    expect(last).toHaveFocus()
    unmount()
    expect(opener).toHaveFocus()
    expect(document.body.style.overflow).toBe('')
    opener.remove()
  })

  describe('closing', () => {
    beforeEach(() => {
      fetchMock.mockResolvedValue(jsonResponse({ history: [statusLog(1)] }))
    })

    it.each([
      ['the Escape key', () => userEvent.keyboard('{Escape}')],
      ['the close button', () => userEvent.click(screen.getByRole('button', { name: 'Close history' }))],
      ['a click on the backdrop', () => userEvent.click(screen.getByTestId('history-backdrop'))],
    ])('closes on %s', async (_, act) => {
      const onClose = renderDialog()
      await act()
      expect(onClose).toHaveBeenCalledOnce()
    })

    it('stays open on clicks inside the panel and on other keys', async () => {
      const onClose = renderDialog()
      await userEvent.click(await screen.findByRole('listitem'))
      await userEvent.click(screen.getByRole('dialog'))
      await userEvent.keyboard('{ArrowDown}a')
      expect(onClose).not.toHaveBeenCalled()
    })
  })
  describe('Download CSV', () => {
    it.each([
      ['without a key', null, {}],
      ['with the kept key', 'k-1', { 'X-API-Key': 'k-1' }],
    ])('fetches the export %s and saves it under the camera id', async (_, key, headers) => {
      if (key) saveKey(key)
      else forgetKey()
      const saved: string[] = []
      vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:csv', revokeObjectURL: vi.fn() }))
      const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
        saved.push(`${this.download} ${this.href}`)
      })
      fetchMock.mockImplementation((input) =>
        Promise.resolve(
          String(input).endsWith('.csv') ? new Response('recorded_at\r\n', { status: 200 }) : jsonResponse({ history: [] }),
        ),
      )
      render(<HistoryDialog cameraId="cam 1" cameraName="x" onClose={vi.fn()} />)
      await userEvent.click(screen.getByRole('button', { name: 'Download CSV' }))
      await waitFor(() => expect(saved).toEqual(['cam_1-history.csv blob:csv']))
      const [url, init] = fetchMock.mock.calls.find(([u]) => String(u).endsWith('.csv'))!
      expect(url).toBe('/api/v1/cameras/cam%201/history.csv')
      expect(init?.headers).toEqual(headers)
      click.mockRestore()
      forgetKey()
    })

    it('shows a refused download in the error box', async () => {
      fetchMock.mockImplementation((input) =>
        Promise.resolve(
          String(input).endsWith('.csv')
            ? new Response('{}', { status: 404, statusText: 'Not Found' })
            : jsonResponse({ history: [] }),
        ),
      )
      renderDialog()
      await userEvent.click(screen.getByRole('button', { name: 'Download CSV' }))
      expect(await screen.findByText('Download failed: 404 Not Found')).toHaveClass('text-danger-text')
    })
  })
})
