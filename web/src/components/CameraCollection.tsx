import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState, type ReactNode, type RefObject } from 'react'
import {
  gridColumns,
  OVERSCAN,
  ROW_ESTIMATE,
  ROW_GAP,
  ROW_STEP,
  rowOffsets,
  rowsInView,
  spacers,
  WINDOW_FROM,
  type WindowLayout,
} from '../cameraWindow'
import type { CameraStatus } from '../types'

interface CameraCollectionProps {
  cameras: readonly CameraStatus[]
  layout: WindowLayout
  /** One camera's card or row; it carries `data-camera-id`. */
  renderItem(camera: CameraStatus): ReactNode
  /** A camera to bring into view, with the focus on its checkbox. */
  reveal: string | null
  onRevealed(): void
}

const classes: Record<WindowLayout, string> = {
  grid: 'grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4',
  list: 'overflow-hidden rounded-xl border border-dark-600',
}

function itemOf(box: HTMLElement | null, id: string): HTMLElement | undefined {
  if (!box) return undefined
  for (const el of box.children) {
    if (el instanceof HTMLElement && el.dataset.cameraId === id) return el
  }
  return undefined
}

/**
 * The cameras as a card grid or a compact list. Up to WINDOW_FROM cameras every one is in
 * the page; past that only the rows on and near the screen are, between two blank spaces
 * as high as the rows they stand for, so that a rig of hundreds of cameras draws and
 * updates as fast as one of a few dozen. Rows are measured as they are drawn; the scroll
 * bar follows the measured heights.
 */
