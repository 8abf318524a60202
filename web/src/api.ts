import { currentKey, keyHeaders, noteAuthAnswer } from './auth'
import type { Alert, CameraDetail, CameraStatus, HubState, Readiness, Take } from './types'

const API_BASE = '/api/v1'

/** The hub's X-Error-Kind for a command or take it could not send: it has no broker. */
export const BROKER_NOT_CONNECTED = 'broker_not_connected'

/**
 * A refused or failed call. `status` is the HTTP status, 0 when the hub could not be
 * reached; the message is the hub's own error text with its details when it sent them.
 * `kind` is the hub's X-Error-Kind header, when it sent one; `body` the error body as
 * JSON (some answers carry more than the text, such as a take's readiness).
 */
export class ApiError extends Error {
  readonly status: number
  readonly kind: string | null
  readonly body: Record<string, unknown> | null
  constructor(status: number, message: string, kind: string | null = null, body: Record<string, unknown> | null = null) {
    super(message)
    this.name = 'ApiError'
    this.status = status
    this.kind = kind
    this.body = body
  }
}

/** Whether a call failed because the hub has no broker, as the hub itself says. */
export function isBrokerDown(error: unknown): boolean {
  return error instanceof ApiError && error.kind === BROKER_NOT_CONNECTED
}

/** "camera not found" or "failed to send command: broker not connected" from an error body. */
async function failure(response: Response): Promise<ApiError> {
  const fallback = `API error: ${response.status} ${response.statusText}`.trim()
  const kind = response.headers.get('X-Error-Kind')
  let body: unknown
  try {
    body = await response.json()
  } catch {
    return new ApiError(response.status, fallback, kind)
  }
  if (typeof body !== 'object' || body === null || Array.isArray(body)) return new ApiError(response.status, fallback, kind)
  const record = body as Record<string, unknown>
  const { error, details } = record
  const text =
    typeof error !== 'string' || error === ''
      ? fallback
      : typeof details === 'string' && details !== ''
        ? `${error}: ${details}`
        : error
  return new ApiError(response.status, text, kind, record)
}

type Method = 'GET' | 'POST' | 'PATCH' | 'DELETE'

/**
 * Calls the hub's REST API on this page's origin, with the kept API key if there is one,
 * and `body` as JSON. A status outside 200–299 fails with an ApiError carrying the hub's
 * error text; 204 answers undefined.
 */
async function request<T>(path: string, method: Method = 'GET', body?: unknown): Promise<T> {
  const key = currentKey()
  let response: Response
  try {
    response = await fetch(API_BASE + path, {
      method,
      headers: { 'Content-Type': 'application/json', ...keyHeaders(key) },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    })
  } catch {
    throw new ApiError(0, 'hub not reachable')
  }
  noteAuthAnswer(key, response.status)
  if (!response.ok) {
    if (response.status === 401) {
      throw new ApiError(401, key === null ? 'API key required' : 'API key rejected')
    }
    throw await failure(response)
  }
  if (response.status === 204) return undefined as T
  return (await response.json()) as T
}

/**
 * One path segment: a camera id may hold any character ("c:1", "a b", "x?y", "50%"), and
 * the hub decodes each segment once.
 */
export const segment = (id: string | number) => encodeURIComponent(String(id))

export const getCameras = () => request<CameraStatus[]>('/cameras')
/**
 * A camera and its samples, newest first. Without a query the hub answers its default (the
 * newest 100 of the last 24 hours); `since` and `limit` ask for the samples from a time on,
 * up to `limit` of the newest (the hub takes 1 to 10000).
 */
export function getCameraDetail(id: string, query: { since?: string; limit?: number } = {}) {
  const params = new URLSearchParams()
  if (query.since !== undefined) params.set('since', query.since)
  if (query.limit !== undefined) params.set('limit', String(query.limit))
  const search = params.toString()
  return request<CameraDetail>(`/cameras/${segment(id)}${search ? `?${search}` : ''}`)
}
export const startRecording = (id: string) => request<unknown>(`/cameras/${segment(id)}/start`, 'POST')
export const stopRecording = (id: string) => request<unknown>(`/cameras/${segment(id)}/stop`, 'POST')

