-- Migration: 004_alerts
-- Alerts: raised when a condition starts, cleared when it ends, acknowledged
-- by an operator. An alert is active while cleared_at is NULL; camera_id is
-- NULL for the hub's own alerts and does not refer to cameras, so an alert
-- outlives a camera removed later.
CREATE TABLE IF NOT EXISTS alerts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    severity TEXT NOT NULL,
    camera_id TEXT,
    message TEXT NOT NULL,
    raised_at DATETIME NOT NULL,
    cleared_at DATETIME,
    acked_at DATETIME,
    acked_by TEXT
);

-- The active ones, read at start-up and by ?active=true.
CREATE INDEX IF NOT EXISTS idx_alerts_active ON alerts(id) WHERE cleared_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_alerts_camera ON alerts(camera_id, id);
