-- Migration: 002_dedup_unique_index
-- Hub-side de-duplication of status samples that a node replays from its
-- offline buffer. A count check made before the insert leaves a race in which
-- two inserts of the same sample both pass it; this unique index closes it.
CREATE UNIQUE INDEX IF NOT EXISTS idx_status_logs_unique_entry ON status_logs(camera_id, recorded_at);
