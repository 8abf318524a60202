import { describe, expect, it } from 'vitest'
import { ApiError } from './api'
import { cameraLabels, failureCause, hasRecovered, type Recovery } from './notices'
import { camera } from './test/fixtures'
import type { ConnectionState } from './types'

const broker = new ApiError(502, 'failed to send command: broker not connected', 'broker_not_connected')
const missing = new ApiError(404, 'camera not found')

describe('cameraLabels', () => {
  it('adds the id only where names repeat, and uses the id for a camera without a name', () => {
    const labels = cameraLabels([
      camera('cam-01', { friendly_name: 'Front' }),
      camera('cam-02', { friendly_name: 'Rear' }),
      camera('alpha-01', { friendly_name: 'Front' }),
      camera('x-01', { friendly_name: '' }),
    ])
    expect([...labels.values()]).toEqual(['Front (cam-01)', 'Rear', 'Front (alpha-01)', 'x-01'])
  })
})

describe('failureCause', () => {
  it.each([
    ['an unreachable hub', new ApiError(0, 'hub not reachable'), null, { hub: true }],
    ['a hub error of the kind broker_not_connected', broker, null, { broker: true }],
    // The cause comes from the header, not from the wording of the text.
    ['a text that names the broker, without the kind', new ApiError(502, 'mqtt publish: broker refused'), null, {}],
    ['any error while the broker is known down', new ApiError(504, 'timeout'), false, { broker: true }],
    ['an error about the camera itself', missing, true, {}],
  ] as const)('%s', (_, error, mqttConnected, cause) => {
    expect(failureCause(error, mqttConnected)).toEqual(cause)
  })
})

describe('hasRecovered', () => {
  const cameras = new Map([
    ['a', camera('a', { recording: true })],
    ['b', camera('b', { recording: false })],
  ])
  const page = (mqttConnected: boolean | null, stream: ConnectionState = 'connected') => ({ cameras, mqttConnected, stream })

  it.each([
    ['every camera in the state asked for', { wanted: [{ id: 'a', recording: true }, { id: 'b', recording: false }] }, page(null), true],
    ['one camera not yet', { wanted: [{ id: 'a', recording: true }, { id: 'b', recording: true }] }, page(null), false],
    ['a camera no longer on the page', { wanted: [{ id: 'gone', recording: false }] }, page(null), false],
    ['nothing to wait for', {}, page(true), false],
    ['the broker back', { broker: true, wanted: [{ id: 'b', recording: true }] }, page(true), true],
    ['the broker still down', { broker: true }, page(false), false],
    ['the broker state unknown', { broker: true }, page(null), false],
    ['the hub answering again', { hub: true }, page(null, 'connected'), true],
    ['the hub still away', { hub: true }, page(null, 'error'), false],
  ] as [string, Recovery, ReturnType<typeof page>, boolean][])('%s', (_, recovery, state, want) => {
    expect(hasRecovered(recovery, state)).toBe(want)
  })
})
