// A rig of hundreds of cameras: the page draws the rows near the screen, and everything
// else the page does still covers every camera.
import { screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it } from 'vitest'
import { WINDOW_FROM } from './cameraWindow'
import { camera, jsonResponse, take, takeCamera } from './test/fixtures'
import { freshPage, onStream, renderWith, summary } from './test/page'

beforeEach(freshPage)

const COUNT = 250
const pad = (n: number) => String(n).padStart(3, '0')
const rig = () => Array.from({ length: COUNT }, (_, i) => camera(`cam-${pad(i + 1)}`, { friendly_name: `Camera ${i + 1}` }))
const drawn = () => document.querySelectorAll('[data-camera-id]').length

describe('a rig past the window', () => {
  it.each(['cards', 'list'])('in the %s view draws only the first rows, and search reaches the rest', async (view) => {
    await renderWith(rig())
    if (view === 'list') await userEvent.click(screen.getByRole('button', { name: 'List' }))
    expect(summary().textContent).toMatch(/^250 cameras/)
    expect(drawn()).toBeGreaterThan(0)
    expect(drawn()).toBeLessThan(COUNT)
    expect(screen.queryByRole(view === 'cards' ? 'article' : 'listitem', { name: 'Camera 250' })).not.toBeInTheDocument()
    // The space standing for the rows not drawn, hidden from assistive technology.
    const box = document.querySelector('[data-camera-id]')!.parentElement!
    expect((box.lastElementChild as HTMLElement).getAttribute('aria-hidden')).toBe('true')
    expect(parseFloat((box.lastElementChild as HTMLElement).style.height)).toBeGreaterThan(0)

    await userEvent.type(screen.getByRole('searchbox', { name: 'Search cameras' }), 'cam-250')
    expect(await screen.findByRole(view === 'cards' ? 'article' : 'listitem', { name: 'Camera 250' })).toBeInTheDocument()
    expect(drawn()).toBe(1)
  })

  it('takes every report of a burst, drawn or not, and counts them all', async () => {
    await renderWith(rig())
    // One read from the stream carrying a report for every camera: all go offline.
    await onStream((s) => {
      let text = ''
      for (let i = 1; i <= COUNT; i++) {
        const payload = camera(`cam-${pad(i)}`, { friendly_name: `Camera ${i}`, online: false, battery_pct: 7 })
        text += `id: ${i}\nevent: camera_status\ndata: ${JSON.stringify({ id: i, payload, ts: '2026-06-06T12:00:00Z', type: 'camera_status' })}\n\n`
      }
      s.write(text)
    })
    expect(summary().textContent).toMatch(/^250 cameras · 0 online/)
    expect(within(screen.getByRole('article', { name: 'Camera 1' })).getByText('7%')).toBeInTheDocument()
    await userEvent.type(screen.getByRole('searchbox', { name: 'Search cameras' }), 'cam-249')
    expect(within(await screen.findByRole('article', { name: 'Camera 249' })).getByText('7%')).toBeInTheDocument()
  })

  it('brings a camera the take bar names into view, drawn or not, with the focus on its checkbox', async () => {
    const last = `cam-${pad(COUNT)}`
    const running = take(3, [
      takeCamera('cam-001'),
      takeCamera(last, { start: { state: 'unconfirmed', sent_at: '2026-06-06T12:00:00Z', confirmed_at: null, latency_ms: null }, periods: [] }),
    ])
    await renderWith(
      rig().map((c) => (c.camera_id === 'cam-001' ? { ...c, recording: true } : c)),
      { '/api/v1/takes': () => jsonResponse([running]) },
    )
    const bar = within(screen.getByRole('region', { name: 'Take' }))
    const show = await bar.findByRole('button', { name: new RegExp(`^Show Camera ${COUNT} \\(${last}\\)`) })
    expect(screen.queryByRole('article', { name: `Camera ${COUNT}` })).not.toBeInTheDocument()
    await userEvent.click(show)
    const card = await screen.findByRole('article', { name: `Camera ${COUNT}` })
    await waitFor(() => expect(within(card).getByRole('checkbox', { name: `Select Camera ${COUNT}` })).toHaveFocus())
    expect(within(card).getByRole('checkbox', { name: `Select Camera ${COUNT}` })).toBeChecked()
  })

  it('draws every camera up to the window', async () => {
    await renderWith(rig().slice(0, WINDOW_FROM))
    expect(drawn()).toBe(WINDOW_FROM)
  })
})
