// The page against a hub made of fetch answers and a fake event stream, for the App tests.
import { act, render, screen, within } from '@testing-library/react'
import { vi } from 'vitest'
import App from '../App'
import { resetAuth } from '../auth'
import { resetRoute } from '../route'
import type { CameraStatus, HubState } from '../types'
import { FakeStream, settle } from './fakeStream'
import { jsonResponse } from './fixtures'

/** A page as a new visitor opens it: no stream, no stored key or view, at the cameras. */
export function freshPage() {
  FakeStream.reset()
  localStorage.clear()
  resetAuth()
  history.replaceState(null, '', '/')
  resetRoute()
}

/** Answers one path: given the method, the headers and the body as sent. */
export type Route = (method: string, headers: Record<string, string>, body?: string) => Promise<Response> | Response

export const STREAM = '/api/v1/events/stream'

/**
 * Answers fetch by path; the stream's path opens a FakeStream; an unknown path fails
 * like a hub that is not there.
 */
export function serve(routes: Record<string, Route>) {
  const fetchMock = vi.fn<typeof fetch>(async (input, init) => {
    if (String(input) === STREAM) return new FakeStream(STREAM, init).response
    // Routes are by path; a query (the history's span) does not pick another route.
    const route = routes[String(input).split('?')[0]]
    if (!route) throw new TypeError('Failed to fetch')
    return route(init?.method ?? 'GET', { ...(init?.headers as Record<string, string>) }, typeof init?.body === 'string' ? init.body : undefined)
  })
  vi.stubGlobal('fetch', fetchMock)
  return fetchMock
}

export const ok = () => jsonResponse({ status: 'ok' })
export const stream = () => FakeStream.latest
export const hubState = (fields: Partial<HubState> = {}): HubState => ({
  version: '0.1.0',
  started_at: '2026-06-06T11:00:00Z',
  mqtt: { connected: true, broker: '127.0.0.1:1883', since: '2026-06-06T11:00:00Z' },
  cameras: [],
  ...fields,
})
export const apiError = (status: number, error: string, details?: string) =>
  jsonResponse({ error, code: status, ...(details ? { details } : {}) }, status, 'Bad Gateway')
/** The hub's answer to a command while it has no broker: 502, with the error kind in a header. */
export const brokerDown = () =>
  new Response(JSON.stringify({ error: 'failed to send command', code: 502, details: 'broker not connected' }), {
    status: 502,
    statusText: 'Bad Gateway',
    headers: { 'Content-Type': 'application/json', 'X-Error-Kind': 'broker_not_connected' },
  })

/** A command state as the hub reports it. */
export function command(word: 'start' | 'stop', state: 'sent' | 'confirmed' | 'unconfirmed' | 'refused', latency: number | null = null) {
  return {
    word,
    state,
    sent_at: '2026-06-06T12:00:00Z',
    confirmed_at: state === 'confirmed' ? '2026-06-06T12:00:00.300Z' : null,
    latency_ms: latency,
  }
}

export function deferred() {
  let resolve!: (r: Response) => void
  const promise = new Promise<Response>((r) => (resolve = r))
  return { promise, resolve }
}

/** Renders the page on a hub with these cameras and routes; the stream is answered unless told not to. */
export async function renderWith(
  cameras: CameraStatus[] | null,
  routes: Record<string, Route> = {},
  { open = true } = {},
) {
  const fetchMock = serve({
    ...(cameras ? { '/api/v1/cameras': () => jsonResponse(cameras) } : {}),
    ...routes,
  })
  const view = render(<App />)
  if (cameras?.length) await screen.findAllByRole('article')
  if (open) await openStream()
  return Object.assign(fetchMock, { unmount: view.unmount })
}

export const cardNames = () => screen.queryAllByRole('article').map((card) => card.getAttribute('aria-label'))
export const summary = () => within(screen.getByRole('banner')).getByText(/recording$/)
/** Runs `change` on the stream and lets the page read what it wrote. */
export const onStream = (change: (s: FakeStream) => void) =>
  act(async () => {
    change(stream())
    await settle()
  })
export const send = (type: string, payload?: unknown) => onStream((s) => s.send(type, payload))
export const openStream = () => onStream((s) => s.open())
export const card = (name: string) => screen.getByRole('article', { name })

