// How often the page draws each camera: a status report for one camera must not draw the
// others again. The card and row components are wrapped in a counter that compares props
// the way the real ones do (React.memo), so what is measured is whether the page hands an
// unchanged camera the same props: the same camera object and the same callbacks.
import { act, render, screen } from '@testing-library/react'
import { memo, type ComponentType } from 'react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { resetAuth } from './auth'
import type { CameraViewProps } from './components/CameraCard'
import { FakeStream, settle } from './test/fakeStream'
import { camera, jsonResponse } from './test/fixtures'

const draws = new Map<string, number>()

vi.mock('./components/CameraCard', async (importOriginal) => {
  const real = await importOriginal<typeof import('./components/CameraCard')>()
  const counted = (Inner: ComponentType<CameraViewProps>) =>
    memo(function Counted(props: CameraViewProps) {
      draws.set(props.camera.camera_id, (draws.get(props.camera.camera_id) ?? 0) + 1)
      return <Inner {...props} />
    })
  return { ...real, CameraCard: counted(real.CameraCard), CameraRow: counted(real.CameraRow) }
})

const { default: App } = await import('./App')

const ids = ['a', 'b', 'c', 'd']

async function renderPage() {
  vi.stubGlobal(
    'fetch',
    vi.fn<typeof fetch>(async (input, init) => {
      const path = String(input)
      if (path === '/api/v1/events/stream') return new FakeStream(path, init).response
      if (path === '/api/v1/cameras') return jsonResponse(ids.map((id) => camera(id, { friendly_name: id.toUpperCase() })))
      throw new TypeError('Failed to fetch')
    }),
  )
  render(<App />)
  await screen.findByRole('heading', { name: 'A' })
  await act(async () => {
    FakeStream.latest.open()
    await settle()
  })
  draws.clear()
}

const send = (type: string, payload: unknown) =>
  act(async () => {
    FakeStream.latest.send(type, payload)
    await settle()
  })

describe('drawing cameras', () => {
  beforeEach(() => {
    FakeStream.reset()
    localStorage.clear()
    resetAuth()
    draws.clear()
  })

  it.each(['cards', 'list'])('in the %s view a report draws only its own camera', async (view) => {
    localStorage.setItem('corvane.view', view)
    await renderPage()
    await send('camera_status', camera('b', { friendly_name: 'B', battery_pct: 12 }))
    await send('recording_event', { camera_id: 'c', recording: true })
    await send('camera_offline', { camera_id: 'd' })
    // c twice: once for the recording, once more when the page notes when it began.
    expect(Object.fromEntries(draws)).toEqual({ b: 1, c: 2, d: 1 })
  })
})
