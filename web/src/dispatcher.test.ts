import { describe, expect, it, vi } from 'vitest'
import { dispatchMessage, type DispatchTarget } from './dispatcher'
import { alert, camera, take, takeCamera } from './test/fixtures'

function fakeTarget() {
  return {
    setConnection: vi.fn(),
    updateCamera: vi.fn(),
    setOnline: vi.fn(),
    setOffline: vi.fn(),
    setRecording: vi.fn(),
    addRegistered: vi.fn(),
    renameCamera: vi.fn(),
    removeCamera: vi.fn(),
    setMqtt: vi.fn(),
    setCommand: vi.fn(),
    setTake: vi.fn(),
    setTakeCamera: vi.fn(),
    setAlert: vi.fn(),
  } satisfies DispatchTarget
}

const envelope = (type: string, payload?: unknown) =>
  JSON.stringify({ id: 7, payload, ts: '2026-06-06T12:00:00Z', type })

describe('dispatchMessage', () => {
  const status = camera('cam-01', { battery_pct: 12 })
  const confirmed = { word: 'start', state: 'confirmed', sent_at: '2026-06-06T12:00:00Z', confirmed_at: '2026-06-06T12:00:00.400Z', latency_ms: 400 }
  const running = take(4, [takeCamera('cam-01')])
  const battery = alert(3, { severity: 'critical' })
  const hubWide = alert(4, { kind: 'broker_down', camera_id: null, message: 'Broker link down for 30 s' })

  it.each([
    { type: 'connected', payload: undefined, call: 'setConnection', args: ['connected'] },
    { type: 'camera_status', payload: status, call: 'updateCamera', args: [status] },
    { type: 'camera_online', payload: { camera_id: 'cam-01' }, call: 'setOnline', args: ['cam-01'] },
    // The hub sends the camera with the time of the heartbeat that brought it back.
    { type: 'camera_online', payload: camera('cam-01', { last_seen: '2026-06-06T12:00:05Z' }), call: 'setOnline', args: ['cam-01', '2026-06-06T12:00:05Z'] },
    {
      type: 'camera_registered',
      payload: { camera_id: 'cam-09', friendly_name: 'New', created_at: '2026-06-06T11:59:00Z', updated_at: '2026-06-06T11:59:00Z' },
      call: 'addRegistered',
      args: ['cam-09', 'New', '2026-06-06T11:59:00Z'],
    },
    { type: 'camera_registered', payload: { camera_id: 'cam-09' }, call: 'addRegistered', args: ['cam-09', '', '2026-06-06T12:00:00Z'] },
    {
      type: 'mqtt_disconnected',
      payload: { connected: false, broker: '127.0.0.1:1883', since: '2026-06-06T12:00:00Z' },
      call: 'setMqtt',
      args: [{ connected: false, broker: '127.0.0.1:1883', since: '2026-06-06T12:00:00Z' }],
    },
    {
      type: 'mqtt_connected',
      payload: { connected: true, broker: '127.0.0.1:1883', since: '2026-06-06T12:00:00Z' },
      call: 'setMqtt',
      args: [{ connected: true, broker: '127.0.0.1:1883', since: '2026-06-06T12:00:00Z' }],
    },
    { type: 'camera_offline', payload: camera('cam-01', { online: false }), call: 'setOffline', args: ['cam-01'] },
    { type: 'recording_event', payload: { camera_id: 'cam-01', recording: true }, call: 'setRecording', args: ['cam-01', true] },
    { type: 'recording_event', payload: { camera_id: 'cam-01', recording: false }, call: 'setRecording', args: ['cam-01', false] },
    { type: 'command_confirmed', payload: { ...confirmed, camera_id: 'cam-01' }, call: 'setCommand', args: ['cam-01', confirmed] },
    {
      type: 'command_unconfirmed',
      payload: { word: 'stop', state: 'unconfirmed', sent_at: '2026-06-06T12:00:00Z', confirmed_at: null, latency_ms: null, camera_id: 'cam-01' },
      call: 'setCommand',
      args: ['cam-01', { word: 'stop', state: 'unconfirmed', sent_at: '2026-06-06T12:00:00Z', confirmed_at: null, latency_ms: null }],
    },
    { type: 'take_started', payload: running, call: 'setTake', args: [running] },
    { type: 'take_stopped', payload: { ...running, state: 'stopped' }, call: 'setTake', args: [{ ...running, state: 'stopped' }] },
    { type: 'take_camera', payload: { take_id: 4, camera: takeCamera('cam-02') }, call: 'setTakeCamera', args: [4, takeCamera('cam-02')] },
    {
      type: 'camera_updated',
      payload: { camera_id: 'cam-01', friendly_name: 'Porch', created_at: '2026-06-06T11:00:00Z', updated_at: '2026-06-06T12:00:00Z' },
      call: 'renameCamera',
      args: ['cam-01', 'Porch'],
    },
    { type: 'camera_removed', payload: { camera_id: 'c:1' }, call: 'removeCamera', args: ['c:1'] },
    { type: 'alert_raised', payload: battery, call: 'setAlert', args: ['alert_raised', battery] },
    { type: 'alert_raised', payload: hubWide, call: 'setAlert', args: ['alert_raised', hubWide] },
    // Fields that may be null are null also when the hub leaves them out.
    {
      type: 'alert_acked',
      payload: { id: 3, kind: 'video_low', severity: 'warning', camera_id: 'c', message: 'm', raised_at: 't', acked_at: 'u', acked_by: '::1' },
      call: 'setAlert',
      args: ['alert_acked', { id: 3, kind: 'video_low', severity: 'warning', camera_id: 'c', message: 'm', raised_at: 't', cleared_at: null, acked_at: 'u', acked_by: '::1' }],
    },
    { type: 'alert_cleared', payload: { ...battery, cleared_at: '2026-06-06T12:05:00.000Z' }, call: 'setAlert', args: ['alert_cleared', { ...battery, cleared_at: '2026-06-06T12:05:00.000Z' }] },
  ] as const)('$type → $call($args)', ({ type, payload, call, args }) => {
    const target = fakeTarget()
    dispatchMessage(envelope(type, payload), target)

    expect(target[call]).toHaveBeenCalledExactlyOnceWith(...args)
    const others = Object.entries(target).filter(([name]) => name !== call)
    for (const [, fn] of others) expect(fn).not.toHaveBeenCalled()
  })

  it.each([
    ['data that is not JSON', 'not json{'],
    ['a JSON value that is not an envelope', '[1,2]'],
    ['an envelope without a type', JSON.stringify({ id: 1, payload: status })],
    ['camera_registered without a camera id', envelope('camera_registered', { friendly_name: 'New' })],
    ['mqtt_disconnected without the connected flag', envelope('mqtt_disconnected', { broker: 'x' })],
    ['mqtt_connected with a payload that is not an object', envelope('mqtt_connected', true)],
    ['reconnected, which has no envelope', JSON.stringify({ type: 'reconnected', last_event_id: '42' })],
    ['an unknown type', envelope('camera_exploded', status)],
    ['a type that names an object property', envelope('toString', status)],
    ['camera_status without payload', envelope('camera_status')],
    ['camera_status with an empty camera id', envelope('camera_status', camera(''))],
    ['camera_offline with a numeric camera id', envelope('camera_offline', { camera_id: 5 })],
    ['camera_online with a payload that is a string', envelope('camera_online', 'cam-01')],
    ['recording_event whose recording is not a boolean', envelope('recording_event', { camera_id: 'cam-01', recording: 1 })],
    ['recording_event without recording', envelope('recording_event', { camera_id: 'cam-01' })],
    ['command_confirmed without a camera id', envelope('command_confirmed', confirmed)],
    ['command_confirmed with an unknown word', envelope('command_confirmed', { ...confirmed, word: 'pause', camera_id: 'cam-01' })],
    ['take_started whose payload is not a take', envelope('take_started', { id: 4 })],
    ['take_camera without its take id', envelope('take_camera', { camera: takeCamera('cam-01') })],
    ['camera_updated without a name', envelope('camera_updated', { camera_id: 'cam-01' })],
    ['camera_removed without a camera id', envelope('camera_removed', {})],
    ['alert_raised without an id', envelope('alert_raised', { ...battery, id: undefined })],
    ['alert_raised with a text id', envelope('alert_raised', { ...battery, id: '3' })],
    ['alert_raised with an unknown severity', envelope('alert_raised', { ...battery, severity: 'info' })],
    ['alert_cleared without its message', envelope('alert_cleared', { ...battery, message: null })],
    ['alert_acked whose payload is a list', envelope('alert_acked', [battery])],
  ])('ignores %s', (_, data) => {
    const target = fakeTarget()
    dispatchMessage(data, target)
    for (const fn of Object.values(target)) expect(fn).not.toHaveBeenCalled()
  })
})
