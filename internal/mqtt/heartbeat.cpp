// Heartbeats and the offline watchdog's scan: a camera whose heartbeats stop
// for more than 120 s is reported once with a "camera_offline" event, and
// announced with "camera_online" when its heartbeats come back.

#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/mqtt/ingest.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/store/store.hpp"

namespace corvane::mqtt {

void Ingest::handleHeartbeat(const std::string& camera_id, std::string_view body) {
  if (auto p = DecodeHeartbeat(body); !p) {
    metrics::CountMessage(metrics::MessageKind::kHeartbeat, metrics::Outcome::kRejected);
    logging::Printf("MQTT heartbeat parse error for {}: {}", camera_id, p.error().text());
    return;
  }
  // The wall-clock time is only shown (last_seen); silence is measured on
  // the monotonic clock, so setting the clock does not report anyone.
  Heartbeat beat{timefmt::Time::NowLocal(), clock_(), false};
  // Held through the broadcast, as in a scan, so that a camera's
  // "camera_online" and a later "camera_offline" go out in that order.
  std::lock_guard lk(mu_);
  Heartbeat& slot = heartbeats_[camera_id];
  const bool was_reported = slot.reported;
  slot = beat;
  metrics::CountMessage(metrics::MessageKind::kHeartbeat, metrics::Outcome::kStored);
  if (!was_reported) return;
  if (auto camera = cameraForEvent(camera_id)) {
    models::CameraStatus online;
    online.camera_id = camera_id;
    online.friendly_name = camera->friendly_name;
    online.last_seen = beat.at;
    out().Broadcast(events::kEventCameraOnline, online);
  }
}

std::vector<HeardCamera> Ingest::Heard() const {
  std::lock_guard lk(mu_);
  std::vector<HeardCamera> heard;
  heard.reserve(heartbeats_.size());
  for (const auto& [id, beat] : heartbeats_) heard.push_back({id, beat.at, beat.reported});
  return heard;
}

Ingest::WatchdogCounts Ingest::CountByWatchdogState(const std::vector<std::string>& camera_ids) {
  WatchdogCounts counts;
  std::lock_guard lk(mu_);
  const auto now = clock_();
  for (const std::string& id : camera_ids) {
    auto it = heartbeats_.find(id);
    if (it != heartbeats_.end() && now - it->second.mono <= kOfflineAfter) {
      ++counts.online;
    } else {
      ++counts.offline;
    }
  }
  return counts;
}

void Ingest::ScanOnce() {
  // Held for the whole scan, registry reads and broadcasts included: mu_
  // comes before the database and the hub's lock.
  std::lock_guard lk(mu_);
  const auto now = clock_();
  for (auto it = heartbeats_.begin(); it != heartbeats_.end();) {
    if (it->second.reported || now - it->second.mono <= kOfflineAfter) {
      ++it;
      continue;
    }
    // An unregistered (or unreadable) camera is forgotten without a word.
    auto camera = store::getCamera(db_, it->first, store::NullMac::kEmpty);
    if (!camera) {
      it = heartbeats_.erase(it);
      continue;
    }
    models::CameraStatus offline;
    offline.camera_id = it->first;
    offline.friendly_name = camera->friendly_name;
    offline.last_seen = it->second.at;
    events_.Broadcast(events::kEventCameraOffline, offline);
    it->second.reported = true;
    ++it;
  }
}

}  // namespace corvane::mqtt
