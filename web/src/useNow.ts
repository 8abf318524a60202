import { useSyncExternalStore } from 'react'

/** How often relative times move on (ms). */
export const CLOCK_PERIOD = 5000

// One timer for the whole page, running while anything reads the clock, so that a card's
// "5m ago" can tick without the card itself rendering again.
let current = Date.now()
const listeners = new Set<() => void>()
let timer: ReturnType<typeof setInterval> | undefined

function subscribe(listener: () => void) {
  listeners.add(listener)
  if (timer === undefined) {
    current = Date.now()
    timer = setInterval(() => {
      current = Date.now()
      for (const l of listeners) l()
    }, CLOCK_PERIOD)
  }
  return () => {
    listeners.delete(listener)
    if (listeners.size === 0 && timer !== undefined) {
      clearInterval(timer)
      timer = undefined
    }
  }
}

/**
 * The page's clock in ms, renewed every CLOCK_PERIOD; never behind the present moment at
 * the time of a render, so a fresh report does not count from the last tick.
 */
export function useNow(): number {
  const tick = useSyncExternalStore(subscribe, () => current)
  return Math.max(tick, Date.now())
}
