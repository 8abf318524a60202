import { useMemo, useSyncExternalStore, type MouseEvent } from 'react'

/**
 * The page's views, by path: the cameras at "/" (and any path the page does not know),
 * the takes at "/takes", one take's timeline at "/takes/<id>". The hub answers every such
 * path with this page.
 */
export type Route = { view: 'cameras' } | { view: 'takes' } | { view: 'take'; id: number }

export function parseRoute(pathname: string): Route {
  const path = pathname.replace(/\/+$/, '')
  if (path === '/takes') return { view: 'takes' }
  const take = /^\/takes\/(\d{1,15})$/.exec(path)
  if (take) return { view: 'take', id: Number(take[1]) }
  return { view: 'cameras' }
}

export const takesPath = '/takes'
export const takePath = (id: number) => `/takes/${encodeURIComponent(String(id))}`

const listeners = new Set<() => void>()
let path = typeof location === 'undefined' ? '/' : location.pathname

function refresh() {
  const next = location.pathname
  if (next === path) return
  path = next
  for (const listener of [...listeners]) listener()
}

function subscribe(listener: () => void) {
  listeners.add(listener)
  if (listeners.size === 1) window.addEventListener('popstate', refresh)
  return () => {
    listeners.delete(listener)
    if (listeners.size === 0) window.removeEventListener('popstate', refresh)
  }
}

/** Goes to another view of the page without loading it again; Back returns. */
export function navigate(to: string): void {
  if (to === location.pathname) return
  history.pushState(null, '', to)
  refresh()
  window.scrollTo?.(0, 0)
}

/**
 * A link's click that the page handles itself; a click with a modifier key (a new tab or
 * window) is left to the browser.
 */
export function followLink(event: MouseEvent<HTMLAnchorElement>, to: string): void {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) {
    return
  }
  event.preventDefault()
  navigate(to)
}

/** The path's route, followed through navigate() and the browser's Back and Forward. */
export function useRoute(): Route {
  const current = useSyncExternalStore(subscribe, () => path)
  return useMemo(() => parseRoute(current), [current])
}

/** Starts over from the address bar; for tests. */
export function resetRoute(): void {
  path = location.pathname
}
