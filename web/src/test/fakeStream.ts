/**
 * Stands in for the hub's event stream behind fetch: each request to the stream's path
 * becomes one FakeStream that a test answers, feeds and breaks by hand.
 */
export class FakeStream {
  static instances: FakeStream[] = []

  /** The newest request, the one the page is reading. */
  static get latest(): FakeStream {
    const stream = FakeStream.instances.at(-1)
    if (!stream) throw new Error('the event stream was not requested')
    return stream
  }

  readonly url: string
  readonly headers: Record<string, string>
  readonly signal: AbortSignal | undefined
  readonly response: Promise<Response>
  private answer!: (response: Response) => void
  private refuse!: (error: unknown) => void
  private controller: ReadableStreamDefaultController<Uint8Array> | null = null
  private nextId = 1
  private readonly encoder = new TextEncoder()

  constructor(url: string, init: RequestInit | undefined) {
    this.url = url
    this.headers = { ...(init?.headers as Record<string, string> | undefined) }
    this.signal = init?.signal ?? undefined
    this.response = new Promise<Response>((resolve, reject) => {
      this.answer = resolve
      this.refuse = reject
    })
    // An aborted request fails the way fetch does, before or after the answer.
    this.signal?.addEventListener('abort', () => {
      const error = new DOMException('aborted', 'AbortError')
      this.refuse(error)
      try {
        this.controller?.error(error)
      } catch {
        // already closed
      }
    })
    FakeStream.instances.push(this)
  }

  get aborted(): boolean {
    return this.signal?.aborted ?? false
  }

  /** Answers 200 with an open event stream. */
  open() {
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (this.controller = c) })
    this.answer(new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } }))
  }

  /** Answers with an error status and a JSON body. */
  reply(status: number, body: unknown = { error: 'unauthorized' }) {
    this.answer(new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } }))
  }

  /** The request fails before any answer, like a hub that is not there. */
  unreachable() {
    this.refuse(new TypeError('Failed to fetch'))
  }

  /** Raw text on the open stream. */
  write(text: string) {
    this.controller?.enqueue(this.encoder.encode(text))
  }

  /** Sends an envelope the way the hub frames it. */
  send(type: string, payload?: unknown) {
    const id = this.nextId++
    const envelope = { id, payload, ts: '2026-06-06T12:00:00Z', type }
    this.write(`id: ${id}\nevent: ${type}\ndata: ${JSON.stringify(envelope)}\n\n`)
  }

  /** The hub ends the stream (it went away cleanly). */
  end() {
    try {
      this.controller?.close()
    } catch {
      // already closed
    }
  }

  /** The connection breaks mid-stream. */
  fail() {
    try {
      this.controller?.error(new TypeError('network error'))
    } catch {
      // already closed
    }
  }

  static reset() {
    FakeStream.instances = []
  }
}

/** Lets pending reads, promise callbacks and zero-delay timers run. */
export function settle(ms = 5): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}
