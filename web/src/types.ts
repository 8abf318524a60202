/** What a recording command asks a camera to do; the hub's command messages and answers call it the word. */
export type CommandWord = 'start' | 'stop'

/** The current view of one camera, as the camera list and the event stream deliver it. */
export interface CameraStatus {
  camera_id: string
  friendly_name: string
  battery_pct: number | null
  video_remaining_sec: number | null
  recording: boolean
  mode: string
  resolution: string
  fps: number
  online: boolean
  last_seen: string
}

/** One stored status sample; optional values are left out when the camera did not report them. */
export interface StatusLog {
  id: number
  camera_id: string
  recorded_at: string
  battery_pct?: number
  video_remaining_sec?: number
  recording_state: number
  mode?: string
  resolution?: string
  fps?: number
  online: number
  raw_battery_pct?: number
}

/** The camera detail answer; the dashboard only reads its history. */
export interface CameraDetail {
  history: StatusLog[]
}

/** The event stream: 'unauthorized' when the hub refused the key (or the lack of one). */
export type ConnectionState = 'disconnected' | 'connecting' | 'connected' | 'error' | 'unauthorized'

/** The hub's link to the MQTT broker, as /api/v1/hub and the mqtt_* events report it. */
export interface MqttState {
  connected: boolean
  broker: string
  since: string
}

/** What the hub's watchdog knows of one camera. */
export interface CameraWatch {
  camera_id: string
  last_heartbeat: string | null
  state: 'alive' | 'offline' | 'unknown'
}

/** The answer of /api/v1/hub. */
export interface HubState {
  version: string
  started_at: string
  mqtt: MqttState
  cameras: CameraWatch[]
}
