import { useSyncExternalStore } from 'react'
import type { Alert, AlertSeverity } from './types'

/** The event-stream messages that change an alert; the payload is the whole alert. */
export type AlertEvent = 'alert_raised' | 'alert_cleared' | 'alert_acked'
export const ALERT_EVENTS: readonly AlertEvent[] = ['alert_raised', 'alert_cleared', 'alert_acked']

/** The active alerts by id. Never mutated: each change yields a new map. */
export type AlertMap = ReadonlyMap<number, Alert>

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

const textOrNull = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null)

/**
 * An alert as the hub sends it, or null for anything that is not one. Fields that may be
 * null are null also when left out; a camera id of '' is a hub-wide alert.
 */
export function toAlert(value: unknown): Alert | null {
  if (!isRecord(value)) return null
  const { id, kind, severity, message, raised_at } = value
  if (typeof id !== 'number' || !Number.isInteger(id)) return null
  if (severity !== 'warning' && severity !== 'critical') return null
  if (typeof kind !== 'string' || typeof message !== 'string' || typeof raised_at !== 'string') return null
  return {
    id,
    kind,
    severity,
    camera_id: textOrNull(value.camera_id),
    message,
    raised_at,
    cleared_at: textOrNull(value.cleared_at),
    acked_at: textOrNull(value.acked_at),
    acked_by: textOrNull(value.acked_by),
  }
}

/**
 * One event applied to the active alerts. A raise or an acknowledgement replaces the alert
 * of the same id (a warning that became critical keeps its id) or adds it; a clear, or any
 * alert that says it has cleared, removes it. The same map when nothing changed.
 */
export function applyAlertEvent(map: AlertMap, event: AlertEvent, alert: Alert): AlertMap {
  if (event === 'alert_cleared' || alert.cleared_at !== null) {
    if (!map.has(alert.id)) return map
    const next = new Map(map)
    next.delete(alert.id)
    return next
  }
  return new Map(map).set(alert.id, alert)
}

/** The active alerts of a list the hub answered; entries that are not alerts are skipped. */
export function activeAlerts(list: unknown): AlertMap {
  const map = new Map<number, Alert>()
  for (const entry of Array.isArray(list) ? list : []) {
    const alert = toAlert(entry)
    if (alert && alert.cleared_at === null) map.set(alert.id, alert)
  }
  return map
}

const timeOf = (text: string) => {
  const at = Date.parse(text)
  return Number.isNaN(at) ? 0 : at
}

/** Whether `a` was raised after `b` (by time, then by id). */
const newer = (a: Alert, b: Alert) => {
  const [ta, tb] = [timeOf(a.raised_at), timeOf(b.raised_at)]
  return ta !== tb ? ta > tb : a.id > b.id
}

/** The alerts newest first, as the panel lists them. */
export function newestFirst(map: AlertMap): Alert[] {
  return [...map.values()].sort((a, b) => (newer(a, b) ? -1 : newer(b, a) ? 1 : 0))
}

const rank: Record<AlertSeverity, number> = { warning: 1, critical: 2 }

/**
 * The alert each camera's card shows: the most severe of its active alerts, the newest of
 * those. Hub-wide alerts belong to no card.
 */
export function worstByCamera(map: AlertMap): ReadonlyMap<string, Alert> {
  const worst = new Map<string, Alert>()
  for (const alert of map.values()) {
    if (alert.camera_id === null) continue
    const current = worst.get(alert.camera_id)
    if (
      !current ||
      rank[alert.severity] > rank[current.severity] ||
      (rank[alert.severity] === rank[current.severity] && newer(alert, current))
    ) {
      worst.set(alert.camera_id, alert)
    }
  }
  return worst
}

/** How many alerts are active, and whether any of them is critical. */
export function alertCount(map: AlertMap): { count: number; critical: boolean } {
  let critical = false
  for (const alert of map.values()) if (alert.severity === 'critical') critical = true
  return { count: map.size, critical }
}

/** "No active alerts", "1 active alert", "3 active alerts". */
export function alertCountText(count: number): string {
  return count === 0 ? 'No active alerts' : `${count} active alert${count === 1 ? '' : 's'}`
}

/**
 * The active alerts, and whether the hub has alerts at all: null until it said, false
 * when its alert list answered 404 (an older hub).
 */
export interface AlertState {
  active: AlertMap
  available: boolean | null
}

export interface AlertStore {
  getState(): AlertState
  subscribe(listener: () => void): () => void
  /** Applies one event (from the stream, or the answer of an acknowledgement). */
  apply(event: AlertEvent, alert: Alert): void
  /**
   * Takes the hub's list of active alerts from `request` in place of the page's (null: the
   * hub has no alerts). Events that arrive while the request runs are applied at once and
   * again on top of the list, which may have been read before them. Answers the call that
   * drops the request's result.
   */
  load(request: () => Promise<unknown>): () => void
}

export function createAlertStore(): AlertStore {
  let state: AlertState = { active: new Map(), available: null }
  const listeners = new Set<() => void>()
  // The events since the newest load began, while it runs.
  let journal: { event: AlertEvent; alert: Alert }[] | null = null
  let generation = 0
  const set = (next: AlertState) => {
    if (next.active === state.active && next.available === state.available) return
    state = next
    for (const listener of [...listeners]) listener()
  }
  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener)
      return () => {
        listeners.delete(listener)
      }
    },
    apply(event, alert) {
      journal?.push({ event, alert })
      set({ active: applyAlertEvent(state.active, event, alert), available: true })
    },
    load(request) {
      const mine = ++generation
      journal = []
      let wanted = true
      const settle = () => {
        if (!wanted || mine !== generation) return null
        const events = journal ?? []
        journal = null
        return events
      }
      request().then(
        (list) => {
          const events = settle()
          if (events === null) return
          if (list === null) return set({ active: new Map(), available: false })
          set({
            active: events.reduce((map, e) => applyAlertEvent(map, e.event, e.alert), activeAlerts(list)),
            available: true,
          })
        },
        // The page keeps what it has; the next reconnection asks again.
        () => void settle(),
      )
      return () => {
        if (mine === generation) journal = null
        wanted = false
      }
    },
  }
}

/** Follows an alert store. */
export function useAlerts(store: AlertStore): AlertState {
  return useSyncExternalStore(store.subscribe, store.getState)
}
