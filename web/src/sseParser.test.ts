import { describe, expect, it } from 'vitest'
import { SseParser } from './sseParser'

// Feeds the text in pieces of every size from 1 to its length, which finds state kept
// wrongly across chunk borders (a CRLF split in two, a half line), and checks every split
// gives the same events.
function parseAllSplits(text: string) {
  const whole = new SseParser().push(text)
  for (let size = 1; size < text.length; size++) {
    const parser = new SseParser()
    const events = []
    for (let at = 0; at < text.length; at += size) events.push(...parser.push(text.slice(at, at + size)))
    expect(events, `chunks of ${size}`).toEqual(whole)
  }
  return whole
}

describe('SseParser', () => {
  it.each([
    ['a named event with an id', 'id: 7\nevent: camera_status\ndata: {"a":1}\n\n', [{ type: 'camera_status', data: '{"a":1}', id: '7' }]],
    ['an unnamed event', 'data: x\n\n', [{ type: 'message', data: 'x', id: '' }]],
    ['data lines joined with LF', 'data: one\ndata: two\n\n', [{ type: 'message', data: 'one\ntwo', id: '' }]],
    ['CRLF line ends', 'event: a\r\ndata: 1\r\n\r\n', [{ type: 'a', data: '1', id: '' }]],
    ['CR line ends', 'event: a\rdata: 1\r\r', [{ type: 'a', data: '1', id: '' }]],
    ['only one space after the colon taken off', 'data:  two spaces\ndata:none\n\n', [{ type: 'message', data: ' two spaces\nnone', id: '' }]],
    ['comments (the hub\'s heartbeat) skipped', ': heartbeat\n\n', []],
    ['an event without data dropped, its name not carried on', 'event: lost\n\ndata: y\n\n', [{ type: 'message', data: 'y', id: '' }]],
    ['a field without colon', 'data\n\n', [{ type: 'message', data: '', id: '' }]],
    ['unknown fields ignored', 'foo: bar\ndata: z\n\n', [{ type: 'message', data: 'z', id: '' }]],
    ['the id carried to later events', 'id: 4\ndata: a\n\ndata: b\n\n', [{ type: 'message', data: 'a', id: '4' }, { type: 'message', data: 'b', id: '4' }]],
    ['an id with NUL ignored', 'id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n', [{ type: 'message', data: 'a', id: '1' }, { type: 'message', data: 'b', id: '1' }]],
    ['a leading byte order mark', '\uFEFFdata: a\n\n', [{ type: 'message', data: 'a', id: '' }]],
    ['an unfinished event held back', 'data: a\n\ndata: b\n', [{ type: 'message', data: 'a', id: '' }]],
  ])('%s', (_, text, events) => {
    expect(parseAllSplits(text)).toEqual(events)
  })

  it('the hub\'s reconnected frame keeps the id the page sent', () => {
    const parser = new SseParser('41')
    const [event] = parser.push('id: 41\nevent: reconnected\ndata: {"type":"reconnected","last_event_id":"41"}\n\n')
    expect(event).toEqual({ type: 'reconnected', data: '{"type":"reconnected","last_event_id":"41"}', id: '41' })
    expect(parser.lastEventId).toBe('41')
  })

  it('reads retry only when it is a whole number', () => {
    const parser = new SseParser()
    parser.push('retry: 2500\n\nretry: soon\n\n')
    expect(parser.retry).toBe(2500)
  })
})
