import { currentKey, keyHeaders, noteAuthAnswer } from './auth'
import type { CameraDetail, CameraStatus, HubState } from './types'

const API_BASE = '/api/v1'

/**
 * A refused or failed call. `status` is the HTTP status, 0 when the hub could not be
 * reached; the message is the hub's own error text with its details when it sent them.
 */
export class ApiError extends Error {
  readonly status: number
  constructor(status: number, message: string) {
    super(message)
    this.name = 'ApiError'
    this.status = status
  }
}

/** "camera not found" or "failed to send command: broker not connected" from an error body. */
async function errorText(response: Response): Promise<string> {
  const fallback = `API error: ${response.status} ${response.statusText}`.trim()
  let body: unknown
  try {
    body = await response.json()
  } catch {
    return fallback
  }
  if (typeof body !== 'object' || body === null) return fallback
  const { error, details } = body as { error?: unknown; details?: unknown }
  if (typeof error !== 'string' || error === '') return fallback
  return typeof details === 'string' && details !== '' ? `${error}: ${details}` : error
}

/**
 * Calls the hub's REST API on this page's origin, with the kept API key if there is one.
 * A status outside 200–299 fails with an ApiError carrying the hub's error text.
 */
async function request<T>(path: string, method: 'GET' | 'POST' = 'GET'): Promise<T> {
  const key = currentKey()
  let response: Response
  try {
    response = await fetch(API_BASE + path, {
      method,
      headers: { 'Content-Type': 'application/json', ...keyHeaders(key) },
    })
  } catch {
    throw new ApiError(0, 'hub not reachable')
  }
  noteAuthAnswer(key, response.status)
  if (!response.ok) {
    if (response.status === 401) {
      throw new ApiError(401, key === null ? 'API key required' : 'API key rejected')
    }
    throw new ApiError(response.status, await errorText(response))
  }
  return (await response.json()) as T
}

// Camera ids go into the path as they are: the hub matches them in that form.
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
  return request<CameraDetail>(`/cameras/${id}${search ? `?${search}` : ''}`)
}
export const startRecording = (id: string) => request<unknown>(`/cameras/${id}/start`, 'POST')
export const stopRecording = (id: string) => request<unknown>(`/cameras/${id}/stop`, 'POST')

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

/** The message of a failure, or '' when it carries none. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  return ''
}
