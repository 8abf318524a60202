// The page's commands as the cameras answer them, the broker outage, and renaming and
// removing cameras, against the fake hub of test/page.
import { screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it } from 'vitest'
import { camera, jsonResponse, take, takeCamera } from './test/fixtures'
import { apiError, brokerDown, card, cardNames, command, freshPage, hubState, ok, renderWith, send, summary } from './test/page'
import type { CameraWatch } from './types'

const watch = (id: string, fields: Partial<CameraWatch> = {}): CameraWatch => ({
  camera_id: id,
  last_heartbeat: '2026-06-06T12:00:00Z',
  state: 'alive',
  ...fields,
})

beforeEach(freshPage)

describe('a card follows its command', () => {
  // What the hub (or the camera) says after the broker took a Record, and what the card shows.
  it.each([
    [
      'confirmed: recording, with how long the camera took',
      [
        ['command_confirmed', { ...command('start', 'confirmed', 420), camera_id: 'a' }],
        ['recording_event', { camera_id: 'a', recording: true }],
      ],
      'confirmed in 420 ms',
    ],
    ['unconfirmed: a red "Did not start"', [['command_unconfirmed', { ...command('start', 'unconfirmed'), camera_id: 'a' }]], 'Did not start'],
    // The camera's own report may come first; the hub's word adds the latency later.
    ['shown by the camera\'s report first: recording, nothing more yet', [['recording_event', { camera_id: 'a', recording: true }]], null],
  ] as const)('%s', async (_, events, shown) => {
    await renderWith([camera('a', { friendly_name: 'Alpha' })], { '/api/v1/cameras/a/start': ok })
    await userEvent.click(screen.getByRole('button', { name: 'Record Alpha' }))
    expect(await within(card('Alpha')).findByText('Starting…')).toBeInTheDocument()

    for (const [type, payload] of events) await send(type, payload)
    expect(within(card('Alpha')).queryByText('Starting…')).not.toBeInTheDocument()
    if (shown) expect(within(card('Alpha')).getByText(shown)).toBeInTheDocument()
    else expect(within(card('Alpha')).getByLabelText('Recording in progress')).toBeInTheDocument()
    if (shown === 'Did not start') expect(within(card('Alpha')).getByText(shown)).toHaveClass('text-danger-text')
  })

  it.each([
    ['the broker did not take it (502)', brokerDown, 'Did not start'],
    ['the camera is unknown (404): nothing on the card', () => apiError(404, 'camera not found'), null],
  ])('a Record that fails because %s', async (_, answer, shown) => {
    await renderWith([camera('a', { friendly_name: 'Alpha' })], { '/api/v1/cameras/a/start': answer })
    await userEvent.click(screen.getByRole('button', { name: 'Record Alpha' }))
    await screen.findByRole('alert')
    const alpha = within(card('Alpha'))
    if (shown) expect(alpha.getByText(shown)).toBeInTheDocument()
    else expect(alpha.queryByText(/Did not|Starting/)).not.toBeInTheDocument()
  })

  it('shows each camera\'s last command from /api/v1/hub on load', async () => {
    await renderWith(
      [
        camera('a', { friendly_name: 'Alpha' }),
        camera('b', { friendly_name: 'Beta', recording: true }),
        camera('c', { friendly_name: 'Gate', recording: true }),
        camera('d', { friendly_name: 'Dock' }),
      ],
      {
        '/api/v1/hub': () =>
          jsonResponse(
            hubState({
              cameras: [
                watch('a', { command: command('start', 'unconfirmed') }),
                watch('b', { command: command('stop', 'sent') }),
                watch('c', { command: command('start', 'confirmed', 1260) }),
                watch('d', { command: null }),
              ],
            }),
          ),
      },
    )
    expect(await within(card('Alpha')).findByText('Did not start')).toBeInTheDocument()
    expect(within(card('Beta')).getByText('Stopping…')).toBeInTheDocument()
    expect(within(card('Gate')).getByText('confirmed in 1.2 s')).toBeInTheDocument()
    expect(within(card('Dock')).queryByText(/Did not|…|confirmed/)).not.toBeInTheDocument()
  })

  it('says "Stopped on its own" for a camera its take reports so, until it records again', async () => {
    const running = take(5, [takeCamera('a'), takeCamera('b')])
    await renderWith(
      [camera('a', { friendly_name: 'Alpha', recording: true }), camera('b', { friendly_name: 'Beta', recording: true })],
      { '/api/v1/takes': () => jsonResponse([running]) },
    )
    await screen.findByRole('region', { name: 'Take' })
    await send('recording_event', { camera_id: 'b', recording: false })
    await send('take_camera', {
      take_id: 5,
      camera: takeCamera('b', { gaps: [{ from: '2026-06-06T12:01:00Z', to: null, kind: 'stopped_on_its_own' }] }),
    })
    expect(within(card('Beta')).getByText('Stopped on its own')).toHaveClass('text-danger-text')
    expect(within(card('Alpha')).queryByText('Stopped on its own')).not.toBeInTheDocument()

    await send('recording_event', { camera_id: 'b', recording: true })
    expect(within(card('Beta')).queryByText('Stopped on its own')).not.toBeInTheDocument()
  })
})

