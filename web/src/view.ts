import { problemRank } from './format'
import type { CameraStatus } from './types'

/** 'listed': the hub's order (by id at load), cameras that appear later at the end. */
export type SortOrder = 'listed' | 'id' | 'name' | 'problems'
export type ViewMode = 'cards' | 'list'

export const SORT_LABELS: Record<SortOrder, string> = {
  listed: 'As listed',
  id: 'Id',
  name: 'Name',
  problems: 'Problems first',
}

/** Cameras whose id or name holds every word of `query`, in any case. */
export function filterCameras(list: readonly CameraStatus[], query: string): CameraStatus[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean)
  if (words.length === 0) return [...list]
  return list.filter((c) => {
    const text = `${c.camera_id} ${c.friendly_name ?? ''}`.toLowerCase()
    return words.every((w) => text.includes(w))
  })
}

const byId = (a: CameraStatus, b: CameraStatus) => (a.camera_id < b.camera_id ? -1 : a.camera_id > b.camera_id ? 1 : 0)
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })

const orders: Record<Exclude<SortOrder, 'listed'>, (a: CameraStatus, b: CameraStatus) => number> = {
  id: byId,
  name: (a, b) => collator.compare(a.friendly_name || a.camera_id, b.friendly_name || b.camera_id) || byId(a, b),
  problems: (a, b) => problemRank(a) - problemRank(b) || byId(a, b),
}

/** A sorted copy; ties go by id, so the order is the same on every render. */
export function sortCameras(list: readonly CameraStatus[], order: SortOrder): CameraStatus[] {
  const compare = orders[order as Exclude<SortOrder, 'listed'>]
  return compare ? [...list].sort(compare) : [...list]
}

const VIEW_KEY = 'corvane.view'
const SORT_KEY = 'corvane.sort'

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch {
    // A browser that keeps nothing still shows the page.
  }
}

/** The view chosen last in this browser; without one the list below 640 px, cards above. */
export function initialView(): ViewMode {
  const kept = stored(VIEW_KEY)
  if (kept === 'cards' || kept === 'list') return kept
  const narrow = typeof window.matchMedia === 'function' && window.matchMedia('(max-width: 639px)').matches
  return narrow ? 'list' : 'cards'
}

export const keepView = (view: ViewMode) => store(VIEW_KEY, view)

export function initialSort(): SortOrder {
  const kept = stored(SORT_KEY)
  return kept === 'listed' || kept === 'id' || kept === 'name' || kept === 'problems' ? kept : 'listed'
}

export const keepSort = (order: SortOrder) => store(SORT_KEY, order)

export interface CameraChange {
  id: string
  text: string
}

/**
 * What changed between two views of the cameras that an operator should hear: going
 * offline or coming back, starting or stopping to record. Cameras new to the page say
 * nothing.
 */
export function cameraChanges(
  before: ReadonlyMap<string, CameraStatus>,
  after: ReadonlyMap<string, CameraStatus>,
  label: (id: string) => string,
): CameraChange[] {
  const changes: CameraChange[] = []
  for (const [id, now] of after) {
    const was = before.get(id)
    if (!was || was === now) continue
    if (was.online !== now.online) {
      changes.push({ id, text: `${label(id)} ${now.online ? 'is back online' : 'went offline'}` })
    }
    if (was.recording !== now.recording) {
      changes.push({ id, text: `${label(id)} ${now.recording ? 'started recording' : 'stopped recording'}` })
    }
  }
  return changes
}
