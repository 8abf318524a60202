import { useEffect, useRef, useState } from 'react'
import type { ConnectionState } from './types'

export const DEFAULT_STREAM_ENDPOINT = '/api/v1/events/stream'

/** Named events the dashboard listens for, besides unnamed messages. */
export const STREAM_EVENTS = [
  'connected',
  'camera_status',
  'camera_online',
  'camera_offline',
  'recording_event',
] as const

// EventSource.CLOSED; spelled out so that a stand-in source without the constant still works.
const CLOSED = 2

/**
 * Holds one event-source connection for the life of the component and hands every
 * message's data to `onMessage`, which may also set the connection state. The connection is not reopened when `onMessage` changes,
 * and it never reconnects by itself beyond what the browser's event source does.
 */
export function useEventStream(
  onMessage: (data: unknown, setConnection: (state: ConnectionState) => void) => void,
  endpoint: string = DEFAULT_STREAM_ENDPOINT,
): ConnectionState {
  const [state, setState] = useState<ConnectionState>('disconnected')
  const handler = useRef(onMessage)
  const source = useRef<EventSource | null>(null)

  useEffect(() => {
    handler.current = onMessage
  })

  useEffect(() => {
    source.current?.close()
    setState('connecting')
    const es = new EventSource(endpoint)
    source.current = es

    const deliver = (event: MessageEvent) => handler.current(event.data, setState)
    es.onopen = () => setState('connected')
    // A closed source has given up for good; otherwise it is retrying on its own.
    es.onerror = () => setState(es.readyState === CLOSED ? 'disconnected' : 'error')
    es.onmessage = deliver
    for (const name of STREAM_EVENTS) es.addEventListener(name, deliver)

    return () => {
      es.close()
      if (source.current === es) source.current = null
      setState('disconnected')
    }
  }, [endpoint])

  return state
}
