import type { CameraDetail, CameraStatus } from './types'

const API_BASE = '/api/v1'

/**
 * Calls the hub's REST API on this page's origin. A status outside 200–299 fails with
 * "API error: <status> <statusText>"; the error body is not read.
 */
async function request<T>(path: string, method: 'GET' | 'POST' = 'GET'): Promise<T> {
  const response = await fetch(API_BASE + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
  })
  if (!response.ok) {
    throw new Error(`API error: ${response.status} ${response.statusText}`)
  }
  return (await response.json()) as T
}

// Camera ids go into the path as they are: the hub matches them in that form.
export const getCameras = () => request<CameraStatus[]>('/cameras')
export const getCameraDetail = (id: string) => request<CameraDetail>(`/cameras/${id}`)
export const startRecording = (id: string) => request<unknown>(`/cameras/${id}/start`, 'POST')
export const stopRecording = (id: string) => request<unknown>(`/cameras/${id}/stop`, 'POST')

/** The message of a failure, or '' when it carries none. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  return ''
}
