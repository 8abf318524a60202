// Heartbeats and the offline watchdog's scan: a camera whose heartbeats stop
// for more than 120 s is reported once with a "camera_offline" event, and
// announced with "camera_online" when its heartbeats come back.

#include <fmt/format.h>

#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/mqtt/ingest.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/store/store.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::mqtt {

void Ingest::handleHeartbeat(const std::string& camera_id, std::string_view body) {
  if (auto p = DecodeHeartbeat(body); !p) {
    metrics::CountMessage(metrics::MessageKind::kHeartbeat, metrics::Outcome::kRejected);
    const std::string cut = logging::Cut(camera_id);
    turnedAway(
        "heartbeat parse error", cut,
        fmt::format("MQTT heartbeat parse error for {}: {}", cut, logging::Cut(p.error().text())),
        fmt::format("more heartbeat parse errors for {}", cut));
    return;
  }
  if (options_.register_unknown_cameras) {
    // An unreadable registry counts as holding the camera: the heartbeat
    // is kept, and the next one asks again.
    if (auto known = store::CameraExists(db_, camera_id); known && !*known) {
      registerUnknown(camera_id, "heartbeat");
    }
  }
  // The wall-clock time is only shown (last_seen); silence is measured on
  // the monotonic clock, so setting the clock does not report anyone.
  const Heartbeat beat{timefmt::Time::NowLocal(), clock_(), false};
  bool was_reported;
  {
    sync::Lock lk(mu_);
    Heartbeat& slot = heartbeats_[camera_id];
    was_reported = slot.reported;
    slot = beat;
  }
  metrics::CountMessage(metrics::MessageKind::kHeartbeat, metrics::Outcome::kStored);
  if (!was_reported) return;
  // After the scan that reported the camera has sent its "camera_offline".
  sync::Lock watch(watch_mu_);
  if (auto camera = cameraForEvent(camera_id, events::kEventCameraOnline)) {
    logging::Log("Camera {} ({}) is back online", logging::Cut(camera_id),
                 logging::Cut(camera->friendly_name));
    models::CameraStatus online;
    online.camera_id = camera_id;
    online.friendly_name = camera->friendly_name;
    online.last_seen = beat.at;
    out().Broadcast(events::kEventCameraOnline, online);
  }
}

std::vector<HeardCamera> Ingest::Heard() const {
  sync::Lock lk(mu_);
  std::vector<HeardCamera> heard;
  heard.reserve(heartbeats_.size());
  for (const auto& [id, beat] : heartbeats_) heard.push_back({id, beat.at, beat.reported});
  return heard;
}

void Ingest::LoadLatestReports() {
  auto list = store::LatestStatusPerCamera(db_);
  if (!list) {
    logging::Log("MQTT: the cameras' newest reports could not be read: {}", list.error().text());
    return;
  }
  sync::Lock lk(mu_);
  for (const models::CameraStatus& c : list->cameras) {
    // A camera without reports comes with the zero time.
    if (c.last_seen.IsZero()) continue;
    Latest& slot = latest_[c.camera_id];
    if (!slot.recorded_at.After(c.last_seen)) {
      slot = {c.last_seen, c.battery_pct, c.video_remaining_sec, c.recording};
    }
  }
}

void Ingest::NoteReport(const models::StatusLog& sample) {
  sync::Lock lk(mu_);
  auto [it, added] = latest_.try_emplace(sample.camera_id);
  // A node's replayed offline buffer comes after newer reports.
  if (!added && it->second.recorded_at.After(sample.recorded_at)) return;
  it->second = {sample.recorded_at, sample.battery_pct, sample.video_remaining_sec,
                sample.recording_state == 1};
}

void Ingest::ForgetReports(std::string_view camera_id) {
  sync::Lock lk(mu_);
  latest_.erase(std::string(camera_id));
}

Ingest::CamerasView Ingest::ViewForMetrics(const std::vector<std::string>& camera_ids) const {
  CamerasView view;
  view.cameras.reserve(camera_ids.size());
  sync::Lock lk(mu_);
  const auto now = clock_();
  for (const std::string& id : camera_ids) {
    metrics::ScrapeValues::Camera& c = view.cameras.emplace_back();
    c.id = id;
    if (auto it = heartbeats_.find(id); it == heartbeats_.end()) {
      ++view.unknown;
    } else if (now - it->second.mono <= kOfflineAfter) {
      ++view.online;
      c.online = true;
    } else {
      ++view.offline;
      c.online = false;
    }
    if (auto it = latest_.find(id); it != latest_.end()) {
      const Latest& l = it->second;
      c.battery_pct = l.battery_pct;
      c.video_remaining_sec = l.video_remaining_sec;
      c.recording = l.recording;
      c.last_report_seconds =
          static_cast<double>(l.recorded_at.UnixSeconds()) + l.recorded_at.Nanos() / 1e9;
    }
  }
  return view;
}

void Ingest::ScanOnce() {
  sync::Lock watch(watch_mu_);
  const auto now = clock_();
  auto silent = [&](const Heartbeat& beat) {
    return !beat.reported && now - beat.mono > kOfflineAfter;
  };
  std::vector<std::string> candidates;
  {
    sync::Lock lk(mu_);
    for (const auto& [id, beat] : heartbeats_) {
      if (silent(beat)) candidates.push_back(id);
    }
  }
  for (const std::string& id : candidates) {
    auto camera = store::getCamera(db_, id, store::NullMac::kEmpty);
    if (!camera && !camera.error().Is(ErrorKind::kNoRows)) {
      logging::Log(
          "MQTT watchdog: camera {} could not be read, not watched until its next "
          "heartbeat: {}",
          logging::Cut(id), camera.error().text());
    }
    timefmt::Time last_seen;
    {
      sync::Lock lk(mu_);
      auto it = heartbeats_.find(id);
      // A heartbeat came while the camera was read: it is not silent.
      if (it == heartbeats_.end() || !silent(it->second)) continue;
      if (!camera) {
        heartbeats_.erase(it);
        continue;
      }
      it->second.reported = true;
      last_seen = it->second.at;
    }
    logging::Log("Camera {} ({}) is offline: no heartbeat for {}s", logging::Cut(id),
                 logging::Cut(camera->friendly_name),
                 std::chrono::duration_cast<std::chrono::seconds>(kOfflineAfter).count());
    models::CameraStatus offline;
    offline.camera_id = id;
    offline.friendly_name = camera->friendly_name;
    offline.last_seen = last_seen;
    events_.Broadcast(events::kEventCameraOffline, offline);
  }
}

}  // namespace corvane::mqtt