export function CameraCollection({ cameras, layout, renderItem, reveal, onRevealed }: CameraCollectionProps) {
  const box = useRef<HTMLElement | null>(null)
  const windowed = cameras.length > WINDOW_FROM
  const tracks = useGridColumns(box, windowed && layout === 'grid')
  const columns = layout === 'grid' ? tracks : 1
  const gap = ROW_GAP[layout]
  // Measured heights by camera id; `remeasured` draws the spaces again when one changes.
  const heights = useRef(new Map<string, number>())
  const [, remeasured] = useReducer((n: number) => n + 1, 0)
  const ids = cameras.map((c) => c.camera_id)
  const offsets = rowOffsets(ids, columns, heights.current, ROW_ESTIMATE[layout], gap)
  const rows = offsets.length - 1
  const total = offsets[rows]

  // The rows drawn, [first, end): at first those that fill the screen from the top.
  const [range, setRange] = useState<[number, number]>(() => rowsInView(offsets, 0, window.innerHeight * (1 + OVERSCAN), ROW_STEP[layout]))
  const latest = useRef({ offsets, layout })
  latest.current = { offsets, layout }
  const placeRows = useCallback(() => {
    const el = box.current
    if (!el) return
    const { offsets, layout } = latest.current
    const top = -el.getBoundingClientRect().top
    const margin = window.innerHeight * OVERSCAN
    const next = rowsInView(offsets, top - margin, top + window.innerHeight + margin, ROW_STEP[layout])
    setRange((current) => (current[0] === next[0] && current[1] === next[1] ? current : next))
  }, [])

  // Scrolling and resizing move the drawn rows, at most once a frame.
  useEffect(() => {
    if (!windowed) return
    let frame = 0
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(() => ((frame = 0), placeRows()))
    }
    window.addEventListener('scroll', schedule, { passive: true })
    window.addEventListener('resize', schedule)
    return () => {
      window.removeEventListener('scroll', schedule)
      window.removeEventListener('resize', schedule)
      cancelAnimationFrame(frame)
    }
  }, [windowed, placeRows])
  // A new count, order or row height: the rows in view may be others now.
  useLayoutEffect(() => {
    if (windowed) placeRows()
  }, [windowed, placeRows, rows, columns, total])

  // Each drawn item is measured by the browser as it lays it out, without a layout of its own.
  const observer = useRef<ResizeObserver | null>(null)
  const watched = useRef(new Set<Element>())
  useEffect(() => {
    if (!windowed || typeof ResizeObserver === 'undefined') return
    const seen = watched.current
    observer.current = new ResizeObserver((entries) => {
      let changed = false
      for (const entry of entries) {
        const id = (entry.target as HTMLElement).dataset.cameraId
        const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height
        if (!id || height <= 0 || Math.abs((heights.current.get(id) ?? -1) - height) < 0.5) continue
        heights.current.set(id, height)
        changed = true
      }
      if (changed) remeasured()
    })
    return () => {
      observer.current?.disconnect()
      observer.current = null
      seen.clear()
    }
  }, [windowed])
  useLayoutEffect(() => {
    const ro = observer.current
    const el = box.current
    if (!ro || !el) return
    const seen = watched.current
    for (const item of seen) {
      if (!item.isConnected) {
        ro.unobserve(item)
        seen.delete(item)
      }
    }
    for (const item of el.children) {
      if (!seen.has(item) && (item as HTMLElement).dataset.cameraId) {
        ro.observe(item)
        seen.add(item)
      }
    }
  })

  // A camera to show: drawn already, it is scrolled to; otherwise its row is drawn first,
  // where the page jumps to, and shown on the next pass.
  const [first, end] = windowed ? [Math.min(range[0], rows), Math.min(range[1], rows)] : [0, rows]
  useEffect(() => {
    if (reveal === null) return
    const index = ids.indexOf(reveal)
    if (index < 0) return
    const target = itemOf(box.current, reveal)
    if (target) {
      const still = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches
      target.scrollIntoView?.({ block: 'center', behavior: still ? 'auto' : 'smooth' })
      target.querySelector<HTMLElement>('input[type="checkbox"]')?.focus({ preventScroll: true })
      onRevealed()
      return
    }
    if (!windowed) return
    const row = Math.floor(index / columns)
    const top = (box.current?.getBoundingClientRect().top ?? 0) + window.scrollY
    window.scrollTo({ top: top + offsets[row] - window.innerHeight / 2 })
    setRange([Math.floor(row / ROW_STEP[layout]) * ROW_STEP[layout], Math.min(rows, row + ROW_STEP[layout])])
  })

  const [above, below] = windowed ? spacers(offsets, [first, end], gap) : [0, 0]
  const items = cameras.slice(first * columns, Math.min(cameras.length, end * columns)).map(renderItem)
  if (layout === 'list') {
    return (
      <ul ref={(el) => void (box.current = el)} className={classes.list} aria-label="Cameras">
        {above > 0 && <li aria-hidden="true" style={{ height: above }} />}
        {items}
        {below > 0 && <li aria-hidden="true" style={{ height: below }} />}
      </ul>
    )
  }
  return (
    <div ref={(el) => void (box.current = el)} className={classes.grid}>
      {above > 0 && <div aria-hidden="true" className="col-span-full" style={{ height: above }} />}
      {items}
      {below > 0 && <div aria-hidden="true" className="col-span-full" style={{ height: below }} />}
    </div>
  )
}

/**
 * The card grid's columns: what its style resolved to once it is in the page, and before
 * that what the window's width gives.
 */
function useGridColumns(box: RefObject<HTMLElement | null>, follow: boolean): number {
  const [columns, setColumns] = useState(() => gridColumns(window.innerWidth))
  useLayoutEffect(() => {
    if (!follow) return
    const read = () => {
      const el = box.current
      if (!el) return
      const tracks = getComputedStyle(el).gridTemplateColumns.split(' ').filter((t) => t !== '' && t !== 'none').length
      setColumns(tracks > 0 ? tracks : gridColumns(window.innerWidth))
    }
    read()
    window.addEventListener('resize', read)
    return () => window.removeEventListener('resize', read)
  }, [box, follow])
  return columns
}
