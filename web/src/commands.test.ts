import { describe, expect, it } from 'vitest'
import { ApiError } from './api'
import {
  afterFailure,
  bulkSummary,
  commandOf,
  commandShown,
  formatLatency,
  sentByPage,
  verdictOf,
  withCommand,
  withHubCommands,
  withTakeCommands,
  type BulkCamera,
  type CommandMap,
  type CommandShown,
  type TrackedCommand,
  type Verdict,
} from './commands'
import { camera } from './test/fixtures'
import type { CameraWatch, CommandWord, HubState, TakeCamera } from './types'

const hub = (state: TrackedCommand['state'], word: TrackedCommand['word'] = 'start', sentAt = '2026-06-06T12:00:00Z', latency: number | null = null): TrackedCommand => ({
  word,
  state,
  sent_at: sentAt,
  confirmed_at: state === 'confirmed' ? sentAt : null,
  latency_ms: latency,
})
const local = (word: TrackedCommand['word'], state: TrackedCommand['state'] = 'sent'): TrackedCommand => ({
  ...sentByPage(word, Date.parse('2026-06-06T12:00:00Z')),
  state,
})
const brokerDown = new ApiError(502, 'failed to send command', 'broker_not_connected')

describe('commandShown', () => {
  it.each<[string, TrackedCommand | undefined, boolean, boolean, CommandShown]>([
    ['no command', undefined, false, false, null],
    ['a start on its way', local('start'), false, false, { kind: 'pending', word: 'start' }],
    ['a stop on its way', hub('sent', 'stop'), true, false, { kind: 'pending', word: 'stop' }],
    // The camera's own report may come before the hub's word.
    ['a start the camera already shows', hub('sent'), true, false, null],
    ['a start confirmed, recording', hub('confirmed', 'start', undefined, 420), true, false, { kind: 'confirmed', latencyMs: 420 }],
    ['a start confirmed, recording no longer', hub('confirmed', 'start', undefined, 420), false, false, null],
    ['a stop confirmed', hub('confirmed', 'stop', undefined, 300), false, false, null],
    ['a start unconfirmed', hub('unconfirmed'), false, false, { kind: 'failed', word: 'start', refused: false }],
    ['a stop unconfirmed', hub('unconfirmed', 'stop'), true, false, { kind: 'failed', word: 'stop', refused: false }],
    ['a start the broker refused', local('start', 'refused'), false, false, { kind: 'failed', word: 'start', refused: true }],
    ['an unconfirmed start the camera did later', hub('unconfirmed'), true, false, null],
    ['a camera that stopped by itself', hub('confirmed', 'start', undefined, 420), false, true, { kind: 'stopped_on_its_own' }],
    ['a camera that stopped by itself, recording again', hub('confirmed', 'start', undefined, 420), true, true, { kind: 'confirmed', latencyMs: 420 }],
    ['a new start after it stopped by itself', local('start'), false, true, { kind: 'pending', word: 'start' }],
  ])('%s', (_, command, recording, stoppedOnItsOwn, want) => {
    expect(commandShown(command, recording, stoppedOnItsOwn)).toEqual(want)
  })
})

