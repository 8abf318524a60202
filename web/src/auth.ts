import { useSyncExternalStore } from 'react'

/** Where the browser keeps the hub's API key between visits. */
export const KEY_STORAGE = 'corvane.apiKey'

/**
 * What the page knows about the hub's key check:
 * - open: no request was refused, or one with the current key went through
 * - needed: the hub refused a request sent without a key
 * - checking: a key was just entered and the hub has not answered a request with it yet
 * - rejected: the hub refused the key the page holds
 */
export type AuthStatus = 'open' | 'needed' | 'checking' | 'rejected'

export interface AuthState {
  key: string | null
  status: AuthStatus
}

function readStoredKey(): string | null {
  try {
    const key = globalThis.localStorage?.getItem(KEY_STORAGE)
    return key ? key : null
  } catch {
    return null // storage blocked by the browser: the key lives for this page only
  }
}

let state: AuthState = { key: readStoredKey(), status: 'open' }
const listeners = new Set<() => void>()

function set(next: AuthState) {
  if (next.key === state.key && next.status === state.status) return
  state = next
  for (const listener of listeners) listener()
}

export function authState(): AuthState {
  return state
}

/** The key to send as X-API-Key, or null to send none. */
export function currentKey(): string | null {
  return state.key
}

/** Keeps a key for this browser and starts using it. */
export function saveKey(key: string) {
  const trimmed = key.trim()
  if (trimmed === '') return
  try {
    globalThis.localStorage?.setItem(KEY_STORAGE, trimmed)
  } catch {
    // kept for this page only
  }
  // While the form is up it stays up until the hub has judged the new key.
  set({ key: trimmed, status: state.status === 'open' ? 'open' : 'checking' })
}

/** Drops the kept key; the page asks again at the next refusal. */
export function forgetKey() {
  try {
    globalThis.localStorage?.removeItem(KEY_STORAGE)
  } catch {
    // nothing kept
  }
  set({ key: null, status: 'open' })
}

/**
 * Records the hub's answer to a request sent with `sentKey`. Answers to a key the page
 * no longer holds are ignored, so a late refusal of an old key cannot mark a new one wrong.
 */
export function noteAuthAnswer(sentKey: string | null, status: number) {
  if (sentKey !== state.key) return
  if (status === 401) set({ key: state.key, status: state.key === null ? 'needed' : 'rejected' })
  // Any other answer, an error too, came from behind the key check.
  else set({ ...state, status: 'open' })
}

/** Starts over from what storage holds; for tests. */
export function resetAuth() {
  state = { key: readStoredKey(), status: 'open' }
  for (const listener of listeners) listener()
}

function subscribe(listener: () => void) {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

export function useAuth(): AuthState {
  return useSyncExternalStore(subscribe, authState)
}

/** The headers every request carries: X-API-Key only while a key is held. */
export function keyHeaders(key: string | null = state.key): Record<string, string> {
  return key === null ? {} : { 'X-API-Key': key }
}
