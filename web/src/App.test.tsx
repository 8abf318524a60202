import { render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import App from './App'
import { KEY_STORAGE, resetAuth } from './auth'
import { FakeStream, settle } from './test/fakeStream'
import { camera, jsonResponse, statusLog } from './test/fixtures'
import {
  apiError,
  brokerDown,
  card,
  cardNames,
  command,
  deferred,
  hubState,
  ok,
  onStream,
  openStream,
  renderWith,
  send,
  serve,
  STREAM,
  stream,
  summary,
} from './test/page'

describe('App', () => {
  beforeEach(() => {
    FakeStream.reset()
    localStorage.clear()
    resetAuth()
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
    expect(within(summary()).getByText('1', { selector: '.text-danger-text' })).toBeInTheDocument()
  })

  it('says "1 camera" and greys a zero recording count', async () => {
    await renderWith([camera('a')])
    expect(summary()).toHaveTextContent('1 camera · 1 online · 0 recording')
    expect(within(summary()).getByText('0')).toHaveClass('text-dark-300')
  })

  describe('event stream', () => {
    it('requests the stream once, without a key header when the page holds none', async () => {
      await renderWith([camera('a')])
      expect(FakeStream.instances).toHaveLength(1)
      expect(stream().headers).toEqual({ Accept: 'text/event-stream' })
    })

    it('shows the connection state on the badge and reconnects by itself', async () => {
      await renderWith(null, {}, { open: false })
      expect(screen.getByText('Connecting...')).toBeInTheDocument()

      await openStream()
      expect(screen.getByText('Live')).toBeInTheDocument()
      await send('connected')
      expect(screen.getByText('Live')).toBeInTheDocument()

      await onStream((s) => s.fail())
      expect(screen.getByText('Reconnecting...')).toBeInTheDocument()

      await waitFor(() => expect(FakeStream.instances).toHaveLength(2), { timeout: 3000 })
      expect(stream().headers['Last-Event-ID']).toBe('1')
      await openStream()
      expect(screen.getByText('Live')).toBeInTheDocument()
    })

    it('stops reading the stream when the page goes away', async () => {
      const { unmount } = await renderWith(null)
      const source = stream()
      unmount()
      expect(source.aborted).toBe(true)
    })

    it('replaces a camera in place on camera_status and appends a new one at the end', async () => {
      await renderWith([camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta' })])

      await send('camera_status', camera('a', { friendly_name: 'Alpha', battery_pct: 12 }))
      await send('camera_status', camera('0', { friendly_name: 'Zero' }))

      expect(cardNames()).toEqual(['Alpha', 'Beta', 'Zero'])
      const alpha = screen.getByRole('article', { name: 'Alpha' })
      expect(within(alpha).getByText('12%')).toBeInTheDocument()
      expect(summary()).toHaveTextContent('3 cameras')
    })

    it('handles unnamed messages like named ones', async () => {
      await renderWith([])
      await onStream((s) => s.write(`data: ${JSON.stringify({ id: 1, payload: camera('a', { friendly_name: 'Alpha' }), ts: '', type: 'camera_status' })}\n\n`))
      expect(cardNames()).toEqual(['Alpha'])
    })

    it('keeps the last values of a camera that goes offline and turns it critical', async () => {
      await renderWith([camera('a', { friendly_name: 'Alpha', battery_pct: 77, mode: 'photo' })])

      await send('camera_offline', { ...camera('a', { friendly_name: 'Alpha' }), battery_pct: null, mode: '', online: false })

      const card = screen.getByRole('article', { name: 'Alpha' })
      expect(within(card).getByLabelText('Camera offline')).toBeInTheDocument()
      expect(card).toHaveClass('border-l-dark-400', 'border-dashed')
      expect(within(card).getByText('77%')).toBeInTheDocument()
      expect(within(card).getByText('photo')).toBeInTheDocument()
      expect(within(card).getByRole('button', { name: 'Record Alpha' })).toBeDisabled()
      expect(summary()).toHaveTextContent('1 camera · 0 online')
    })

    it('applies camera_online and recording_event to known cameras only', async () => {
      await renderWith([camera('a', { friendly_name: 'Alpha', online: false })])

      await send('camera_online', { camera_id: 'a' })
      await send('recording_event', { camera_id: 'a', recording: true })
      await send('camera_offline', { camera_id: 'ghost' })
      await send('recording_event', { camera_id: 'ghost', recording: true })

      expect(cardNames()).toEqual(['Alpha'])
      expect(screen.getByLabelText('Camera online')).toBeInTheDocument()
      expect(screen.getByLabelText('Recording in progress')).toBeInTheDocument()
    })

    it('lets the camera list replace entries that events set first', async () => {
      const list = deferred()
      serve({ '/api/v1/cameras': () => list.promise })
      render(<App />)

      await openStream()
      await send('camera_status', camera('b', { friendly_name: 'Old name' }))
      list.resolve(jsonResponse([camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta' })]))

      await waitFor(() => expect(cardNames()).toEqual(['Beta', 'Alpha']))
    })
  })

  describe('commands', () => {
    it('shows only the clicked button waiting and leaves the other cameras usable', async () => {
      const answer = deferred()
      const fetchMock = await renderWith(
        [camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta', recording: true })],
        { '/api/v1/cameras/a/start': () => answer.promise },
      )

      await userEvent.click(screen.getByRole('button', { name: 'Record Alpha' }))
      expect(fetchMock).toHaveBeenCalledWith('/api/v1/cameras/a/start', expect.objectContaining({ method: 'POST' }))
      const alphaButton = screen.getByRole('button', { name: 'Record Alpha' })
      expect(alphaButton).toBeDisabled()
      expect(alphaButton).toHaveAttribute('aria-busy', 'true')
      expect(screen.getByRole('button', { name: 'Stop Beta' })).toBeEnabled()
      expect(screen.getByRole('button', { name: 'Stop Beta' })).not.toHaveAttribute('aria-busy')
      expect(screen.getByTitle('Start recording on all cameras')).toBeEnabled()

      answer.resolve(ok())
      await waitFor(() => expect(screen.getByRole('button', { name: 'Record Alpha' })).toBeEnabled())
      // The card waits for the stream to report recording.
      expect(within(card('Alpha')).queryByLabelText('Recording in progress')).not.toBeInTheDocument()
      expect(screen.queryByRole('alert')).not.toBeInTheDocument()
    })

    it.each([
      ['the hub\'s error and details', brokerDown, 'Could not stop recording on Alpha: failed to send command: broker not connected'],
      ['the hub\'s error without details', () => apiError(404, 'camera not found'), 'Could not stop recording on Alpha: camera not found'],
      ['a hub that cannot be reached', () => Promise.reject(new TypeError('Failed to fetch')), 'Could not stop recording on Alpha: hub not reachable'],
    ])('names the camera and carries %s, until the next command for it', async (_, answer, message) => {
      let fail = true
      await renderWith([camera('a', { friendly_name: 'Alpha', recording: true })], {
        '/api/v1/cameras/a/stop': () => (fail ? answer() : ok()),
      })

      await userEvent.click(screen.getByRole('button', { name: 'Stop Alpha' }))
      expect(await screen.findByRole('alert')).toHaveTextContent(message)
      expect(screen.getByRole('button', { name: 'Stop Alpha' })).toBeEnabled()

      fail = false
      await userEvent.click(screen.getByRole('button', { name: 'Stop Alpha' }))
      await waitFor(() => expect(screen.queryByRole('alert')).not.toBeInTheDocument())
    })

    it('keeps one message per camera, each dismissable', async () => {
      await renderWith([camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta' })], {
        '/api/v1/cameras/a/start': () => apiError(404, 'camera not found'),
        '/api/v1/cameras/b/start': () => apiError(500, 'database error'),
      })
      await userEvent.click(screen.getByRole('button', { name: 'Record Alpha' }))
      await userEvent.click(screen.getByRole('button', { name: 'Record Beta' }))
      await waitFor(() => expect(screen.getAllByRole('alert')).toHaveLength(2))

      await userEvent.click(within(screen.getAllByRole('alert')[0]).getByRole('button', { name: 'Dismiss' }))
      expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual([
        'Could not start recording on Beta: database error',
      ])
    })

    it.each([
      ['its camera reaches the state asked for', 'recording_event', { camera_id: 'a', recording: true }],
      ['the broker is back', 'mqtt_connected', { connected: true, broker: '127.0.0.1:1883', since: '2026-06-06T12:01:00Z' }],
    ])('a failure clears itself when %s', async (_, type, payload) => {
      await renderWith([camera('a', { friendly_name: 'Alpha' })], {
        '/api/v1/cameras/a/start': brokerDown,
      })
      await userEvent.click(screen.getByRole('button', { name: 'Record Alpha' }))
      await screen.findByRole('alert')
      await send('camera_status', camera('a', { friendly_name: 'Alpha', battery_pct: 50 }))
      expect(screen.getByRole('alert')).toBeInTheDocument()

      await send(type, payload)
      expect(screen.queryByRole('alert')).not.toBeInTheDocument()
    })

    // Each case: what the cameras then do, and the report once they have.
    it.each([
      [
        'Start All',
        'Start recording on all cameras',
        'start',
        [
          ['command_confirmed', { ...command('start', 'confirmed', 300), camera_id: 'a' }],
          ['recording_event', { camera_id: 'a', recording: true }],
          ['command_unconfirmed', { ...command('start', 'unconfirmed'), camera_id: 'b' }],
        ],
        'Start All: 2 of 3 recording; did not start: Camera b (b, offline)',
      ],
      [
        'Stop All',
        'Stop recording on all cameras',
        'stop',
        [['recording_event', { camera_id: 'c', recording: false }]],
        'Stop All: 3 of 3 stopped',
      ],
    ] as const)('%s sends the command to every camera, offline ones included, and reports what the cameras did', async (label, title, action, events, report) => {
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
      if (action === 'stop') await userEvent.click(screen.getByRole('button', { name: 'Stop all' }))

      const sent = fetchMock.mock.calls
        .map(([url]) => url)
        .filter((url) => String(url).endsWith(`/${action}`))
      expect(sent).toEqual([`/api/v1/cameras/a/${action}`, `/api/v1/cameras/b/${action}`, `/api/v1/cameras/c/${action}`])
      await waitFor(() => expect(button).toBeEnabled())
      // The broker took them all; the cameras have not answered yet.
      expect(screen.getByRole('status')).toHaveTextContent(`${label}: waiting for the cameras to confirm…`)

      for (const [type, payload] of events) await send(type, payload)
      expect(await screen.findByText(report)).toBeInTheDocument()
    })

    it('Start All waits for every request and every camera, and names why each did not start', async () => {
      const slow = deferred()
      await renderWith(
        [
          camera('a', { friendly_name: 'Alpha' }),
          camera('b', { friendly_name: 'Beta' }),
          camera('c', { friendly_name: 'Gate' }),
          camera('d', { friendly_name: 'Dock', last_seen: '0001-01-01T00:00:00Z' }),
        ],
        {
          '/api/v1/cameras/a/start': () => slow.promise,
          '/api/v1/cameras/b/start': brokerDown,
          '/api/v1/cameras/c/start': () => apiError(404, 'camera not found'),
          '/api/v1/cameras/d/start': ok,
        },
      )

      const button = screen.getByTitle('Start recording on all cameras')
      await userEvent.click(button)
      expect(button).toHaveAttribute('aria-busy', 'true')
      expect(screen.getByTitle('Stop recording on all cameras')).toBeDisabled()
      expect(screen.getByRole('button', { name: 'Record Beta' })).not.toHaveAttribute('aria-busy')
      await settle(20)
      // Nothing is reported while one answer is still out.
      expect(screen.queryByRole('alert')).not.toBeInTheDocument()
      expect(button).toBeDisabled()

      slow.resolve(ok())
      await waitFor(() => expect(button).toBeEnabled())
      // Nor while a camera the broker took has not answered.
      await send('command_confirmed', { ...command('start', 'confirmed', 250), camera_id: 'a' })
      expect(screen.queryByRole('alert')).not.toBeInTheDocument()

      await send('command_unconfirmed', { ...command('start', 'unconfirmed'), camera_id: 'd' })
      expect(await screen.findByRole('alert')).toHaveTextContent(
        'Start All: 1 of 4 recording; did not start: Beta (b, broker down), Gate (c, camera not found), Dock (d, never seen)',
      )
    })

    it('Stop All asks first and sends nothing when cancelled', async () => {
      const fetchMock = await renderWith([camera('a', { recording: true })], { '/api/v1/cameras/a/stop': ok })

      await userEvent.click(screen.getByTitle('Stop recording on all cameras'))
      const dialog = screen.getByRole('alertdialog', { name: 'Stop all recordings?' })
      expect(dialog).toHaveTextContent('Every camera on this page (1) is told to stop recording.')
      await userEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }))
      expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument()

      await userEvent.click(screen.getByTitle('Stop recording on all cameras'))
      await userEvent.keyboard('{Escape}')
      expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument()
      expect(fetchMock.mock.calls.some(([url]) => String(url).endsWith('/stop'))).toBe(false)
    })
  })

  describe('what the page knows', () => {
    it('takes offline cameras from the hub state and holds them offline until camera_online', async () => {
      await renderWith([camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta' })], {
        '/api/v1/hub': () =>
          jsonResponse(
            hubState({
              cameras: [
                { camera_id: 'a', last_heartbeat: '2026-06-06T11:00:00Z', state: 'offline' },
                { camera_id: 'b', last_heartbeat: '2026-06-06T11:59:50Z', state: 'alive' },
              ],
            }),
          ),
      })
      await waitFor(() => expect(within(card('Alpha')).getByLabelText('Camera offline')).toBeInTheDocument())
      expect(summary()).toHaveTextContent('2 cameras · 1 online')

      // Status reports go on while heartbeats do not: still offline.
      await send('camera_status', camera('a', { friendly_name: 'Alpha', battery_pct: 40 }))
      expect(within(card('Alpha')).getByLabelText('Camera offline')).toBeInTheDocument()
      expect(within(card('Alpha')).getByText('40%')).toBeInTheDocument()

      await send('camera_online', camera('a', { friendly_name: 'Alpha', last_seen: '2026-06-06T12:00:00Z' }))
      expect(within(card('Alpha')).getByLabelText('Camera online')).toBeInTheDocument()
      await send('camera_offline', camera('a', { online: false }))
      await send('camera_status', camera('a', { friendly_name: 'Alpha' }))
      expect(within(card('Alpha')).getByLabelText('Camera offline')).toBeInTheDocument()
    })

    it('without the hub state (older hub answers 404) a status report brings a camera back, and no broker state shows', async () => {
      await renderWith([camera('a', { friendly_name: 'Alpha' })], {
        '/api/v1/hub': () => new Response('404 page not found', { status: 404 }),
      })
      await send('camera_offline', camera('a', { online: false }))
      expect(within(card('Alpha')).getByLabelText('Camera offline')).toBeInTheDocument()
      await send('camera_status', camera('a', { friendly_name: 'Alpha' }))
      expect(within(card('Alpha')).getByLabelText('Camera online')).toBeInTheDocument()
      expect(screen.getByText('Live')).toBeInTheDocument()
      expect(screen.queryByRole('alert')).not.toBeInTheDocument()
    })

    it('shows the broker down on the badge and the cards while the hub has no broker', async () => {
      const down = { connected: false, broker: '127.0.0.1:1883', since: '2026-06-06T11:58:00Z' }
      await renderWith([camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta', online: false })], {
        '/api/v1/hub': () => jsonResponse(hubState({ mqtt: down })),
      })
      const header = screen.getByRole('banner')
      const badge = await within(header).findByText('Broker down')
      expect(badge).toHaveAttribute('title', expect.stringContaining('127.0.0.1:1883'))
      expect(within(card('Alpha')).getByLabelText('Camera unreachable: broker down')).toBeInTheDocument()
      // An offline camera stays offline.
      expect(within(card('Beta')).getByLabelText('Camera offline')).toBeInTheDocument()

      await send('mqtt_connected', { ...down, connected: true })
      expect(within(header).getByText('Live')).toBeInTheDocument()
      expect(within(card('Alpha')).getByLabelText('Camera online')).toBeInTheDocument()
      await send('mqtt_disconnected', down)
      expect(within(header).getByText('Broker down')).toBeInTheDocument()
      expect(within(card('Alpha')).getAllByText('No broker')).toHaveLength(2)
    })

    it('marks the cards stale while the stream is down and reloads the list when it is back', async () => {
      let battery = 80
      const fetchMock = await renderWith([], {
        '/api/v1/cameras': () => jsonResponse([camera('a', { friendly_name: 'Alpha', battery_pct: battery })]),
      })
      await screen.findByRole('article')
      expect(within(card('Alpha')).getByText('Reporting')).toBeInTheDocument()

      await onStream((s) => s.end())
      expect(within(card('Alpha')).getByLabelText('Camera state not updating')).toHaveTextContent('Stale')
      expect(within(card('Alpha')).getAllByText('Stale')).toHaveLength(2)
      expect(within(card('Alpha')).queryByText('Reporting')).not.toBeInTheDocument()

      battery = 30
      const listCalls = () => fetchMock.mock.calls.filter(([url]) => url === '/api/v1/cameras').length
      const before = listCalls()
      await waitFor(() => expect(FakeStream.instances).toHaveLength(2), { timeout: 3000 })
      await openStream()
      await waitFor(() => expect(listCalls()).toBe(before + 1))
      expect(await within(card('Alpha')).findByText('30%')).toBeInTheDocument()
      expect(within(card('Alpha')).getByLabelText('Camera online')).toBeInTheDocument()
    })

    it('adds a camera on camera_registered and fills it in with its first status', async () => {
      await renderWith([camera('a', { friendly_name: 'Alpha' })])
      await send('camera_registered', { camera_id: 'n', friendly_name: 'New', created_at: '2026-06-06T12:00:00Z' })
      expect(cardNames()).toEqual(['Alpha', 'New'])
      expect(within(card('New')).getByText('No status yet')).toBeInTheDocument()
      expect(summary()).toHaveTextContent('2 cameras · 2 online')

      await send('camera_registered', { camera_id: 'a', friendly_name: 'Renamed' })
      expect(cardNames()).toEqual(['Alpha', 'New'])
      await send('camera_status', camera('n', { friendly_name: 'New', resolution: '1080p', fps: 60 }))
      expect(within(card('New')).getByText('1080p · 60 FPS')).toBeInTheDocument()
    })
  })

  describe('API key', () => {
    // A hub with api_key "right": every route and the stream refuse anything else.
    function keyedHub() {
      const allowed = (headers: Record<string, string>) => headers['X-API-Key'] === 'right'
      const refuse = () => jsonResponse({ error: 'unauthorized' }, 401, 'Unauthorized')
      const fetchMock = vi.fn<typeof fetch>(async (input, init) => {
        const headers = { ...(init?.headers as Record<string, string>) }
        if (String(input) === STREAM) {
          const s = new FakeStream(STREAM, init)
          if (allowed(headers)) s.open()
          else s.reply(401)
          return s.response
        }
        if (!allowed(headers)) return refuse()
        if (input === '/api/v1/cameras') return jsonResponse([camera('a', { friendly_name: 'Alpha' })])
        return new Response('404 page not found', { status: 404 })
      })
      vi.stubGlobal('fetch', fetchMock)
      return fetchMock
    }

    it('asks for the key, says when it is wrong, and works once it is right', async () => {
      keyedHub()
      render(<App />)
      const form = await screen.findByRole('form', { name: 'API key' })
      // The badge follows the event stream's own 401, which may come after the form.
      expect(await screen.findByText('Key required')).toBeInTheDocument()
      expect(within(form).queryByRole('alert')).not.toBeInTheDocument()

      await userEvent.type(within(form).getByLabelText('API key'), 'wrong')
      await userEvent.click(within(form).getByRole('button', { name: 'Use key' }))
      expect(await within(form).findByRole('alert')).toHaveTextContent('The hub rejected this key.')

      const input = within(form).getByLabelText('API key')
      await userEvent.clear(input)
      await userEvent.type(input, 'right{Enter}')
      await waitFor(() => expect(cardNames()).toEqual(['Alpha']))
      expect(localStorage.getItem(KEY_STORAGE)).toBe('right')
      expect(stream().headers['X-API-Key']).toBe('right')
      await waitFor(() => expect(screen.getByText('Live')).toBeInTheDocument())
      await send('recording_event', { camera_id: 'a', recording: true })
      expect(within(card('Alpha')).getByLabelText('Recording in progress')).toBeInTheDocument()
    })

    it('uses a kept key at once, and asks again after forgetting it', async () => {
      localStorage.setItem(KEY_STORAGE, 'right')
      resetAuth()
      keyedHub()
      render(<App />)
      await screen.findByRole('article')

      await userEvent.click(screen.getByTitle('Forget the API key kept in this browser'))
      expect(localStorage.getItem(KEY_STORAGE)).toBeNull()
      expect(await screen.findByRole('form', { name: 'API key' })).toBeInTheDocument()
      expect(screen.queryByTitle('Forget the API key kept in this browser')).not.toBeInTheDocument()
    })

    it('changes nothing on a hub without a key', async () => {
      await renderWith([camera('a')])
      expect(screen.queryByRole('form', { name: 'API key' })).not.toBeInTheDocument()
      expect(screen.queryByTitle('Forget the API key kept in this browser')).not.toBeInTheDocument()
    })
  })

  describe('history', () => {
    it('opens for a card with its current name, loads its entries and closes on Escape', async () => {
      const fetchMock = await renderWith([camera('cam-01', { friendly_name: 'Front Door' })], {
        '/api/v1/cameras/cam-01': () => {
          const recent = new Date(Date.now() - 60_000).toISOString()
          return jsonResponse({ camera: {}, history: [statusLog(1, { recorded_at: recent }), statusLog(2, { recorded_at: recent })], last_status: {} })
        },
      })
      await send('camera_status', camera('cam-01', { friendly_name: 'Porch' }))

      const opener = screen.getByRole('button', { name: 'History Porch' })
      await userEvent.click(opener)
      const dialog = screen.getByRole('dialog', { name: 'History for Porch' })
      expect(await within(dialog).findAllByRole('listitem')).toHaveLength(2)
      expect(fetchMock).toHaveBeenCalledWith(
        expect.stringMatching(/^\/api\/v1\/cameras\/cam-01\?since=[^&]+&limit=3600$/),
        expect.objectContaining({ method: 'GET' }),
      )

      await userEvent.keyboard('{Escape}')
      expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
      expect(opener).toHaveFocus()
    })
  })
})
