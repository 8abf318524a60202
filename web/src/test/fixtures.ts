import type { CameraStatus, StatusLog } from '../types'

export function camera(id: string, fields: Partial<CameraStatus> = {}): CameraStatus {
  return {
    camera_id: id,
    friendly_name: `Camera ${id}`,
    battery_pct: 80,
    video_remaining_sec: 3600,
    recording: false,
    mode: 'video',
    resolution: '4K',
    fps: 30,
    online: true,
    last_seen: '2026-06-06T12:00:00Z',
    ...fields,
  }
}

export function statusLog(id: number, fields: Partial<StatusLog> = {}): StatusLog {
  return {
    id,
    camera_id: 'cam-01',
    recorded_at: '2026-06-06T12:00:00Z',
    battery_pct: 80,
    video_remaining_sec: 3600,
    recording_state: 0,
    mode: 'video',
    resolution: '4K',
    fps: 30,
    online: 1,
    ...fields,
  }
}

/** A fetch stand-in answering JSON with the given status. */
export function jsonResponse(body: unknown, status = 200, statusText = 'OK'): Response {
  return new Response(JSON.stringify(body), {
    status,
    statusText,
    headers: { 'Content-Type': 'application/json' },
  })
}
