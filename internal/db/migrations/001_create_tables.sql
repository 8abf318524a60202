-- Corvane Database Schema (SQLite)
-- Migration: 001_create_tables

-- Registry of all cameras, one row per camera. Cameras registered over HTTP
-- may have no MAC address; several rows may hold NULL there.
CREATE TABLE IF NOT EXISTS cameras (
    camera_id TEXT PRIMARY KEY,
    friendly_name TEXT NOT NULL,
    mac_address TEXT UNIQUE,
    created_at DATETIME NOT NULL DEFAULT (datetime('now')),
    updated_at DATETIME NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_cameras_mac ON cameras(mac_address);

-- One row per status sample a node reports.
CREATE TABLE IF NOT EXISTS status_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    camera_id TEXT NOT NULL REFERENCES cameras(camera_id),
    recorded_at DATETIME NOT NULL DEFAULT (datetime('now')),
    battery_pct INTEGER,
    video_remaining_sec INTEGER,
    recording_state INTEGER NOT NULL DEFAULT 0,
    mode TEXT,
    resolution TEXT,
    fps INTEGER,
    online INTEGER NOT NULL DEFAULT 1,
    raw_battery_pct REAL
);

CREATE INDEX IF NOT EXISTS idx_status_logs_camera_time ON status_logs(camera_id, recorded_at DESC);

-- Explicit start and stop events, one row per recording period.
CREATE TABLE IF NOT EXISTS recording_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    camera_id TEXT NOT NULL REFERENCES cameras(camera_id),
    started_at DATETIME NOT NULL,
    stopped_at DATETIME,
    reason TEXT,
    duration INTEGER
);

CREATE INDEX IF NOT EXISTS idx_recording_events_camera_time ON recording_events(camera_id, started_at DESC);

-- System-wide and per-camera settings as key-value pairs.
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at DATETIME NOT NULL DEFAULT (datetime('now'))
);

-- Default poll interval and thresholds.
INSERT INTO settings (key, value) VALUES
    ('poll_interval_sec', '30'),
    ('low_battery_threshold', '15'),
    ('low_storage_alert_sec', '300');