describe('merging what the hub says into what the page holds', () => {
  const earlier = '2026-06-06T11:59:00Z'
  const later = '2026-06-06T12:01:00Z'

  it.each<[string, TrackedCommand | undefined, TrackedCommand, 'incoming' | 'existing']>([
    ['nothing held', undefined, hub('sent'), 'incoming'],
    ['a later command', hub('confirmed', 'start', earlier), hub('sent', 'stop', later), 'incoming'],
    ['the same command settled', hub('sent', 'start', earlier), hub('confirmed', 'start', earlier, 300), 'incoming'],
    ['an earlier command arriving late', hub('sent', 'stop', later), hub('confirmed', 'start', earlier), 'existing'],
    // A take's answer or a /api/v1/hub snapshot from before the camera confirmed, read after the event.
    ['the same command still on its way, after it settled', hub('confirmed', 'start', earlier, 300), hub('sent', 'start', earlier), 'existing'],
    // The page's own command, its time the browser's: only news of that word counts.
    ['the answer to the page\'s own command', local('start'), hub('unconfirmed', 'start', earlier), 'incoming'],
    ['the other word while the page\'s own command is out', local('start'), hub('confirmed', 'stop', later), 'existing'],
    ['anything after the page\'s own command was refused', local('start', 'refused'), hub('confirmed', 'stop', earlier), 'incoming'],
  ])('%s', (_, existing, incoming, kept) => {
    const map: CommandMap = existing ? new Map([['a', existing]]) : new Map()
    const next = withCommand(map, 'a', incoming)
    expect(next.get('a')).toBe(kept === 'incoming' ? incoming : existing)
    if (kept === 'existing') expect(next).toBe(map)
  })

  it('keeps the map when the news is what it holds, so nothing draws again', () => {
    const map: CommandMap = new Map([['a', hub('confirmed', 'start', undefined, 300)]])
    expect(withCommand(map, 'a', hub('confirmed', 'start', undefined, 300))).toBe(map)
  })

  it('takes /api/v1/hub: a command per camera, none where the hub has none unless the page still waits', () => {
    const watch = (id: string, command?: unknown): CameraWatch =>
      ({ camera_id: id, last_heartbeat: null, state: 'alive', ...(command === undefined ? {} : { command }) }) as CameraWatch
    const state: HubState = {
      version: '1',
      started_at: later,
      mqtt: { connected: true, broker: '', since: '' },
      cameras: [
        watch('a', { ...hub('unconfirmed'), camera_id: 'ignored' }),
        watch('b', null),
        watch('c', null),
        watch('d'),
        watch('e', { word: 'jump', state: 'sent', sent_at: later }),
      ],
    }
    const mine = local('stop')
    const map: CommandMap = new Map([
      ['b', hub('confirmed')],
      ['c', mine],
      ['d', hub('confirmed')],
    ])
    const next = withHubCommands(map, state)
    expect(Object.fromEntries(next)).toEqual({ a: hub('unconfirmed'), c: mine, d: hub('confirmed') })
  })

  it('takes a take\'s commands: the stop once there is one, the start before', () => {
    const takeCamera = (id: string, stop: TakeCamera['stop']): TakeCamera => ({
      camera_id: id,
      start: { state: 'confirmed', sent_at: earlier, confirmed_at: earlier, latency_ms: 500 },
      stop,
      periods: [],
      gaps: [],
      coverage: 1,
      battery_start: null,
      battery_end: null,
      video_start_sec: null,
      video_end_sec: null,
    })
    const next = withTakeCommands(new Map(), {
      cameras: [takeCamera('a', null), takeCamera('b', { state: 'sent', sent_at: later, confirmed_at: null, latency_ms: null })],
    })
    expect(next.get('a')).toEqual({ word: 'start', state: 'confirmed', sent_at: earlier, confirmed_at: earlier, latency_ms: 500 })
    expect(next.get('b')).toEqual({ word: 'stop', state: 'sent', sent_at: later, confirmed_at: null, latency_ms: null })
  })

  it.each([
    ['a command', { word: 'stop', state: 'confirmed', sent_at: earlier, confirmed_at: later, latency_ms: 120, camera_id: 'a' }, { word: 'stop', state: 'confirmed', sent_at: earlier, confirmed_at: later, latency_ms: 120 }],
    ['missing times read as null', { word: 'start', state: 'sent', sent_at: earlier }, { word: 'start', state: 'sent', sent_at: earlier, confirmed_at: null, latency_ms: null }],
    ['an unknown word', { word: 'record', state: 'sent', sent_at: earlier }, null],
    ['an unknown state', { word: 'start', state: 'lost', sent_at: earlier }, null],
    ['no send time', { word: 'start', state: 'sent' }, null],
    ['not an object', 'start', null],
  ])('reads %s', (_, value, want) => {
    expect(commandOf(value)).toEqual(want)
  })

  it.each([
    ['a 502 leaves it refused', new ApiError(502, 'failed to send command'), 'refused'],
    ['a 502 without a broker leaves it refused', brokerDown, 'refused'],
    ['any other failure puts back what was there', new ApiError(404, 'camera not found'), 'previous'],
    ['a hub out of reach puts back what was there', new ApiError(0, 'hub not reachable'), 'previous'],
  ])('a command whose request failed: %s', (_, error, want) => {
    const placed = local('start')
    const previous = hub('confirmed', 'stop')
    const after = afterFailure(placed, previous, error)
    if (want === 'previous') expect(after).toBe(previous)
    else expect(after).toEqual({ ...placed, state: 'refused' })
  })
})

