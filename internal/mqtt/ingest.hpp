#pragma once
// What the hub does with the cameras' messages: status samples are stored
// and announced, heartbeats keep a camera counted as online, announcements
// register cameras by MAC address; the offline watchdog's scan reports
// cameras whose heartbeats stopped. No MQTT client here: the subscriber
// feeds onMessage from its delivery thread, tests call it directly.
//
//   mqtt::Ingest ingest(db, *events);        // events: an EventSink
//   ingest.onMessage("corvane/cameras/cam-1/status", body);
//   ingest.ScanOnce();                       // every 10 s in the hub
//
// Threads: onMessage and the handle* calls are meant for one thread at a
// time (the delivery thread), in arrival order; ScanOnce may run on another
// thread at the same time.
// Lock order: watch_mu_ (the watchdog's events, in order) first, then the
// database and the event sink's (hub's) lock. mu_ (the heartbeat map) is a
// leaf: held only to read or change the map, never across a database call
// or a broadcast, so a locked database does not hold up heartbeats.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/api/state_source.hpp"
#include "internal/errors/error.hpp"
#include "internal/timefmt/time.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::db {
class DB;
}
namespace corvane::events {
class Hub;
}

namespace corvane::mqtt {

using namespace std::chrono_literals;

// The watchdog's record of a camera, as the hub-state endpoint reads it.
using api::HeardCamera;

// A camera whose last heartbeat is older than this is reported offline.
inline constexpr std::chrono::milliseconds kOfflineAfter = 120s;

// Where ingestion announces what it stored: the event hub in the service.
// Calls may come from the delivery and the watchdog threads at once.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // "camera_status", "camera_offline" and "camera_online".
  virtual void Broadcast(std::string_view name, const models::CameraStatus& payload) = 0;
  // "camera_registered".
  virtual void Broadcast(std::string_view name, const models::Camera& payload) = 0;
  // A status report was stored; `received` is the hub's clock (UTC) when
  // it was handled. No event of its own: for an IngestObserver.
  virtual void Stored(const models::StatusLog& /*sample*/, const timefmt::Time& /*received*/) {}
};

// Hears, after their events went out, what ingestion stored and what the
// watchdog decided, for bookkeeping beyond the events (commands confirmed by
// reports, takes). Calls come from the delivery and the watchdog threads
// and must not wait on anything slow.
class IngestObserver {
 public:
  virtual ~IngestObserver() = default;
  // A status report stored, handled at `received` (hub clock, UTC).
  virtual void ReportStored(const models::StatusLog& sample, const timefmt::Time& received) = 0;
  // The watchdog reported the camera offline ("camera_offline"); its last
  // heartbeat came at `last_seen`.
  virtual void CameraOffline(std::string_view camera_id, const timefmt::Time& last_seen) = 0;
  // A heartbeat at `at` brought a reported camera back ("camera_online").
  virtual void CameraOnline(std::string_view camera_id, const timefmt::Time& at) = 0;
};

// The service's EventSink: broadcasts on `hub` (which must outlive it) and
// tells the observer, once one is set.
class HubSink final : public EventSink {
 public:
  explicit HubSink(events::Hub& hub) : hub_(hub) {}
  void Broadcast(std::string_view name, const models::CameraStatus& payload) override;
  void Broadcast(std::string_view name, const models::Camera& payload) override;
  void Stored(const models::StatusLog& sample, const timefmt::Time& received) override;
  // Set before the first message is handled; `observer` must outlive the
  // sink's use.
  void SetObserver(IngestObserver* observer) { observer_ = observer; }

 private:
  events::Hub& hub_;
  IngestObserver* observer_ = nullptr;
};

// A HubSink without an observer.
std::unique_ptr<EventSink> NewHubSink(events::Hub& hub);

// The monotonic clock that times heartbeats and the watchdog's scans.
using MonoClock = std::function<std::chrono::steady_clock::time_point()>;

class Ingest {
 public:
  // db and events must outlive the Ingest. `clock` defaults to
  // steady_clock::now.
  Ingest(db::DB& db, EventSink& events, MonoClock clock = {});
  Ingest(const Ingest&) = delete;
  Ingest& operator=(const Ingest&) = delete;

