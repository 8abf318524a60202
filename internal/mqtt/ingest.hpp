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
// database and the event sink's (hub's) lock. mu_ (the heartbeat map and
// the newest reports) is a leaf: held only to read or change the maps, never
// across a database call or a broadcast, so a locked database does not hold
// up heartbeats.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/api/state_source.hpp"
#include "internal/errors/error.hpp"
#include "internal/logging/throttled_log.hpp"
#include "internal/metrics/text.hpp"
#include "internal/sync/mutex.hpp"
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
  // "camera_removed" (a camera moved to a new id).
  virtual void Broadcast(std::string_view name, const models::RemovedCamera& payload) = 0;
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
  void Broadcast(std::string_view name, const models::RemovedCamera& payload) override;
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

struct IngestOptions {
  // Default false: the reports of a camera id the registry does not hold
  // are dropped. True: its first status report or heartbeat registers it
  // (friendly name = the id, no MAC address; its announcement completes
  // it), and the report is stored.
  bool register_unknown_cameras = false;
};

class Ingest {
 public:
  // db and events must outlive the Ingest. `clock` defaults to
  // steady_clock::now; it also times the throttled log lines.
  Ingest(db::DB& db, EventSink& events, MonoClock clock = {}, IngestOptions options = {});
  Ingest(const Ingest&) = delete;
  Ingest& operator=(const Ingest&) = delete;

  // Routes one message by its topic "corvane/cameras/<id>/<kind>": status,
  // heartbeat and announce are handled, anything else is logged as
  // `MQTT: unhandled topic "<topic>"`, as is a topic without a camera id
  // (`MQTT: could not extract camera_id from topic "<topic>"`).
  //
  // Lines about messages turned away (these two, undecodable bodies,
  // missing fields, reports of unregistered cameras) are throttled per
  // camera and reason: the first is written, later ones are counted, and
  // the count written at most every 10 minutes ("MQTT: 12 more status parse
  // errors for cam-1 in the last 10m"). Text from the message in any line
  // (topic, id, name, decoder error) is cut at 128 bytes.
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
  // "camera_status". The report of an unregistered camera is dropped and
  // logged ("MQTT: camera <id> is not registered: ..."), or, with
  // register_unknown_cameras, registers it first (see registerUnknown).
  // Problems are logged.
  void handleStatus(const std::string& camera_id, std::string_view body);
  // A heartbeat that decodes marks the camera as seen now (the wall clock
  // for last_seen, the injected clock for the silence); with
  // register_unknown_cameras it registers an unknown camera first. When the
  // watchdog had reported the camera offline, and it is registered,
  // broadcasts "camera_online" (last_seen: this heartbeat's time) and logs
  // "Camera <id> (<name>) is back online".
  void handleHeartbeat(const std::string& camera_id, std::string_view body);
  // Registers the camera by MAC address, refreshes the name of a known one,
  // or moves a camera whose MAC address shows up under a new id there with
  // its history (store::MoveCamera: "camera_removed" for the old id, then
  // "camera_registered"); broadcasts "camera_registered" for a new row.
  void handleAnnounce(const std::string& camera_id, std::string_view body);

  // One scan of the offline watchdog at the clock's now: every camera whose
  // last heartbeat is more than 120 s old and that was not reported yet is
  // reported with one "camera_offline" event and the log line "Camera <id>
  // (<name>) is offline: no heartbeat for 120s" when it is registered (and
  // stays known as offline until its next heartbeat), or forgotten when it
  // is not (without a word) or cannot be read (the error is logged). A
  // heartbeat that comes while its camera is being read keeps it online.
  // Holds watch_mu_ for the whole scan, so a camera's "camera_online" never
  // goes out before the "camera_offline" it answers.
  void ScanOnce();

  // Every camera heard since start-up (and not forgotten), with its last
  // heartbeat and whether it was reported offline since.
  std::vector<HeardCamera> Heard() const;

