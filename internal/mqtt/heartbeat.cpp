// Heartbeats and the offline watchdog: a camera whose heartbeats stop for
// more than 120 s is reported once with a "camera_offline" event.

#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/mqtt/subscriber.hpp"

namespace corvane::mqtt {

void Subscriber::handleHeartbeat(const std::string& camera_id, std::string_view body) {
  if (auto p = decodeHeartbeat(body); !p) {
    logging::Printf("MQTT heartbeat parse error for {}: {}", camera_id, p.error().text());
    return;
  }
  // The wall-clock time is only shown (last_seen); silence is measured on
  // the monotonic clock, so setting the clock does not report anyone.
  Heartbeat beat{timefmt::Time::NowLocal(), std::chrono::steady_clock::now()};
  std::lock_guard lk(mu_);
  heartbeats_[camera_id] = std::move(beat);
}

void Subscriber::heartbeatWatchdog() {
  std::unique_lock lk(done_mu_);
  auto next = std::chrono::steady_clock::now() + kWatchdogPeriod;
  while (!done_cv_.wait_until(lk, next, [this] { return done_; })) {
    lk.unlock();
    ScanOnce(std::chrono::steady_clock::now());
    lk.lock();
    // Like a ticker: a scan that overran a tick drops it.
    next += kWatchdogPeriod;
    if (auto now = std::chrono::steady_clock::now(); next <= now) next = now + kWatchdogPeriod;
  }
}

void Subscriber::ScanOnce(std::chrono::steady_clock::time_point now) {
  // Held for the whole scan, registry reads and broadcasts included: mu_
  // comes before the database and the hub's lock.
  std::lock_guard lk(mu_);
  for (auto it = heartbeats_.begin(); it != heartbeats_.end();) {
    if (now - it->second.mono <= kOfflineAfter) {
      ++it;
      continue;
    }
    // An unregistered (or unreadable) camera is forgotten without a word.
    if (auto camera = getCamera(db_, it->first)) {
      models::CameraStatus offline;
      offline.camera_id = it->first;
      offline.friendly_name = camera->friendly_name;
      offline.last_seen = it->second.at;
      hub_.Broadcast(events::kEventCameraOffline, offline);
    }
    it = heartbeats_.erase(it);
  }
}

}  // namespace corvane::mqtt
