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
  /** The camera's last command; absent from a hub that does not follow commands. */
  command?: CommandState | null
}

/** The answer of /api/v1/hub. */
export interface HubState {
  version: string
  started_at: string
  mqtt: MqttState
  cameras: CameraWatch[]
}

/**
 * Where a command stands: sent (the broker took it, no report has shown it yet), confirmed
 * (a status report showed the state it asked for), unconfirmed (none did within the hub's
 * limit) or refused (the broker did not take it).
 */
export type CommandProgress = 'sent' | 'confirmed' | 'unconfirmed' | 'refused'

/** A command's life as the hub reports it; confirmed_at and latency_ms are null until confirmed. */
export interface CommandTrack {
  state: CommandProgress
  sent_at: string
  confirmed_at: string | null
  latency_ms: number | null
}

/** A camera's last command, in /api/v1/hub and the command_* events. */
export interface CommandState extends CommandTrack {
  word: CommandWord
}

/** Why a camera is not fit to record a take. */
export interface ReadinessProblem {
  check: 'online' | 'battery' | 'video' | 'report_age' | 'recording' | 'commandable'
  /** Worded for a person: "battery 12% (needs 20%)". */
  text: string
}

/** The answer of /api/v1/readiness. */
export interface Readiness {
  ready: boolean
  cameras: { camera_id: string; ready: boolean; problems: ReadinessProblem[] }[]
}

export type GapKind = 'not_recording' | 'offline' | 'stopped_on_its_own'

/** One camera in a take. Open periods and gaps have a null end. */
export interface TakeCamera {
  camera_id: string
  start: CommandTrack
  stop: CommandTrack | null
  periods: { started_at: string; stopped_at: string | null }[]
  gaps: { from: string; to: string | null; kind: GapKind }[]
  /** Recorded seconds over the take's seconds so far, 0 to 1. */
  coverage: number
  battery_start: number | null
  battery_end: number | null
  video_start_sec: number | null
  video_end_sec: number | null
}

/** One rig-wide recording. */
export interface Take {
  id: number
  name: string
  state: 'running' | 'stopping' | 'stopped'
  started_at: string
  stopped_at: string | null
  cameras: TakeCamera[]
}

export type AlertKind =
  | 'camera_offline'
  | 'battery_low'
  | 'video_low'
  | 'command_unconfirmed'
  | 'stopped_on_its_own'
  | 'broker_down'
  | 'storage_failing'
  | 'disk_low'

export type AlertSeverity = 'warning' | 'critical'

/**
 * Something the hub found wrong, from its start to its end. Active while cleared_at is
 * null; camera_id is null for the hub's own alerts (broker, storage, disk).
 */
export interface Alert {
  id: number
  kind: AlertKind | string
  severity: AlertSeverity
  camera_id: string | null
  /** Worded for a person: "Battery at 4%". */
  message: string
  raised_at: string
  cleared_at: string | null
  acked_at: string | null
  /** The address of the client that acknowledged it. */
  acked_by: string | null
}
