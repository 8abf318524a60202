/** One event of a text/event-stream: its name ("message" when unnamed), data and last id. */
export interface SseEvent {
  type: string
  data: string
  id: string
}

/**
 * Turns the text of an event stream, in chunks of any size, into events, the way a
 * browser's EventSource does: lines end in LF, CR or CRLF; a blank line ends an event;
 * lines starting with ":" are comments; "data" lines join with LF; an event without
 * data is dropped; the last id carries over to later events.
 */
export class SseParser {
  lastEventId: string
  /** The reconnection delay the server asked for, in ms, or null. */
  retry: number | null = null
  private buffer = ''
  private data: string[] = []
  private type = ''
  private started = false
  // The last line ended in CR: an LF at the start of the next text belongs to it.
  private skipLF = false

  constructor(lastEventId = '') {
    this.lastEventId = lastEventId
  }

  push(chunk: string): SseEvent[] {
    this.buffer += chunk
    if (this.skipLF && this.buffer !== '') {
      this.skipLF = false
      if (this.buffer.startsWith('\n')) this.buffer = this.buffer.slice(1)
    }
    if (!this.started && this.buffer !== '') {
      this.started = true
      if (this.buffer.startsWith('\uFEFF')) this.buffer = this.buffer.slice(1)
    }
    const events: SseEvent[] = []
    for (;;) {
      const end = this.buffer.search(/[\r\n]/)
      if (end < 0) break
      let width = 1
      if (this.buffer[end] === '\r') {
        if (end === this.buffer.length - 1) this.skipLF = true
        else if (this.buffer[end + 1] === '\n') width = 2
      }
      const line = this.buffer.slice(0, end)
      this.buffer = this.buffer.slice(end + width)
      const event = this.line(line)
      if (event) events.push(event)
    }
    return events
  }

  private line(line: string): SseEvent | null {
    if (line === '') {
      const data = this.data
      const type = this.type || 'message'
      this.data = []
      this.type = ''
      return data.length === 0 ? null : { type, data: data.join('\n'), id: this.lastEventId }
    }
    if (line.startsWith(':')) return null
    const colon = line.indexOf(':')
    const field = colon < 0 ? line : line.slice(0, colon)
    let value = colon < 0 ? '' : line.slice(colon + 1)
    if (value.startsWith(' ')) value = value.slice(1)
    switch (field) {
      case 'event':
        this.type = value
        break
      case 'data':
        this.data.push(value)
        break
      case 'id':
        if (!value.includes('\0')) this.lastEventId = value
        break
      case 'retry':
        if (/^\d+$/.test(value)) this.retry = Number(value)
        break
    }
    return null
  }
}
