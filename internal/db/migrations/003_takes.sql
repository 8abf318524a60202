-- Migration: 003_takes
-- Takes: rig-wide recordings, the cameras in each with their start and stop
-- commands, and what the hub saw of each camera while the take ran.

-- One row per take. stopped_at is when the stop was asked for; NULL while
-- the take runs.
CREATE TABLE IF NOT EXISTS takes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    state TEXT NOT NULL,
    started_at DATETIME NOT NULL,
    stopped_at DATETIME
);

-- One row per camera of a take, in the take's order. camera_id does not
-- refer to cameras: a take keeps its record of a camera removed later.
-- Command states: sent, confirmed, unconfirmed, refused.
CREATE TABLE IF NOT EXISTS take_cameras (
    take_id INTEGER NOT NULL REFERENCES takes(id),
    camera_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    start_state TEXT NOT NULL,
    start_sent_at DATETIME NOT NULL,
    start_confirmed_at DATETIME,
    start_latency_ms INTEGER,
    stop_state TEXT,
    stop_sent_at DATETIME,
    stop_confirmed_at DATETIME,
    stop_latency_ms INTEGER,
    battery_start INTEGER,
    battery_end INTEGER,
    video_start_sec INTEGER,
    video_end_sec INTEGER,
    PRIMARY KEY (take_id, camera_id)
);

-- What happened to a camera during a take that recording_events does not
-- hold: offline and online (the heartbeat watchdog), stopped_on_its_own.
CREATE TABLE IF NOT EXISTS take_camera_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    take_id INTEGER NOT NULL REFERENCES takes(id),
    camera_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    at DATETIME NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_take_camera_events_take ON take_camera_events(take_id, camera_id, at);
