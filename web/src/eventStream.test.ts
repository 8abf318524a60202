import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { authState, resetAuth, saveKey } from './auth'
import { openEventStream } from './eventStream'
import type { SseEvent } from './sseParser'
import { FakeStream, settle } from './test/fakeStream'
import type { ConnectionState } from './types'

function start(options: { apiKey?: string | null; idleTimeout?: number } = {}) {
  const states: ConnectionState[] = []
  const events: SseEvent[] = []
  const close = openEventStream({
    url: '/api/v1/events/stream',
    apiKey: options.apiKey ?? null,
    onEvent: (e) => events.push(e),
    onState: (s) => states.push(s),
    initialDelay: 100,
    maxDelay: 400,
    idleTimeout: options.idleTimeout,
  })
  return { states, events, close }
}

const stream = () => FakeStream.latest

describe('openEventStream', () => {
  beforeEach(() => {
    FakeStream.reset()
    localStorage.clear()
    resetAuth()
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init?: RequestInit) => new FakeStream(url, init).response),
    )
  })
  afterEach(() => vi.useRealTimers())

  it('sends the key and a text/event-stream Accept header, and hands on each event', async () => {
    const { states, events, close } = start({ apiKey: 's3cret' })
    await settle()
    expect(stream().headers).toEqual({ Accept: 'text/event-stream', 'X-API-Key': 's3cret' })
    stream().open()
    stream().send('connected')
    stream().write(': heartbeat\n\n')
    stream().send('camera_status', { camera_id: 'a' })
    await settle()

    expect(states).toEqual(['connecting', 'connected'])
    expect(events.map((e) => [e.type, e.id])).toEqual([['connected', '1'], ['camera_status', '2']])
    expect(JSON.parse(events[1].data).payload).toEqual({ camera_id: 'a' })
    close()
    expect(stream().aborted).toBe(true)
    expect(states.at(-1)).toBe('disconnected')
  })

  it('sends no key header without a key', async () => {
    start()
    await settle()
    expect(stream().headers).toEqual({ Accept: 'text/event-stream' })
  })

  it('reconnects after a break with Last-Event-ID, waiting longer after each failed try', async () => {
    vi.useFakeTimers()
    const { states } = start()
    await vi.advanceTimersByTimeAsync(0)
    stream().open()
    stream().send('connected')
    stream().send('camera_status', { camera_id: 'a' })
    await vi.advanceTimersByTimeAsync(0)
    stream().fail()
    await vi.advanceTimersByTimeAsync(0)
    expect(states.at(-1)).toBe('error')

    // Waits 100, 200, 400, 400 ms between tries while the hub is away.
    const gaps: number[] = []
    for (let attempt = 0; attempt < 4; attempt++) {
      const before = FakeStream.instances.length
      let waited = 0
      while (FakeStream.instances.length === before) {
        await vi.advanceTimersByTimeAsync(50)
        waited += 50
      }
      gaps.push(waited)
      expect(stream().headers['Last-Event-ID']).toBe('2')
      if (attempt < 3) stream().unreachable()
    }
    expect(gaps).toEqual([100, 200, 400, 400])

    // Back: the next break starts from the shortest wait again.
    stream().open()
    await vi.advanceTimersByTimeAsync(0)
    expect(states.at(-1)).toBe('connected')
    stream().end()
    await vi.advanceTimersByTimeAsync(0)
    expect(states.at(-1)).toBe('error')
    const before = FakeStream.instances.length
    await vi.advanceTimersByTimeAsync(100)
    expect(FakeStream.instances.length).toBe(before + 1)
  })

  it.each([
    [404, { error: 'not found' }],
    [503, { error: 'unavailable' }],
  ])('retries after status %s', async (status, body) => {
    const { states } = start()
    await settle()
    stream().reply(status, body)
    await settle()
    expect(states.at(-1)).toBe('error')
    await settle(150)
    expect(FakeStream.instances).toHaveLength(2)
  })

  it.each([
    ['without a key', null, 'needed'],
    ['with a wrong key', 'wrong', 'rejected'],
  ] as const)('stops on 401 %s and records why', async (_, key, status) => {
    if (key) saveKey(key)
    const { states } = start({ apiKey: key })
    await settle()
    stream().reply(401)
    await settle(250)
    expect(states.at(-1)).toBe('unauthorized')
    expect(FakeStream.instances).toHaveLength(1)
    expect(authState().status).toBe(status)
  })

  it('takes a connection that goes silent past the idle limit as dead and reopens it', async () => {
    vi.useFakeTimers()
    const { states } = start({ idleTimeout: 1000 })
    await vi.advanceTimersByTimeAsync(0)
    stream().open()
    await vi.advanceTimersByTimeAsync(900)
    stream().write(': heartbeat\n\n') // anything keeps it alive
    await vi.advanceTimersByTimeAsync(900)
    expect(stream().aborted).toBe(false)
    await vi.advanceTimersByTimeAsync(200)
    expect(FakeStream.instances[0].aborted).toBe(true)
    expect(states).toContain('error')
    await vi.advanceTimersByTimeAsync(100)
    expect(FakeStream.instances).toHaveLength(2)
  })

  it('opens nothing more once closed while waiting to reconnect', async () => {
    const { close } = start()
    await settle()
    stream().unreachable()
    await settle()
    close()
    await settle(250)
    expect(FakeStream.instances).toHaveLength(1)
  })
})