  // Routes one message by its topic "corvane/cameras/<id>/<kind>": status,
  // heartbeat and announce are handled, anything else is logged as
  // `MQTT: unhandled topic "<topic>"`, as is a topic without a camera id
  // (`MQTT: could not extract camera_id from topic "<topic>"`).
  void onMessage(std::string_view topic, std::string_view body);

  // Handles messages in order as onMessage does, their database writes in
  // one transaction (a failing statement is undone alone, as outside a
  // batch, so a bad message fails alone; later ones see the writes of
  // earlier ones), and sends their events only once that committed. When it
  // cannot commit (a full disk, say), the status reports and announcements
  // are handled again one by one as they come.
  using Message = std::pair<std::string, std::string>;  // topic, body
  void OnMessages(std::span<Message> batch);

  // Stores the sample (unless it is a replay of a stored one), opens or
  // closes a recording period on a change of state, and broadcasts
  // "camera_status" when the camera is registered. Problems are logged.
  void handleStatus(const std::string& camera_id, std::string_view body);
  // A heartbeat that decodes marks the camera as seen now (the wall clock
  // for last_seen, the injected clock for the silence). When the watchdog
  // had reported the camera offline, and it is registered, broadcasts
  // "camera_online" (last_seen: this heartbeat's time).
  void handleHeartbeat(const std::string& camera_id, std::string_view body);
  // Registers the camera by MAC address, refreshes the name of a known one,
  // or moves a MAC address to its new camera id; broadcasts
  // "camera_registered" for a new row.
  void handleAnnounce(const std::string& camera_id, std::string_view body);

  // One scan of the offline watchdog at the clock's now: every camera whose
  // last heartbeat is more than 120 s old and that was not reported yet is
  // reported with one "camera_offline" event when it is registered (and
  // stays known as offline until its next heartbeat), or forgotten when it
  // is not (without a word) or cannot be read (the error is logged). A
  // heartbeat that comes while its camera is being read keeps it online.
  // Holds watch_mu_ for the whole scan, so a camera's "camera_online" never
  // goes out before the "camera_offline" it answers.
  void ScanOnce();

  // Every camera heard since start-up (and not forgotten), with its last
  // heartbeat and whether it was reported offline since.
  std::vector<HeardCamera> Heard() const;

  // How the watchdog sees the given (registered) cameras right now: online
  // when the last heartbeat is at most 120 s old, offline otherwise (none
  // yet, or silent and not yet scanned). For the metrics page.
  struct WatchdogCounts {
    int64_t online = 0;
    int64_t offline = 0;
  };
  WatchdogCounts CountByWatchdogState(const std::vector<std::string>& camera_ids);

 private:
  struct Heartbeat {
    timefmt::Time at;                            // hub clock, for last_seen
    std::chrono::steady_clock::time_point mono;  // for the elapsed time
    bool reported = false;                       // camera_offline sent since
  };

  // Where the handlers' events go: the sink, or a batch's held events.
  EventSink& out() { return held_ != nullptr ? *held_ : events_; }
  // The registered camera for the event `event`; empty when it is not
  // registered, or when it cannot be read (logged: "MQTT <event> event for
  // <id> not sent: <error>"). In a batch, each camera is read once: only an
  // announcement changes a camera there (the batch holds the database's
  // write lock), and it empties the cache. Delivery thread only.
  std::optional<models::Camera> cameraForEvent(const std::string& camera_id,
                                               std::string_view event);

  // Constant after construction.
  db::DB& db_;
  EventSink& events_;
  // The events and the cameras read of the batch in progress; the delivery
  // thread only.
  EventSink* held_ = nullptr;
  std::unordered_map<std::string, models::Camera> batch_cameras_;
  const MonoClock clock_;

  // Reports that failed in a row for a full database or disk: that is
  // logged once when it starts and once when a report is stored again, not
  // once per report. Touched by the delivery thread only.
  int64_t full_failures_ = 0;

  // Held while the watchdog's events are decided and sent: by a whole scan,
  // and by a heartbeat that announces its camera's return. Taken before the
  // database and the hub's lock, and before mu_.
  std::mutex watch_mu_;

  // Guards heartbeats_ and nothing else; nothing is taken while it is held.
  mutable std::mutex mu_;
  std::unordered_map<std::string, Heartbeat> heartbeats_;  // guarded by mu_
};

}  // namespace corvane::mqtt
