// The take bar and the Takes view against the fake hub of test/page.
import { screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { forgetKey, saveKey } from './auth'
import { resetRoute } from './route'
import { camera, jsonResponse, take, takeCamera } from './test/fixtures'
import { apiError, freshPage, renderWith, send, type Route } from './test/page'
import type { Readiness, Take } from './types'

beforeEach(freshPage)

const bar = () => within(screen.getByRole('region', { name: 'Take' }))
const cameras = () => [camera('a', { friendly_name: 'Alpha' }), camera('b', { friendly_name: 'Beta' })]
const sent = { state: 'sent', sent_at: '2026-06-06T12:00:00Z', confirmed_at: null, latency_ms: null } as const
const started = take(7, [takeCamera('a', { start: sent, periods: [] }), takeCamera('b', { start: sent, periods: [] })])

const notReady: Readiness = {
  ready: false,
  cameras: [
    { camera_id: 'a', ready: true, problems: [] },
    {
      camera_id: 'b',
      ready: false,
      problems: [
        { check: 'battery', text: 'battery 12% (needs 20%)' },
        { check: 'video', text: 'video 5m left (needs 10m)' },
      ],
    },
  ],
}

/** GET lists `list`; POST answers `start` and records each body sent. */
function takesRoute(list: Take[], start: (body: Record<string, unknown>) => Response): Route & { bodies: Record<string, unknown>[] } {
  const bodies: Record<string, unknown>[] = []
  const route = (method: string, _: Record<string, string>, body?: string) => {
    if (method !== 'POST') return jsonResponse(list)
    const parsed = JSON.parse(body ?? '{}') as Record<string, unknown>
    bodies.push(parsed)
    return start(parsed)
  }
  return Object.assign(route, { bodies })
}

describe('the take bar', () => {
  it('starts a take with one click when every camera is ready, and follows it', async () => {
    const takes = takesRoute([], () => jsonResponse(started, 201))
    await renderWith(cameras(), {
      '/api/v1/readiness': () => jsonResponse({ ready: true, cameras: notReady.cameras.map((c) => ({ ...c, ready: true, problems: [] })) }),
      '/api/v1/takes': takes,
    })
    await userEvent.type(bar().getByRole('textbox', { name: 'Take name' }), 'Scene 4')
    await userEvent.click(bar().getByRole('button', { name: 'Start take' }))

    expect(await bar().findByRole('heading', { name: 'Take 7' })).toBeInTheDocument()
    expect(takes.bodies).toEqual([{ name: 'Scene 4' }])
    expect(bar().getByTestId('take-count')).toHaveTextContent('0 of 2 recording')
    expect(within(screen.getByRole('article', { name: 'Alpha' })).getByText('Starting…')).toBeInTheDocument()

    await send('recording_event', { camera_id: 'a', recording: true })
    expect(bar().getByTestId('take-count')).toHaveTextContent('1 of 2 recording')
    expect(bar().getByRole('button', { name: 'Show Beta (b): starting' })).toBeInTheDocument()
    expect(bar().queryByRole('button', { name: /^Show Alpha/ })).not.toBeInTheDocument()
  })

  it('lists what keeps cameras from being ready, and starts anyway with force', async () => {
    const takes = takesRoute([], (body) => (body.force ? jsonResponse(started, 201) : apiError(409, 'cameras not ready')))
    await renderWith(cameras(), { '/api/v1/readiness': () => jsonResponse(notReady), '/api/v1/takes': takes })
    await userEvent.click(bar().getByRole('button', { name: 'Start take' }))

    const review = await bar().findByRole('group', { name: 'Cameras not ready' })
    expect(review).toHaveTextContent('1 of 2 cameras not ready')
    expect(within(review).getByRole('listitem')).toHaveTextContent('Beta (b): battery 12% (needs 20%); video 5m left (needs 10m)')
    expect(takes.bodies).toEqual([])
    expect(bar().getByRole('button', { name: 'Start take' })).toBeDisabled()

    await userEvent.click(within(review).getByRole('button', { name: 'Start anyway' }))
    expect(await bar().findByRole('heading', { name: 'Take 7' })).toBeInTheDocument()
    expect(takes.bodies).toEqual([{ force: true }])
  })

  it('shows the readiness the hub answers with when a camera stopped being ready meanwhile', async () => {
    const takes = takesRoute([], (body) =>
      body.force
        ? jsonResponse(started, 201)
        : jsonResponse({ error: 'cameras not ready', code: 409, readiness: notReady }, 409),
    )
    await renderWith(cameras(), {
      '/api/v1/readiness': () => jsonResponse({ ready: true, cameras: [] }),
      '/api/v1/takes': takes,
    })
    await userEvent.click(bar().getByRole('button', { name: 'Start take' }))
    expect(await bar().findByRole('group', { name: 'Cameras not ready' })).toHaveTextContent('battery 12% (needs 20%)')
    await userEvent.click(bar().getByRole('button', { name: 'Cancel' }))
    expect(bar().queryByRole('group')).not.toBeInTheDocument()
    expect(bar().getByRole('button', { name: 'Start take' })).toBeEnabled()
  })

  it('shows the take another client started first instead', async () => {
    await renderWith(cameras(), {
      '/api/v1/readiness': () => jsonResponse({ ready: true, cameras: [] }),
      '/api/v1/takes': takesRoute([], () => jsonResponse({ error: 'a take is running', code: 409, take_id: 7 }, 409)),
      '/api/v1/takes/7': () => jsonResponse(started),
    })
    await userEvent.click(bar().getByRole('button', { name: 'Start take' }))
    expect(await bar().findByRole('heading', { name: 'Take 7' })).toBeInTheDocument()
  })

  it.each([
    [
      'without a broker',
      () =>
        new Response(JSON.stringify({ error: 'failed to send command', code: 502 }), {
          status: 502,
          headers: { 'X-Error-Kind': 'broker_not_connected' },
        }),
      'Could not start the take: the hub has no broker',
    ],
    ['for its own reason', () => apiError(500, 'database error'), 'Could not start the take: database error'],
  ])('says why the hub did not start the take %s', async (_, answer, text) => {
    await renderWith(cameras(), {
      '/api/v1/readiness': () => jsonResponse({ ready: true, cameras: [] }),
      '/api/v1/takes': takesRoute([], answer),
    })
    await userEvent.click(bar().getByRole('button', { name: 'Start take' }))
    expect(await bar().findByRole('alert')).toHaveTextContent(text)
    expect(bar().getByRole('button', { name: 'Start take' })).toBeEnabled()
  })

  it('finds a running take on load; a camera not recording, clicked, is shown selected', async () => {
    const running = take(3, [takeCamera('a'), takeCamera('b')], { name: 'Scene 1' })
    await renderWith([camera('a', { friendly_name: 'Alpha', recording: true }), camera('b', { friendly_name: 'Beta', online: false })], {
      '/api/v1/takes': () => jsonResponse([running]),
    })
    expect(await bar().findByRole('heading', { name: 'Scene 1' })).toBeInTheDocument()
    expect(bar().getByText('elapsed', { exact: false })).toBeInTheDocument()
    expect(bar().getByTestId('take-count')).toHaveTextContent('1 of 2 recording')

    const scroll = vi.fn()
    Element.prototype.scrollIntoView = scroll
    await userEvent.click(bar().getByRole('button', { name: 'Show Beta (b): offline' }))
    const box = within(screen.getByRole('article', { name: 'Beta' })).getByRole('checkbox', { name: 'Select Beta' })
    expect(box).toBeChecked()
    expect(box).toHaveFocus()
    expect(scroll).toHaveBeenCalledOnce()
  })

  it('names the first few cameras not recording, and the rest on request', async () => {
    const many = Array.from({ length: 9 }, (_, i) => `c${i}`)
    await renderWith(
      many.map((id) => camera(id, { friendly_name: id.toUpperCase() })),
      { '/api/v1/takes': () => jsonResponse([take(3, many.map((id) => takeCamera(id)))]) },
    )
    await bar().findByTestId('take-count')
    const named = () => bar().queryAllByRole('button', { name: /^Show / }).length
    expect(named()).toBe(6)
    await userEvent.click(bar().getByRole('button', { name: '3 more' }))
    expect(named()).toBe(9)
    await userEvent.click(bar().getByRole('button', { name: 'Fewer' }))
    expect(named()).toBe(6)
  })

  it('stops the take after asking, and then offers the next one', async () => {
    const running = take(3, [takeCamera('a')], { name: 'Scene 1' })
    const fetchMock = await renderWith([camera('a', { friendly_name: 'Alpha', recording: true })], {
      '/api/v1/takes': () => jsonResponse([running]),
      '/api/v1/takes/3/stop': () => jsonResponse({ ...running, state: 'stopping' }),
    })
    await userEvent.click(await bar().findByRole('button', { name: 'Stop take' }))
    const confirm = screen.getByRole('alertdialog', { name: 'Stop the take?' })
    expect(confirm).toHaveTextContent('“Scene 1” stops recording on every camera in it (1).')
    await userEvent.click(within(confirm).getByRole('button', { name: 'Stop take' }))

    expect(await bar().findByRole('button', { name: 'Stopping take…' })).toBeDisabled()
    expect(fetchMock).toHaveBeenCalledWith('/api/v1/takes/3/stop', expect.objectContaining({ method: 'POST' }))
    await send('take_stopped', { ...running, state: 'stopped', stopped_at: '2026-06-06T12:10:00Z' })
    expect(bar().getByRole('button', { name: 'Start take' })).toBeEnabled()
    expect(bar().getByText(/Last take:/)).toHaveTextContent('Last take: Scene 1 · 10m 0s · 1 cameras')
  })

  it('shows a take another client started, from its event', async () => {
    await renderWith(cameras())
    await send('take_started', started)
    expect(bar().getByRole('heading', { name: 'Take 7' })).toBeInTheDocument()
    expect(within(screen.getByRole('article', { name: 'Beta' })).getByText('Starting…')).toBeInTheDocument()
  })
})

describe('the Takes view', () => {
  afterEach(() => forgetKey())

  const list = (from: number, count: number) =>
    Array.from({ length: count }, (_, i) => take(from - i, [takeCamera('a', { coverage: 0.5 })], { state: 'stopped', stopped_at: '2026-06-06T12:05:00Z' }))

  it('lists the takes newest first, a page at a time, and keeps the newest current', async () => {
    const fetchMock = await renderWith(cameras(), {
      '/api/v1/takes': () => jsonResponse([]),
    })
    const asked: string[] = []
    fetchMock.mockImplementation(async (input) => {
      const url = String(input)
      if (!url.startsWith('/api/v1/takes')) return jsonResponse([])
      asked.push(url)
      return jsonResponse(url.includes('before=') ? list(20, 1) : list(40, 20))
    })
    await userEvent.click(screen.getByRole('link', { name: 'Takes' }))
    expect(location.pathname).toBe('/takes')
    const takes = await screen.findByRole('list', { name: 'Takes, newest first' })
    await waitFor(() => expect(within(takes).getAllByRole('listitem')).toHaveLength(20))
    expect(within(takes).getAllByRole('link')[0]).toHaveTextContent(/^Take 40Stopped.*5m 0s1 camera · 50% covered$/)

    await userEvent.click(screen.getByRole('button', { name: 'Older takes' }))
    await waitFor(() => expect(within(takes).getAllByRole('listitem')).toHaveLength(21))
    expect(asked).toEqual(['/api/v1/takes?limit=20', '/api/v1/takes?limit=20&before=21'])
    expect(screen.queryByRole('button', { name: 'Older takes' })).not.toBeInTheDocument()

    await send('take_started', take(41, []))
    expect(within(takes).getAllByRole('link')[0]).toHaveTextContent(/^Take 41Running/)
  })

  it('draws a take\'s timeline, a row per camera, and downloads its CSV with the kept key', async () => {
    saveKey('k-1')
    const stopped = take(
      7,
      [
        takeCamera('a', { coverage: 1, periods: [{ started_at: '2026-06-06T12:00:00Z', stopped_at: '2026-06-06T12:10:00Z' }] }),
        takeCamera('c:1', {
          coverage: 0.5,
          start: { state: 'unconfirmed', sent_at: '2026-06-06T12:00:00Z', confirmed_at: null, latency_ms: null },
          periods: [{ started_at: '2026-06-06T12:05:00Z', stopped_at: '2026-06-06T12:10:00Z' }],
          gaps: [{ from: '2026-06-06T12:00:00Z', to: '2026-06-06T12:05:00Z', kind: 'not_recording' }],
        }),
      ],
      { state: 'stopped', stopped_at: '2026-06-06T12:10:00Z' },
    )
    const csv: Record<string, string>[] = []
    const fetchMock = await renderWith(cameras(), {
      '/api/v1/takes': () => jsonResponse([stopped]),
      '/api/v1/takes/7': () => jsonResponse(stopped),
      '/api/v1/takes/7.csv': (_, headers) => {
        csv.push(headers)
        return new Response('camera_id\r\n', { status: 200 })
      },
    })
    const saved: string[] = []
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:csv', revokeObjectURL: vi.fn() }))
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      saved.push(`${this.download} ${this.href}`)
    })

    await userEvent.click(await screen.findByRole('link', { name: 'Take 7' }))
    expect(location.pathname).toBe('/takes/7')
    const rows = await screen.findByRole('list', { name: 'Timeline, one row per camera' })
    const bars = within(rows).getAllByRole('img')
    expect(bars.map((b) => b.getAttribute('aria-label')?.split(';')[0])).toEqual([
      'Alpha: recorded 10m 0s of 10m 0s (100%)',
      'c:1: recorded 5m 0s of 10m 0s (50%)',
    ])
    expect(bars[1]).toHaveAccessibleName(/not recording .+ to .+; start sent at .+, unconfirmed$/)
    const kinds = [...bars[1].querySelectorAll('[data-kind]')].map((s) => [s.getAttribute('data-kind'), (s as HTMLElement).style.left, (s as HTMLElement).style.width])
    expect(kinds).toEqual([
      ['recording', '50%', '50%'],
      ['not_recording', '0%', '50%'],
    ])
    expect(bars[1].querySelector('[data-mark]')).toHaveAttribute('data-mark', 'start unconfirmed')

    await userEvent.click(screen.getByRole('button', { name: 'Download CSV' }))
    await waitFor(() => expect(saved).toEqual(['take-7.csv blob:csv']))
    expect(csv).toEqual([{ 'X-API-Key': 'k-1' }])
    expect(fetchMock).toHaveBeenCalledWith('/api/v1/takes/7.csv', expect.anything())
    click.mockRestore()

    await userEvent.click(screen.getByRole('link', { name: 'All takes' }))
    expect(location.pathname).toBe('/takes')
  })

  it('follows a running take\'s cameras while its timeline is open', async () => {
    history.replaceState(null, '', '/takes/7')
    resetRoute()
    await renderWith(null, {
      '/api/v1/cameras': () => jsonResponse(cameras()),
      '/api/v1/takes/7': () => jsonResponse(started),
      '/api/v1/takes': () => jsonResponse([started]),
    })
    const rows = await screen.findByRole('list', { name: 'Timeline, one row per camera' })
    expect(within(rows).getAllByRole('img')[1].querySelectorAll('[data-kind]')).toHaveLength(0)

    await send('take_camera', {
      take_id: 7,
      camera: takeCamera('b', { gaps: [{ from: '2026-06-06T12:00:00Z', to: null, kind: 'offline' }], periods: [] }),
    })
    expect(within(rows).getAllByRole('img')[1].querySelector('[data-kind]')).toHaveAttribute('data-kind', 'offline')
    expect(screen.getByText('The take is running: the rows grow as it goes.')).toBeInTheDocument()
  })
})