/** A camera's registry record, as PATCH answers it. */
export interface CameraRecord {
  camera_id: string
  friendly_name: string
}

/** A new name for a camera: the hub applies the registration's rules to it (400 if it breaks them). */
export const renameCamera = (id: string, friendlyName: string) =>
  request<CameraRecord>(`/cameras/${segment(id)}`, 'PATCH', { friendly_name: friendlyName })
/** Removes a camera with its samples and recording periods; 409 while it records. */
export const removeCamera = (id: string) => request<void>(`/cameras/${segment(id)}`, 'DELETE')

/** Whether each camera (or the ones named) is fit to record a take, and why not. */
export function getReadiness(cameras?: readonly string[]) {
  const query = cameras?.length ? `?${new URLSearchParams({ cameras: cameras.join(',') })}` : ''
  return request<Readiness>(`/readiness${query}`)
}

/** Takes, newest first: `limit` of them (the hub takes 1 to 100), older than take `before`. */
export function getTakes(query: { limit?: number; before?: number } = {}) {
  const params = new URLSearchParams()
  if (query.limit !== undefined) params.set('limit', String(query.limit))
  if (query.before !== undefined) params.set('before', String(query.before))
  const search = params.toString()
  return request<Take[]>(`/takes${search ? `?${search}` : ''}`)
}

export const getTake = (id: number) => request<Take>(`/takes/${segment(id)}`)

/**
 * Starts a take on every registered camera (or the ones named). Without `force` the hub
 * refuses with 409 and the readiness in the error's body when a camera is not ready.
 */
export function startTake(options: { name?: string; cameras?: string[]; force?: boolean } = {}) {
  const body: Record<string, unknown> = {}
  if (options.name) body.name = options.name
  if (options.cameras) body.cameras = options.cameras
  if (options.force) body.force = true
  return request<Take>('/takes', 'POST', body)
}

export const stopTake = (id: number) => request<Take>(`/takes/${segment(id)}/stop`, 'POST')

/** The take's CSV path, one row per camera. */
export const takeCsvPath = (id: number) => `/takes/${segment(id)}.csv`

/**
 * The hub's own state, or null from a hub that does not offer it (it answers 404): the
 * page then learns of offline cameras and the broker from live events only.
 */
export async function getHubState(): Promise<HubState | null> {
  try {
    return await request<HubState>('/hub')
  } catch (err) {
    if (err instanceof ApiError && err.status === 404) return null
    throw err
  }
}

/**
 * The active alerts, newest first, or null from a hub without alerts (it answers 404): the
 * page then shows no bell.
 */
export async function getActiveAlerts(): Promise<unknown[] | null> {
  try {
    return await request<unknown[]>('/alerts?active=true')
  } catch (err) {
    if (err instanceof ApiError && err.status === 404) return null
    throw err
  }
}

/** Acknowledges an alert: the hub answers it with acked_at and acked_by set (again: unchanged). */
export const ackAlert = (id: number) => request<Alert>(`/alerts/${segment(id)}/ack`, 'POST')

/** A file name made of the characters every system takes: "a b?c" becomes "a_b_c". */
export const safeFileName = (name: string) => name.replace(/[^A-Za-z0-9._-]/g, '_')

/**
 * Saves an answer of the API (a CSV export) as the file `fileName`. Fetched with the kept
 * API key, which a plain link could not send, and handed to the browser as a file.
 */
export async function downloadFile(path: string, fileName: string): Promise<void> {
  const response = await fetch(API_BASE + path, { headers: keyHeaders(currentKey()) })
  if (!response.ok) throw new Error(`Download failed: ${response.status} ${response.statusText}`.trim())
  const url = URL.createObjectURL(await response.blob())
  const link = document.createElement('a')
  link.href = url
  link.download = fileName
  document.body.appendChild(link)
  link.click()
  link.remove()
  URL.revokeObjectURL(url)
}

/** The message of a failure, or '' when it carries none. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  return ''
}
