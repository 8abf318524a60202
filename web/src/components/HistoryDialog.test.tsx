import { render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { jsonResponse, statusLog } from '../test/fixtures'
import { forgetKey, saveKey } from '../auth'
import { HistoryDialog } from './HistoryDialog'

const fetchMock = vi.fn<typeof fetch>()

function renderDialog(name = 'Front Door') {
  const onClose = vi.fn()
  render(<HistoryDialog cameraId="cam-01" cameraName={name} onClose={onClose} />)
  return onClose
}

const footer = (count: number) => screen.getByText(`${count} entries (last 24 hours)`)

describe('HistoryDialog', () => {
  beforeEach(() => {
    fetchMock.mockReset()
    vi.stubGlobal('fetch', fetchMock)
  })

  it('is a modal labelled with the camera name and asks for that camera', async () => {
    fetchMock.mockResolvedValue(jsonResponse({ history: [] }))
    renderDialog()
    const dialog = screen.getByRole('dialog', { name: 'History for Front Door' })
    expect(dialog).toHaveAttribute('aria-modal', 'true')
    expect(screen.getByRole('heading', { name: 'History — Front Door' })).toBeInTheDocument()
    expect(fetchMock.mock.calls[0][0]).toBe('/api/v1/cameras/cam-01')
    await screen.findByText('No history entries found for this camera.')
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
    expect(footer(0)).toBeInTheDocument()
  })

  it.each([
    ['the hub\'s error text', () => Promise.resolve(jsonResponse({ error: 'database error' }, 500, 'Internal Server Error')), 'database error'],
    ['an error status without error text', () => Promise.resolve(jsonResponse({}, 500, 'Internal Server Error')), 'API error: 500 Internal Server Error'],
    ['a hub that cannot be reached', () => Promise.reject(new TypeError('Failed to fetch')), 'hub not reachable'],
  ])('shows %s in an error box and counts no entries', async (_, answer, message) => {
    fetchMock.mockImplementation(answer)
    renderDialog()
    const box = await screen.findByText(message)
    expect(box).toHaveClass('text-danger')
    expect(screen.queryByText('Loading history...')).not.toBeInTheDocument()
    expect(footer(0)).toBeInTheDocument()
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
    expect(footer(3)).toBeInTheDocument()
  })

  it('colours history battery values by level, N/A in the no-reading colour', async () => {
    fetchMock.mockResolvedValue(
      jsonResponse({ history: [statusLog(1, { battery_pct: 14 }), statusLog(2, { battery_pct: undefined })] }),
    )
    renderDialog()
    expect(await screen.findByText('14%')).toHaveClass('text-danger')
    expect(screen.getByText('N/A')).toHaveClass('text-dark-400')
  })

  it('says "1 entries" for a single entry', async () => {
    fetchMock.mockResolvedValue(jsonResponse({ history: [statusLog(1)] }))
    renderDialog()
    await waitFor(() => expect(footer(1)).toBeInTheDocument())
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
      expect(url).toBe('/api/v1/cameras/cam 1/history.csv')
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
      expect(await screen.findByText('Download failed: 404 Not Found')).toHaveClass('text-danger')
    })
  })
})