describe('during a broker outage', () => {
  it('the counts are unknown and nothing can be started, with the reason; back with the broker', async () => {
    const down = { connected: false, broker: '127.0.0.1:1883', since: '2026-06-06T11:58:00Z' }
    await renderWith([camera('a', { friendly_name: 'Alpha', recording: true }), camera('b', { friendly_name: 'Beta' })], {
      '/api/v1/hub': () => jsonResponse(hubState({ mqtt: down })),
    })
    const header = within(screen.getByRole('banner'))
    await header.findByText('Broker down')
    expect(header.getByText(/cameras/)).toHaveTextContent(/^2 cameras · online and recording unknown \(broker down\)$/)
    const startAll = screen.getByRole('button', { name: 'Start All' })
    expect(startAll).toBeDisabled()
    expect(startAll).toHaveAttribute('title', 'The hub has lost the broker: no camera can be told to start')
    // Stopping is still offered: the hub says what came of it.
    expect(screen.getByRole('button', { name: 'Stop All' })).toBeEnabled()

    const bar = within(screen.getByRole('region', { name: 'Take' }))
    expect(bar.getByRole('button', { name: 'Start take' })).toBeDisabled()
    expect(bar.getByText('The hub has lost the broker: no camera can be told to start.')).toBeInTheDocument()

    await userEvent.click(screen.getByRole('checkbox', { name: 'Select Beta' }))
    expect(screen.getByRole('button', { name: 'Start selected' })).toBeDisabled()
    expect(screen.getByRole('button', { name: 'Stop selected' })).toBeEnabled()

    await send('mqtt_connected', { ...down, connected: true })
    expect(summary()).toHaveTextContent('2 cameras · 2 online · 1 recording')
    expect(startAll).toBeEnabled()
    expect(bar.getByRole('button', { name: 'Start take' })).toBeEnabled()
    expect(screen.getByRole('button', { name: 'Start selected' })).toBeEnabled()
  })
})