describe('bulk commands', () => {
  const placed = local('start')
  const seen = { online: true, last_seen: '2026-06-06T12:00:00Z' }

  it.each<[string, CommandWord, BulkCamera, Verdict | null]>([
    ['still on its way', 'start', { camera: camera('a', seen), command: placed, placed }, null],
    ['the hub still waiting for a report', 'start', { camera: camera('a', seen), command: hub('sent'), placed }, null],
    ['confirmed by the hub', 'start', { camera: camera('a', seen), command: hub('confirmed'), placed }, { id: 'a', name: 'Camera a' }],
    ['shown by the camera\'s own report first', 'start', { camera: camera('a', { recording: true }), command: placed, placed }, { id: 'a', name: 'Camera a' }],
    ['unconfirmed', 'start', { camera: camera('a', seen), command: hub('unconfirmed'), placed }, { id: 'a', name: 'Camera a', reason: 'unconfirmed' }],
    ['unconfirmed, offline', 'start', { camera: camera('a', { online: false }), command: hub('unconfirmed'), placed }, { id: 'a', name: 'Camera a', reason: 'offline' }],
    ['unconfirmed, never seen', 'start', { camera: camera('a', { last_seen: '0001-01-01T00:00:00Z' }), command: hub('unconfirmed'), placed }, { id: 'a', name: 'Camera a', reason: 'never seen' }],
    ['refused by the broker', 'start', { camera: camera('a', seen), command: hub('refused'), placed }, { id: 'a', name: 'Camera a', reason: 'broker refused' }],
    ['sent to no broker, as the hub says', 'start', { camera: camera('a', seen), command: placed, placed, error: brokerDown }, { id: 'a', name: 'Camera a', reason: 'broker down' }],
    ['sent to no broker, as the page knows', 'start', { camera: camera('a', seen), command: placed, placed, error: new ApiError(502, 'failed to send command'), brokerDown: true }, { id: 'a', name: 'Camera a', reason: 'broker down' }],
    ['refused by a broker the page thinks up', 'start', { camera: camera('a', seen), command: placed, placed, error: new ApiError(502, 'failed to send command') }, { id: 'a', name: 'Camera a', reason: 'broker refused' }],
    ['a request that failed, with the hub\'s text', 'stop', { camera: camera('a', { recording: true }), command: placed, placed, error: new ApiError(404, 'camera not found') }, { id: 'a', name: 'Camera a', reason: 'camera not found' }],
    ['a camera removed meanwhile', 'start', { camera: undefined, command: placed, placed }, { id: 'a', name: 'a', reason: 'removed' }],
    ['no answer when the page stops waiting', 'start', { camera: camera('a', seen), command: placed, placed, expired: true }, { id: 'a', name: 'Camera a', reason: 'unconfirmed' }],
    ['no answer, offline, when the page stops waiting', 'start', { camera: camera('a', { online: false }), command: placed, placed, expired: true }, { id: 'a', name: 'Camera a', reason: 'offline' }],
    ['a stop on a camera already stopped', 'stop', { camera: camera('a', seen), command: placed, placed }, { id: 'a', name: 'Camera a' }],
  ])('a camera %s', (_, word, known, want) => {
    expect(verdictOf('a', word, known)).toEqual(want)
  })

  it.each<[string, Parameters<typeof bulkSummary>, string]>([
    ['all recording', ['start', [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }]], 'Start All: 2 of 2 recording'],
    ['all stopped', ['stop', [{ id: 'a', name: 'A' }]], 'Stop All: 1 of 1 stopped'],
    [
      'what each camera that did not start lacked, in the order sent',
      [
        'start',
        [
          { id: 'cam-01', name: 'Front' },
          { id: 'cam-11', name: 'Drone', reason: 'offline' },
          { id: 'cam-12', name: 'x', reason: 'never seen' },
        ],
      ],
      'Start All: 1 of 3 recording; did not start: Drone (cam-11, offline), x (cam-12, never seen)',
    ],
    ['a camera without a name of its own', ['stop', [{ id: 'cam-12', name: 'cam-12', reason: 'unconfirmed' }]], 'Stop All: 0 of 1 stopped; did not stop: cam-12 (unconfirmed)'],
    ['the selected ones', ['start', [{ id: 'a', name: 'A' }], 'selected'], 'Start selected: 1 of 1 recording'],
  ])('%s', (_, args, text) => {
    expect(bulkSummary(...args)).toBe(text)
  })
})

describe('formatLatency', () => {
  it.each([
    [0, '0 ms'],
    [420.4, '420 ms'],
    [999, '999 ms'],
    [1000, '1.0 s'],
    [1260, '1.2 s'],
    [9999, '9.9 s'],
    [14_900, '14 s'],
    [63_000, '1m 3s'],
  ])('%d ms is "%s"', (ms, text) => {
    expect(formatLatency(ms)).toBe(text)
  })
})
