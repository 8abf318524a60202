// How often the page draws each camera: a status report for one camera must not draw the
// others again, nor its own card when nothing the card shows changed. The card and row
// components are wrapped in a counter that keeps the real ones' comparison of props, so
// what is measured is whether the page hands an unchanged camera props that compare equal.
import { act, render, screen, within } from '@testing-library/react'
import { forwardRef, memo, type ComponentProps, type ComponentType, type MemoExoticComponent, type ReactNode } from 'react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { resetAuth } from './auth'
import type { CameraViewProps } from './components/CameraCard'
import { FakeStream, settle } from './test/fakeStream'
import { camera, jsonResponse, take, takeCamera } from './test/fixtures'
import type { CameraStatus, Take } from './types'

const draws = new Map<string, number>()

vi.mock('./components/CameraCard', async (importOriginal) => {
  const real = await importOriginal<typeof import('./components/CameraCard')>()
  type Memo = MemoExoticComponent<ComponentType<CameraViewProps>> & {
    type: ComponentType<CameraViewProps>
    compare: (a: CameraViewProps, b: CameraViewProps) => boolean
  }
  const counted = (Real: Memo) => {
    const Inner = Real.type
    return memo(function Counted(props: CameraViewProps) {
      draws.set(props.camera.camera_id, (draws.get(props.camera.camera_id) ?? 0) + 1)
      return <Inner {...props} />
    }, Real.compare)
  }
  return { ...real, CameraCard: counted(real.CameraCard as Memo), CameraRow: counted(real.CameraRow as Memo) }
})

// The header and the toolbar, counted the same way (both compare their props shallowly).
const pageDraws = new Map<string, number>()
const countPage = (name: string) => pageDraws.set(name, (pageDraws.get(name) ?? 0) + 1)

vi.mock('./components/Header', async (importOriginal) => {
  const real = await importOriginal<typeof import('./components/Header')>()
  type Props = Parameters<typeof real.Header>[0]
  const Inner = (real.Header as unknown as { type: ComponentType<Props> }).type
  return {
    ...real,
    Header: memo(function Counted(props: Props) {
      countPage('header')
      return <Inner {...props} />
    }),
  }
})

vi.mock('./components/Toolbar', async (importOriginal) => {
  const real = await importOriginal<typeof import('./components/Toolbar')>()
  type Props = ComponentProps<typeof real.Toolbar>
  const Inner = (real.Toolbar as unknown as { type: typeof real.Toolbar }).type
  return {
    ...real,
    Toolbar: memo(
      forwardRef<HTMLInputElement, Props>(function Counted(props, ref) {
        countPage('toolbar')
        return <Inner {...props} ref={ref} />
      }),
    ),
  }
})

// The take bar is drawn by its own store subscription too: the counter runs the real
// component's body itself, so every drawing of it counts.
vi.mock('./components/TakeBar', async (importOriginal) => {
  const real = await importOriginal<typeof import('./components/TakeBar')>()
  type Props = Parameters<typeof real.TakeBar>[0]
  const body = (real.TakeBar as unknown as { type: (props: Props) => ReactNode }).type
  return {
    ...real,
    TakeBar: memo(function Counted(props: Props) {
      countPage('take bar')
      return body(props)
    }),
  }
})

const { default: App } = await import('./App')

const ids = ['a', 'b', 'c', 'd']

async function renderPage(takes: Take[] = []) {
  vi.stubGlobal(
    'fetch',
    vi.fn<typeof fetch>(async (input, init) => {
      const path = String(input)
      if (path === '/api/v1/events/stream') return new FakeStream(path, init).response
      if (path === '/api/v1/cameras') return jsonResponse(ids.map((id) => camera(id, { friendly_name: id.toUpperCase() })))
      if (path.startsWith('/api/v1/takes')) return jsonResponse(takes)
      throw new TypeError('Failed to fetch')
    }),
  )
  render(<App />)
  await screen.findByRole('heading', { name: 'A' })
  if (takes.length) await screen.findByRole('heading', { name: takes[0].name })
  await act(async () => {
    FakeStream.latest.open()
    await settle()
  })
  draws.clear()
  pageDraws.clear()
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

  // Every camera reports about once a second; most reports change only the time.
  it.each(['cards', 'list'])(
    'in the %s view a report that changes nothing shown draws no card, and its time still shows',
    async (view) => {
      localStorage.setItem('corvane.view', view)
      await renderPage()
      const card = () => within(screen.getByRole(view === 'cards' ? 'article' : 'listitem', { name: 'B' }))
      expect(card().getByText(/\d+d ago/)).toBeInTheDocument()
      const now = new Date().toISOString()
      await send('camera_status', { ...camera('b', { friendly_name: 'B', last_seen: now }), battery_raw: 79 })
      await send('camera_online', { camera_id: 'c', last_seen: now })
      expect(Object.fromEntries(draws)).toEqual({})
      expect(card().getByText('just now')).toBeInTheDocument()
      expect(within(screen.getByRole(view === 'cards' ? 'article' : 'listitem', { name: 'C' })).getByText('just now')).toBeInTheDocument()
    },
  )

  it('a report draws the header only when its counts change, and never the toolbar', async () => {
    await renderPage()
    await send('camera_status', camera('b', { friendly_name: 'B', battery_pct: 12 }))
    await send('camera_status', camera('c', { friendly_name: 'C', last_seen: new Date().toISOString() }))
    expect(Object.fromEntries(pageDraws)).toEqual({})
    await send('camera_offline', { camera_id: 'd' })
    expect(Object.fromEntries(pageDraws)).toEqual({ header: 1 })
  })

  it('with a take running, a report draws the take bar only when its count changes, and its clock draws nothing else', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    try {
      await renderPage([take(1, ids.map((id) => takeCamera(id)))])
      await send('camera_status', camera('b', { friendly_name: 'B', battery_pct: 12 }))
      expect(Object.fromEntries(pageDraws)).toEqual({})
      await act(async () => {
        vi.advanceTimersByTime(3000)
      })
      expect(Object.fromEntries(pageDraws)).toEqual({})
      expect(Object.fromEntries(draws)).toEqual({ b: 1 })
      await send('recording_event', { camera_id: 'c', recording: true })
      expect(pageDraws.get('take bar')).toBe(1)
    } finally {
      vi.useRealTimers()
    }
  })

  // Recording draws twice: the second time when the page notes when it began.
  const shownChanges: [string, Partial<CameraStatus>, number][] = [
    ['name', { friendly_name: 'Bee' }, 1],
    ['online', { online: false }, 1],
    ['recording', { recording: true }, 2],
    ['battery', { battery_pct: 79 }, 1],
    ['battery unknown', { battery_pct: null }, 1],
    ['remaining video', { video_remaining_sec: 3599 }, 1],
    ['resolution', { resolution: '1080p' }, 1],
    ['frame rate', { fps: 25 }, 1],
    ['mode', { mode: 'photo' }, 1],
    ['never seen', { last_seen: '0001-01-01T00:00:00Z', resolution: '', fps: 0 }, 1],
  ]
  it.each(shownChanges)('a report that changes the %s draws that card', async (_, fields, times) => {
    await renderPage()
    await send('camera_status', camera('b', { friendly_name: 'B', ...fields }))
    expect(Object.fromEntries(draws)).toEqual({ b: times })
  })
})
