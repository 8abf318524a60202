import { act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import App from './App'
import { FakeEventSource } from './test/fakeEventSource'
import { camera, jsonResponse, statusLog } from './test/fixtures'
import type { CameraStatus } from './types'

type Route = (method: string) => Promise<Response> | Response

/** Answers fetch by path; an unknown path fails like a hub that is not there. */
function serve(routes: Record<string, Route>) {
  const fetchMock = vi.fn<typeof fetch>(async (input, init) => {
    const route = routes[String(input)]
    if (!route) throw new TypeError('Failed to fetch')
    return route(init?.method ?? 'GET')
  })
  vi.stubGlobal('fetch', fetchMock)
  return fetchMock
}

const ok = () => jsonResponse({ status: 'ok' })
const stream = () => FakeEventSource.latest

function deferred() {
  let resolve!: (r: Response) => void
  const promise = new Promise<Response>((r) => (resolve = r))
  return { promise, resolve }
}

async function renderWith(cameras: CameraStatus[] | null, routes: Record<string, Route> = {}) {
  const fetchMock = serve({
    ...(cameras ? { '/api/v1/cameras': () => jsonResponse(cameras) } : {}),
    ...routes,
  })
  const view = render(<App />)
  if (cameras?.length) await screen.findAllByRole('article')
  return Object.assign(fetchMock, { unmount: view.unmount })
}

const cardNames = () => screen.queryAllByRole('article').map((card) => card.getAttribute('aria-label'))
const summary = () => screen.getByText(/recording$/)
const send = (type: string, payload?: unknown) => act(() => stream().send(type, payload))

describe('App', () => {
  beforeEach(() => {
    FakeEventSource.install()
  })

  it('shows the empty state, zero counts and disabled bulk buttons when the list cannot be loaded', async () => {
    const fetchMock = await renderWith(null)
    await waitFor(() => expect(fetchMock).toHaveBeenCalledWith('/api/v1/cameras', expect.anything()))

    expect(screen.getByRole('heading', { name: 'No Cameras Connected' })).toBeInTheDocument()
    expect(screen.getByText(/Waiting for camera nodes to connect/)).toBeInTheDocument()
    expect(summary()).toHaveTextContent('0 cameras · 0 online · 0 recording')
    expect(screen.queryByRole('alert')).not.toBeInTheDocument()
    expect(screen.getByTitle('Start recording on all cameras')).toBeDisabled()
    expect(screen.getByTitle('Stop recording on all cameras')).toBeDisabled()
    expect(screen.getByText('Corvane v0.1.0 — Multi-Camera Remote Monitoring System')).toBeInTheDocument()
  })

  it('shows the loaded cameras in the order given, with the summary line', async () => {
    await renderWith([
      camera('b', { friendly_name: 'Beta', online: true, recording: true }),
      camera('a', { friendly_name: 'Alpha', online: false }),
    ])
    expect(cardNames()).toEqual(['Beta', 'Alpha'])
    expect(summary()).toHaveTextContent('2 cameras · 1 online · 1 recording')
    expect(within(summary()).getByText('1', { selector: '.text-danger' })).toBeInTheDocument()
  })

  it('says "1 camera" and greys a zero recording count', async () => {
    await renderWith([camera('a')])
    expect(summary()).toHaveTextContent('1 camera · 1 online · 0 recording')
    expect(within(summary()).getByText('0')).toHaveClass('text-dark-300')
  })

  describe('event stream', () => {
    it('opens one source on the stream path and listens for every event the page handles', async () => {
      await renderWith([camera('a')])
      expect(FakeEventSource.instances).toHaveLength(1)
      expect(stream().url).toBe('/api/v1/events/stream')
      expect(stream().listenedEvents).toEqual(
        expect.arrayContaining(['connected', 'camera_status', 'camera_online', 'camera_offline', 'recording_event']),
      )
      expect(stream().onmessage).toBeTypeOf('function')
    })

    it('shows the connection state on the badge', async () => {
      await renderWith(null)
      expect(screen.getByText('Connecting...')).toBeInTheDocument()

      act(() => stream().open())
      expect(screen.getByText('Live')).toBeInTheDocument()

      act(() => stream().fail())
      expect(screen.getByText('Stream Error')).toBeInTheDocument()

      act(() => stream().open())
      expect(screen.getByText('Live')).toBeInTheDocument()

      act(() => stream().fail(true))
      expect(screen.getByText('Disconnected')).toBeInTheDocument()
      expect(FakeEventSource.instances).toHaveLength(1)
    })

    it('goes Live on a "connected" event even before the source reports open', async () => {
      await renderWith(null)
      send('connected')
      expect(screen.getByText('Live')).toBeInTheDocument()
    })

    it('closes the source when the page goes away', async () => {
      const { unmount } = await renderWith(null)
      const source = stream()
      unmount()
      expect(source.readyState).toBe(FakeEventSource.CLOSED)
    })

    it('replaces a camera in place on camera_status and appends a new one at the end', async () => {
      await renderWith([camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta' })])

      send('camera_status', camera('a', { friendly_name: 'Alpha', battery_pct: 12 }))
      send('camera_status', camera('0', { friendly_name: 'Zero' }))

      expect(cardNames()).toEqual(['Alpha', 'Beta', 'Zero'])
      const alpha = screen.getByRole('article', { name: 'Alpha' })
      expect(within(alpha).getByText('12%')).toBeInTheDocument()
      expect(summary()).toHaveTextContent('3 cameras')
    })

    it('handles unnamed messages like named ones', async () => {
      await renderWith([])
      act(() => stream().emit(JSON.stringify({ id: 1, payload: camera('a', { friendly_name: 'Alpha' }), ts: '', type: 'camera_status' })))
      expect(cardNames()).toEqual(['Alpha'])
    })

    it('keeps the last values of a camera that goes offline and turns it critical', async () => {
      await renderWith([camera('a', { friendly_name: 'Alpha', battery_pct: 77, mode: 'photo' })])

      send('camera_offline', { ...camera('a', { friendly_name: 'Alpha' }), battery_pct: null, mode: '', online: false })

      const card = screen.getByRole('article', { name: 'Alpha' })
      expect(within(card).getByLabelText('Camera offline')).toBeInTheDocument()
      expect(card).toHaveClass('border-l-danger', 'opacity-75')
      expect(within(card).getByText('77%')).toBeInTheDocument()
      expect(within(card).getByText('photo')).toBeInTheDocument()
      expect(within(card).getByRole('button', { name: 'Start recording Alpha' })).toBeDisabled()
      expect(summary()).toHaveTextContent('1 camera · 0 online')
    })

    it('applies camera_online and recording_event to known cameras only', async () => {
      await renderWith([camera('a', { friendly_name: 'Alpha', online: false })])

      send('camera_online', { camera_id: 'a' })
      send('recording_event', { camera_id: 'a', recording: true })
      send('camera_offline', { camera_id: 'ghost' })
      send('recording_event', { camera_id: 'ghost', recording: true })

      expect(cardNames()).toEqual(['Alpha'])
      expect(screen.getByLabelText('Camera online')).toBeInTheDocument()
      expect(screen.getByLabelText('Recording in progress')).toBeInTheDocument()
    })

    it('lets the camera list replace entries that events set first', async () => {
      const list = deferred()
      serve({ '/api/v1/cameras': () => list.promise })
      render(<App />)

      send('camera_status', camera('b', { friendly_name: 'Old name' }))
      list.resolve(jsonResponse([camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta' })]))

      await waitFor(() => expect(cardNames()).toEqual(['Beta', 'Alpha']))
    })
  })

  describe('commands', () => {
    it('starts one camera and holds every command button while the request runs', async () => {
      const answer = deferred()
      const fetchMock = await renderWith(
        [camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta', recording: true })],
        { '/api/v1/cameras/a/start': () => answer.promise },
      )

      await userEvent.click(screen.getByRole('button', { name: 'Start recording Alpha' }))
      expect(fetchMock).toHaveBeenCalledWith('/api/v1/cameras/a/start', expect.objectContaining({ method: 'POST' }))
      expect(screen.getByRole('button', { name: 'Start recording Alpha' })).toBeDisabled()
      expect(screen.getByRole('button', { name: 'Stop recording Beta' })).toBeDisabled()
      expect(screen.getByTitle('Start recording on all cameras')).toBeDisabled()

      answer.resolve(ok())
      await waitFor(() => expect(screen.getByRole('button', { name: 'Start recording Alpha' })).toBeEnabled())
      // The card waits for the stream to report recording.
      const alpha = screen.getByRole('article', { name: 'Alpha' })
      expect(within(alpha).queryByLabelText('Recording in progress')).not.toBeInTheDocument()
      expect(screen.queryByRole('alert')).not.toBeInTheDocument()
    })

    it.each([
      ['an error status', () => jsonResponse({ error: 'failed to send command to camera' }, 502, 'Bad Gateway'), 'API error: 502 Bad Gateway'],
      ['a failure without a message', () => Promise.reject(new Error('')), 'Command failed'],
    ])('shows %s in the banner until the next command starts', async (_, answer, message) => {
      let fail = true
      await renderWith([camera('a', { friendly_name: 'Alpha', recording: true })], {
        '/api/v1/cameras/a/stop': () => (fail ? answer() : ok()),
      })

      await userEvent.click(screen.getByRole('button', { name: 'Stop recording Alpha' }))
      expect(await screen.findByRole('alert')).toHaveTextContent(message)
      expect(screen.getByRole('button', { name: 'Stop recording Alpha' })).toBeEnabled()

      fail = false
      await userEvent.click(screen.getByRole('button', { name: 'Stop recording Alpha' }))
      await waitFor(() => expect(screen.queryByRole('alert')).not.toBeInTheDocument())
    })

    it.each([
      ['Start All', 'Start recording on all cameras', 'start'],
      ['Stop All', 'Stop recording on all cameras', 'stop'],
    ])('%s sends the command to every camera, offline ones included', async (label, title, action) => {
      const fetchMock = await renderWith([
        camera('a'),
        camera('b', { online: false }),
        camera('c', { recording: true }),
      ], {
        [`/api/v1/cameras/a/${action}`]: ok,
        [`/api/v1/cameras/b/${action}`]: ok,
        [`/api/v1/cameras/c/${action}`]: ok,
      })

      const button = screen.getByTitle(title)
      expect(button).toHaveTextContent(label)
      await userEvent.click(button)

      const sent = fetchMock.mock.calls.map(([url]) => url).filter((url) => url !== '/api/v1/cameras')
      expect(sent).toEqual([`/api/v1/cameras/a/${action}`, `/api/v1/cameras/b/${action}`, `/api/v1/cameras/c/${action}`])
      await waitFor(() => expect(button).toBeEnabled())
    })

    it('Start All stays silent about failures and frees the buttons at the first one', async () => {
      const slow = deferred()
      await renderWith([camera('a'), camera('b')], {
        '/api/v1/cameras/a/start': () => slow.promise,
        '/api/v1/cameras/b/start': () => jsonResponse({}, 502, 'Bad Gateway'),
      })

      const button = screen.getByTitle('Start recording on all cameras')
      await userEvent.click(button)
      await waitFor(() => expect(button).toBeEnabled())
      expect(screen.queryByRole('alert')).not.toBeInTheDocument()
      slow.resolve(ok())
    })
  })

  describe('history', () => {
    it('opens for a card with its current name, loads its entries and closes on Escape', async () => {
      const fetchMock = await renderWith([camera('cam-01', { friendly_name: 'Front Door' })], {
        '/api/v1/cameras/cam-01': () => jsonResponse({ camera: {}, history: [statusLog(1), statusLog(2)], last_status: {} }),
      })
      send('camera_status', camera('cam-01', { friendly_name: 'Porch' }))

      await userEvent.click(screen.getByRole('button', { name: 'History' }))
      const dialog = screen.getByRole('dialog', { name: 'History for Porch' })
      expect(await within(dialog).findAllByRole('listitem')).toHaveLength(2)
      expect(fetchMock).toHaveBeenCalledWith('/api/v1/cameras/cam-01', expect.objectContaining({ method: 'GET' }))

      await userEvent.keyboard('{Escape}')
      expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
    })
  })
})
