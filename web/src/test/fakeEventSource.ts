type Listener = (event: MessageEvent) => void

/**
 * Stands in for the browser's EventSource: records what the page listens for and lets a
 * test open, fail and feed the connection by hand.
 */
export class FakeEventSource {
  static readonly CONNECTING = 0
  static readonly OPEN = 1
  static readonly CLOSED = 2
  static instances: FakeEventSource[] = []

  /** The newest source, the one the page is using. */
  static get latest(): FakeEventSource {
    const source = FakeEventSource.instances.at(-1)
    if (!source) throw new Error('no EventSource was opened')
    return source
  }

  readonly url: string
  readyState = FakeEventSource.CONNECTING
  onopen: ((event: Event) => void) | null = null
  onerror: ((event: Event) => void) | null = null
  onmessage: Listener | null = null
  private readonly listeners = new Map<string, Set<Listener>>()

  constructor(url: string | URL) {
    this.url = String(url)
    FakeEventSource.instances.push(this)
  }

  addEventListener(type: string, listener: Listener) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set())
    this.listeners.get(type)!.add(listener)
  }

  removeEventListener(type: string, listener: Listener) {
    this.listeners.get(type)?.delete(listener)
  }

  close() {
    this.readyState = FakeEventSource.CLOSED
  }

  get listenedEvents(): string[] {
    return [...this.listeners.keys()]
  }

  open() {
    this.readyState = FakeEventSource.OPEN
    this.onopen?.(new Event('open'))
  }

  /** An error while the source retries by itself, or, with `closed`, after it gave up. */
  fail(closed = false) {
    this.readyState = closed ? FakeEventSource.CLOSED : FakeEventSource.CONNECTING
    this.onerror?.(new Event('error'))
  }

  /** Delivers one message; `event` undefined sends an unnamed one. */
  emit(data: string, event?: string) {
    const message = new MessageEvent(event ?? 'message', { data })
    if (event === undefined) this.onmessage?.(message)
    else this.listeners.get(event)?.forEach((listener) => listener(message))
  }

  /** Sends an envelope the way the hub frames it. */
  send(type: string, payload?: unknown) {
    const envelope = { id: 1, payload, ts: '2026-06-06T12:00:00Z', type }
    this.emit(JSON.stringify(envelope), type)
  }

  static install() {
    FakeEventSource.instances = []
    globalThis.EventSource = FakeEventSource as unknown as typeof EventSource
  }
}