  // Reads every registered camera's newest stored report (one query), so
  // that the metrics page has their values before the first report comes.
  // Called once at start-up, before the first message; a failure is logged
  // and leaves the values to the reports that come.
  void LoadLatestReports();

  // What the metrics page shows of the given (registered) cameras right
  // now: each one's values from its newest report (the newest by sample
  // time, stored or loaded at start-up) and how the watchdog sees it, and
  // the count per watchdog state: online when the last heartbeat is at most
  // 120 s old, offline when it is older (reported or not yet scanned),
  // unknown when none came since start-up. In memory: no database access.
  struct CamerasView {
    int64_t online = 0;
    int64_t offline = 0;
    int64_t unknown = 0;
    std::vector<metrics::ScrapeValues::Camera> cameras;  // in the order of `camera_ids`
  };
  CamerasView ViewForMetrics(const std::vector<std::string>& camera_ids) const;

  // Keeps a stored report as its camera's newest unless that one is newer:
  // what handleStatus does with each report it stores, for reports stored
  // another way (pushed over the API). Any thread.
  void NoteReport(const models::StatusLog& sample);
  // Forgets the newest report of a camera that left the registry, so that an
  // id registered again starts without values. Any thread.
  void ForgetReports(std::string_view camera_id);

  // Writes the counts of the throttled lines whose 10 minutes have passed
  // (or, with `all`, every count: at shutdown). Any thread.
  void FlushLogs(bool all = false);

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

  // A message turned away: `line` when it is the first of `reason` for
  // `camera_id` (already cut) since a while, else counted as `counted`.
  void turnedAway(std::string_view reason, std::string_view camera_id, std::string_view line,
                  std::string_view counted);
  // Registers an unknown camera from its first `report` ("status report",
  // "heartbeat"): friendly name = the id, no MAC address; broadcasts
  // "camera_registered". False when it could not be (an id the REST API
  // would refuse, a failed insert: logged). A camera registered meanwhile
  // counts as done.
  bool registerUnknown(const std::string& camera_id, std::string_view report);
  // The recording state of the camera's newest sample within the recording
  // window (store::RecentRecordingState), read once per camera in a batch.
  Result<std::optional<int64_t>> recentRecordingState(const std::string& camera_id);
  // A sample of the camera was stored: the batch's newest, if it is newer.
  void noteStored(const models::StatusLog& sample);
  // Forgets what the batch read: at its end, or when a camera moved.
  void forgetBatch();

  // Constant after construction.
  db::DB& db_;
  EventSink& events_;
  // The events and the cameras read of the batch in progress; the delivery
  // thread only.
  EventSink* held_ = nullptr;
  std::unordered_map<std::string, models::Camera> batch_cameras_;
  // Per camera, its newest stored sample within the recording window as
  // the batch's transaction holds it (the time as its stored text): read
  // once, then followed as the batch stores more. None: no such sample.
  struct RecentSample {
    std::string recorded_at;
    int64_t recording_state = 0;
  };
  std::unordered_map<std::string, std::optional<RecentSample>> batch_recent_;
  const MonoClock clock_;
  const IngestOptions options_;

  // The lines about messages turned away.
  logging::ThrottledLog turned_away_;

  // Reports that failed in a row for a full database or disk: that is
  // logged once when it starts and once when a report is stored again, not
  // once per report. Touched by the delivery thread only.
  int64_t full_failures_ = 0;

  // Held while the watchdog's events are decided and sent: by a whole scan,
  // and by a heartbeat that announces its camera's return. Taken before the
  // database and the hub's lock, and before mu_.
  sync::Mutex watch_mu_;

  // A camera's newest report, for the metrics page.
  struct Latest {
    timefmt::Time recorded_at;
    std::optional<int64_t> battery_pct;
    std::optional<int64_t> video_remaining_sec;
    bool recording = false;
  };
  // A leaf: nothing is taken while it is held.
  mutable sync::Mutex mu_;
  std::unordered_map<std::string, Heartbeat> heartbeats_ CORVANE_GUARDED_BY(mu_);
  std::unordered_map<std::string, Latest> latest_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::mqtt