describe('renaming and removing a camera', () => {
  const twoCameras = () => [camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta' })]

  it('renames it with the name typed, and shows the name the hub kept', async () => {
    const fetchMock = await renderWith(twoCameras(), {
      '/api/v1/cameras/a': (method, _, body) =>
        method === 'PATCH'
          ? jsonResponse({ camera_id: 'a', friendly_name: JSON.parse(body ?? '{}').friendly_name })
          : apiError(405, 'method not allowed'),
    })
    await userEvent.click(screen.getByRole('button', { name: 'Edit Alpha' }))
    const dialog = screen.getByRole('dialog', { name: 'Edit Alpha' })
    const input = within(dialog).getByLabelText('Name')
    expect(input).toHaveFocus()
    expect(within(dialog).getByRole('button', { name: 'Save' })).toBeDisabled()
    await userEvent.clear(input)
    await userEvent.type(input, '  Porch {Enter}')

    await waitFor(() => expect(cardNames()).toEqual(['Porch', 'Beta']))
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
    const [, init] = fetchMock.mock.calls.find(([url]) => url === '/api/v1/cameras/a')!
    expect(init?.method).toBe('PATCH')
    expect(JSON.parse(String(init?.body))).toEqual({ friendly_name: 'Porch' })
  })

  it('shows a name the hub refuses in the dialog', async () => {
    await renderWith(twoCameras(), {
      '/api/v1/cameras/a': () => apiError(400, 'friendly_name must be at most 128 characters'),
    })
    await userEvent.click(screen.getByRole('button', { name: 'Edit Alpha' }))
    await userEvent.type(screen.getByLabelText('Name'), 'x'.repeat(130))
    await userEvent.click(screen.getByRole('button', { name: 'Save' }))
    expect(await within(screen.getByRole('dialog')).findByRole('alert')).toHaveTextContent(
      'Could not rename Alpha: friendly_name must be at most 128 characters',
    )
    expect(cardNames()).toEqual(['Alpha', 'Beta'])
  })

  it.each([
    ['removes it after asking', () => new Response(null, { status: 204 }), ['Beta'], null],
    [
      'keeps a camera that is recording, and says so',
      () => apiError(409, 'camera is recording'),
      ['Alpha', 'Beta'],
      'Could not remove Alpha: camera is recording',
    ],
    ['takes a camera removed meanwhile off the page', () => apiError(404, 'camera not found'), ['Beta'], null],
  ])('%s', async (_, answer, left, message) => {
    const fetchMock = await renderWith(twoCameras(), { '/api/v1/cameras/a': answer })
    await userEvent.click(screen.getByRole('button', { name: 'Edit Alpha' }))
    await userEvent.click(screen.getByRole('button', { name: 'Remove camera…' }))
    const confirm = screen.getByRole('alertdialog', { name: 'Remove Alpha?' })
    expect(confirm).toHaveTextContent('Alpha (a) leaves the registry, with its stored samples and recording periods.')
    expect(fetchMock.mock.calls.some(([, init]) => init?.method === 'DELETE')).toBe(false)

    await userEvent.click(within(confirm).getByRole('button', { name: 'Remove' }))
    await waitFor(() => expect(cardNames()).toEqual(left))
    expect(fetchMock).toHaveBeenCalledWith('/api/v1/cameras/a', expect.objectContaining({ method: 'DELETE' }))
    if (message) expect(await screen.findByRole('alert')).toHaveTextContent(message)
    else expect(screen.queryByRole('alert')).not.toBeInTheDocument()
  })

  it('follows renames and removals made elsewhere, closing a dialog open for a camera that left', async () => {
    await renderWith(twoCameras())
    await send('camera_updated', { camera_id: 'b', friendly_name: 'Side', created_at: '2026-06-06T11:00:00Z', updated_at: '2026-06-06T12:00:00Z' })
    expect(cardNames()).toEqual(['Alpha', 'Side'])

    await userEvent.click(screen.getByRole('button', { name: 'Edit Alpha' }))
    expect(screen.getByRole('dialog', { name: 'Edit Alpha' })).toBeInTheDocument()
    await send('camera_removed', { camera_id: 'a' })
    expect(cardNames()).toEqual(['Side'])
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument()
    expect(summary()).toHaveTextContent('1 camera · 1 online · 0 recording')
  })

  it.each(['c:1', 'a b', 'x?y', '50%'])('reaches a camera with the id %s', async (id) => {
    const path = `/api/v1/cameras/${encodeURIComponent(id)}`
    const fetchMock = await renderWith([camera(id, { friendly_name: 'Odd' })], { [`${path}/start`]: ok })
    await userEvent.click(screen.getByRole('button', { name: 'Record Odd' }))
    await waitFor(() => expect(fetchMock).toHaveBeenCalledWith(`${path}/start`, expect.objectContaining({ method: 'POST' })))
    expect(screen.queryByRole('alert')).not.toBeInTheDocument()
  })
})
