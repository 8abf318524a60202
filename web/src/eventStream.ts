import { useEffect, useRef, useState } from 'react'
import { keyHeaders, noteAuthAnswer } from './auth'
import { SseParser, type SseEvent } from './sseParser'
import type { ConnectionState } from './types'

export const DEFAULT_STREAM_ENDPOINT = '/api/v1/events/stream'

export interface StreamOptions {
  url: string
  /** Sent as X-API-Key; null sends none. */
  apiKey: string | null
  onEvent(event: SseEvent): void
  onState(state: ConnectionState): void
  /** Runs the events of one read from the connection together (the page draws once for them). */
  batch?: (events: () => void) => void
  /** First wait before reconnecting, doubled after each failed try up to `maxDelay` (ms). */
  initialDelay?: number
  maxDelay?: number
  /**
   * A connection that delivers nothing at all for this long (ms) is taken as dead and
   * reopened. The hub sends a heartbeat comment every 30 s.
   */
  idleTimeout?: number
}

/**
 * Reads the event stream with fetch, which, unlike EventSource, can send the API key.
 * It reconnects by itself with a growing delay, sending the last event id it saw as
 * Last-Event-ID; it stops when the hub refuses the key ('unauthorized') until it is
 * opened again with another key. Returns the function that closes it for good.
 */
export function openEventStream(options: StreamOptions): () => void {
  const { url, apiKey, onEvent, onState } = options
  const batch = options.batch ?? ((events: () => void) => events())
  const initialDelay = options.initialDelay ?? 1000
  const maxDelay = options.maxDelay ?? 15_000
  const idleTimeout = options.idleTimeout ?? 45_000

  let closed = false
  let current: AbortController | null = null
  let wake: (() => void) | null = null
  let lastEventId = ''

  const pause = (ms: number) =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, ms)
      wake = () => {
        clearTimeout(timer)
        resolve()
      }
    })

  // One connection: resolves when it ended (for whatever reason), true if the hub took it.
  async function connect(): Promise<'ended' | 'failed' | 'refused'> {
    const abort = new AbortController()
    current = abort
    let idle: ReturnType<typeof setTimeout> | undefined
    const feed = () => {
      clearTimeout(idle)
      idle = setTimeout(() => abort.abort(), idleTimeout)
    }
    try {
      const headers: Record<string, string> = { Accept: 'text/event-stream', ...keyHeaders(apiKey) }
      if (lastEventId !== '') headers['Last-Event-ID'] = lastEventId
      feed()
      const response = await fetch(url, { headers, signal: abort.signal, cache: 'no-store' })
      noteAuthAnswer(apiKey, response.status)
      if (response.status === 401) return 'refused'
      if (!response.ok || !response.body) return 'failed'
      if (closed) return 'ended'
      onState('connected')
      const parser = new SseParser(lastEventId)
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader()
      for (;;) {
        feed()
        const { done, value } = await reader.read()
        if (done || closed) break
        const events = parser.push(value)
        batch(() => {
          for (const event of events) {
            lastEventId = parser.lastEventId
            onEvent(event)
            if (closed) break
          }
        })
        lastEventId = parser.lastEventId
      }
      void reader.cancel().catch(() => {})
      return 'ended'
    } catch {
      return 'failed'
    } finally {
      clearTimeout(idle)
      if (current === abort) current = null
    }
  }

  void (async () => {
    let delay = initialDelay
    onState('connecting')
    while (!closed) {
      const outcome = await connect()
      if (closed) return
      if (outcome === 'refused') {
        onState('unauthorized')
        return
      }
      // A connection the hub accepted starts the back-off over.
      if (outcome === 'ended') delay = initialDelay
      onState('error')
      await pause(delay)
      delay = Math.min(delay * 2, maxDelay)
    }
  })()

  return () => {
    closed = true
    current?.abort()
    wake?.()
    onState('disconnected')
  }
}

/**
 * Holds one stream for the life of the component (reopened when the endpoint or the key
 * changes) and hands every event's data to `onMessage`, which may also set the state.
 */
export function useEventStream(
  onMessage: (data: unknown, setConnection: (state: ConnectionState) => void) => void,
  endpoint: string = DEFAULT_STREAM_ENDPOINT,
  apiKey: string | null = null,
  batch?: (events: () => void) => void,
): ConnectionState {
  const [state, setState] = useState<ConnectionState>('disconnected')
  const handler = useRef(onMessage)

  useEffect(() => {
    handler.current = onMessage
  })

  useEffect(() => {
    let live = true
    const close = openEventStream({
      url: endpoint,
      apiKey,
      batch,
      onEvent: (event) => {
        if (live) handler.current(event.data, setState)
      },
      onState: (next) => {
        if (live) setState(next)
      },
    })
    return () => {
      close()
      live = false
      setState('disconnected')
    }
  }, [endpoint, apiKey, batch])

  return state
}
