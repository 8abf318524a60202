// Status ingestion: one status message becomes at most one stored sample,
// at most one change of recording_events and one "camera_status" event.

#include "internal/mqtt/status.hpp"

#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/mqtt/subscriber.hpp"

namespace corvane::mqtt {

SampleTime sampleTime(std::string_view timestamp, const timefmt::Time& now) {
  SampleTime st;
  st.time = now;
  auto node = timefmt::ParseNodeTimestamp(timestamp);
  if (!node) return st;
  st.time = *node;
  if (st.time.After(now.Add(kMaxAheadNanos))) {
    st.replaced = SampleTime::Replaced::kFuture;
  } else if (st.time.Before(now.Add(-kMaxBehindNanos))) {
    st.replaced = SampleTime::Replaced::kPast;
  }
  if (st.replaced != SampleTime::Replaced::kNo) {
    st.rejected = st.time;
    st.time = now;
  }
  return st;
}

std::optional<int64_t> clampBattery(std::optional<int64_t> pct) {
  if (!pct) return pct;
  return std::clamp<int64_t>(*pct, 0, 100);
}

namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
}

// The camera's recording state in its newest sample of the last 120 s
// (by the database's UTC clock), or -1 when there is none or it cannot be
// read.
int64_t previousRecordingState(db::DB& db, const std::string& camera_id) {
  auto row = db.QueryRow(
      "SELECT recording_state FROM status_logs WHERE camera_id = ? AND recorded_at > "
      "datetime('now', '-120 seconds') ORDER BY recorded_at DESC LIMIT 1",
      camera_id);
  if (!row) return -1;
  auto state = row->Int64(0);
  return state ? *state : -1;
}

}  // namespace

void Subscriber::handleStatus(const std::string& camera_id, std::string_view body) {
  auto p = decodeStatus(body);
  if (!p) {
    logging::Printf("MQTT status parse error for {}: {}", camera_id, p.error().text());
    return;
  }
  if (p->camera_id.empty()) {
    logging::Printf("MQTT status missing camera_id from {}", camera_id);
    return;
  }

  // Stored in UTC, so the 120-second window (compared as text against
  // datetime('now')) holds whatever the local zone.
  SampleTime st = sampleTime(p->timestamp, timefmt::Time::NowUTC());
  switch (st.replaced) {
    case SampleTime::Replaced::kNo:
      break;
    case SampleTime::Replaced::kFuture:
      logging::Printf("MQTT status timestamp too far in future ({}) from {} \u2014 using now",
                      st.rejected.DBText(), camera_id);
      break;
    case SampleTime::Replaced::kPast:
      logging::Printf("MQTT status timestamp too far in past ({}) from {} \u2014 using now",
                      st.rejected.DBText(), camera_id);
      break;
  }

  models::StatusLog sample;
  sample.camera_id = camera_id;
  sample.recorded_at = st.time;
  sample.battery_pct = clampBattery(p->battery_pct);
  sample.video_remaining_sec = p->video_remaining_sec;
  sample.recording_state = p->recording ? 1 : 0;
  sample.mode = nonEmpty(p->mode);
  sample.resolution = nonEmpty(p->resolution);
  sample.fps = p->fps;
  sample.online = p->online ? 1 : 0;

  // Read before the dedup check and before this sample is stored.
  const int64_t previous = previousRecordingState(db_, camera_id);

  // A node replays its offline buffer after a reconnection: the same sample
  // time again is the same sample.
  auto dup = db_.QueryRow("SELECT COUNT(*) FROM status_logs WHERE camera_id = ? AND recorded_at = ?",
                          camera_id, sample.recorded_at);
  if (!dup) {
    logging::Printf("MQTT status dedup check error for {}: {}", camera_id, dup.error().text());
  } else if (auto n = dup->Int64(0); !n) {
    logging::Printf("MQTT status dedup check error for {}: {}", camera_id, n.error().text());
  } else if (*n > 0) {
    logging::Printf(
        "MQTT status deduplicated (camera_id={}, recorded_at={}) - replay from offline buffer",
        camera_id, sample.recorded_at.DateTimeText());
    return;
  }

  auto inserted = db_.Exec(
      "INSERT INTO status_logs (camera_id, recorded_at, battery_pct, video_remaining_sec, "
      "recording_state, mode, resolution, fps, online) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      camera_id, sample.recorded_at, sample.battery_pct, sample.video_remaining_sec,
      sample.recording_state, sample.mode, sample.resolution, sample.fps, sample.online);
  if (!inserted) {
    logging::Printf("MQTT status insert error for {}: {}", camera_id, inserted.error().text());
    return;
  }

  // Without a recent stored state there is no change to see: a first
  // sample, or the first after a silence, opens and closes nothing.
  if (previous >= 0 && previous != sample.recording_state) {
    if (sample.recording_state == 1) {
      auto r = db_.Exec(
          "INSERT INTO recording_events (camera_id, started_at, reason) VALUES (?, ?, ?)",
          camera_id, sample.recorded_at, "mqtt");
      if (!r) {
        logging::Printf("MQTT recording_event insert error for {}: {}", camera_id, r.error().text());
      }
    } else {
      // Closes the newest open period, whatever opened it.
      auto r = db_.Exec(
          "UPDATE recording_events SET stopped_at = ? WHERE id = (SELECT id FROM "
          "recording_events WHERE camera_id = ? AND stopped_at IS NULL ORDER BY started_at "
          "DESC LIMIT 1)",
          sample.recorded_at, camera_id);
      if (!r) {
        logging::Printf("MQTT recording_event close error for {}: {}", camera_id, r.error().text());
      }
    }
  }

  auto camera = getCamera(db_, camera_id);
  if (!camera) return;
  hub_.Broadcast(events::kEventCameraStatus, models::NewCameraStatus(*camera, sample));
}

}  // namespace corvane::mqtt
