import type { Alert, CameraStatus, StatusLog, Take, TakeCamera } from '../types'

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

/** A camera of a take: started and confirmed, recording since the take's start, no gaps. */
export function takeCamera(id: string, fields: Partial<TakeCamera> = {}): TakeCamera {
  return {
    camera_id: id,
    start: { state: 'confirmed', sent_at: '2026-06-06T12:00:00Z', confirmed_at: '2026-06-06T12:00:00.400Z', latency_ms: 400 },
    stop: null,
    periods: [{ started_at: '2026-06-06T12:00:00.400Z', stopped_at: null }],
    gaps: [],
    coverage: 1,
    battery_start: 90,
    battery_end: null,
    video_start_sec: 7200,
    video_end_sec: null,
    ...fields,
  }
}

/** A take started at 12:00, running, with the given cameras. */
export function take(id: number, cameras: TakeCamera[], fields: Partial<Take> = {}): Take {
  return { id, name: `Take ${id}`, state: 'running', started_at: '2026-06-06T12:00:00Z', stopped_at: null, cameras, ...fields }
}

/** An active, unacknowledged battery warning for cam-01, raised at 11:58. */
export function alert(id: number, fields: Partial<Alert> = {}): Alert {
  return {
    id,
    kind: 'battery_low',
    severity: 'warning',
    camera_id: 'cam-01',
    message: 'Battery at 12%',
    raised_at: '2026-06-06T11:58:00.000Z',
    cleared_at: null,
    acked_at: null,
    acked_by: null,
    ...fields,
  }
}
