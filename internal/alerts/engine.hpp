#pragma once
// The hub's alerts: raised and cleared from what ingestion, the watchdog,
// the command tracker and the takes report, and from the broker link and
// the database's storage, which the engine checks itself; stored, broadcast
// ("alert_raised", "alert_cleared", "alert_acked") and handed to the
// notifiers.
//
//   alerts::Engine engine(db, *hub, *subscriber, settings);
//   engine.AddNotifier(mqtt_notifier);        // before Start
//   if (Status s = engine.Start(); !s) ...    // takes up the active alerts
//   ... ingestion calls ReportStored, CameraOffline, CameraOnline ...
//   engine.Stop();
//
// One alert per kind and camera (or per kind for the hub's own) is active
// at a time. Battery and video remaining follow the bands of rules.hpp;
// camera_offline clears when the camera is heard again; command_unconfirmed
// when the camera reports the commanded recording state or its next command
// is confirmed; stopped_on_its_own when the camera records again or the take
// ends; broker_down is raised once the link has been down for
// `broker_down_after` and clears on reconnection; storage_failing follows
// the storage health; disk_low compares the free space on the database's
// volume with `min_free_mb` every minute and clears 10% above it.
//
// An alert is broadcast and notified when it changes, stored or not: the
// database may be the very thing that fails (storage_failing). A change
// that cannot be stored is kept in memory, listed by Unsaved, and stored
// once the database takes writes again; ids are handed out here, so an
// alert keeps its id from the moment it is raised.
//
// Threads: every call is safe from any thread. The calls from ingestion,
// the tracker and the takes only look up and compare under a leaf lock;
// when a condition changes they post the change to the engine's own loop
// thread, which stores it, broadcasts it and notifies, in order. Nothing
// else runs on that loop. Ack and Unsaved run on the caller's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/alerts/alert.hpp"
#include "internal/api/state_source.hpp"
#include "internal/errors/error.hpp"
#include "internal/sync/mutex.hpp"
#include "internal/task/loop_thread.hpp"
#include "internal/task/ticker.hpp"
#include "internal/timefmt/time.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::db {
class DB;
}
namespace corvane::events {
class Hub;
}

namespace corvane::alerts {

using namespace std::chrono_literals;

struct Settings {
  int64_t battery_pct = 15;
  int64_t video_sec = 300;
  std::chrono::milliseconds broker_down_after = 30s;
  int64_t min_free_mb = 200;
  // How often the broker link and the storage health are looked at, and
  // the free space measured.
  std::chrono::milliseconds link_check_every = 1s;
  std::chrono::milliseconds disk_check_every = 60s;
};

class Engine {
 public:
  // All must outlive the engine.
  Engine(db::DB& db, events::Hub& hub, const api::StateSource& state, Settings settings);
  // Stop.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Before Start. `notifier` must outlive the engine.
  void AddNotifier(Notifier& notifier);

  // Takes up the alerts active when the hub stopped (none is raised again
  // while its condition lasts), then starts the checks. Call once.
  Status Start();
  // Ends the checks and the loop; changes still waiting are dropped.
  void Stop();

  // From ingestion, after the events went out (see mqtt::IngestObserver).
  void ReportStored(const models::StatusLog& sample, const timefmt::Time& received);
  void CameraOffline(std::string_view camera_id, const timefmt::Time& last_seen);
  void CameraOnline(std::string_view camera_id, const timefmt::Time& at);

  // A recording command settled: confirmed, or not confirmed in time.
  // `start`: it asked the camera to record.
  void CommandSettled(std::string_view camera_id, bool start, bool confirmed,
                      const timefmt::Time& at);
  // A camera of the running take stopped recording without a stop command.
  void StoppedOnItsOwn(std::string_view camera_id, const timefmt::Time& at);
  // The running take is over.
  void TakeEnded(const timefmt::Time& at);
  // The camera was removed from the registry: its active alerts clear.
  void CameraRemoved(std::string_view camera_id, const timefmt::Time& at);

  // Acknowledges alert `id` for `by` (the client's address). Returns the
  // alert, acknowledged now or before (then unchanged); kNoRows when there
  // is no such alert. A new acknowledgement is broadcast and notified.
  Result<Alert> Ack(int64_t id, std::string_view by);

  // The alerts whose latest state is not stored yet, as they stand now.
  std::vector<Alert> Unsaved() const;

  // Runs the broker, storage and free-space checks now, on the loop, and
  // waits for them and every change posted before. For tests.
  void CheckNow();

 private:
  // Where each kind of condition stands for one camera, as the ingestion
  // side decided it (the loop then stores and announces the change).
  struct CameraLevels {
    std::optional<Severity> battery;
    std::optional<Severity> video;
    bool offline = false;
    // The recording state that answers an unconfirmed command; false in
    // `unconfirmed` with none known (taken up at start-up).
    bool unconfirmed = false;
    std::optional<bool> unconfirmed_wants;
    bool stopped = false;
  };
  // One change for the loop: the alert of `kind` for `camera_id` is to be
  // at `level` (none: cleared). `value` and `text` word its message.
  struct Step {
    Kind kind = Kind::kCameraOffline;
    std::optional<std::string> camera_id = {};
    std::optional<Severity> level = {};
    timefmt::Time at = {};
    int64_t value = 0;
    std::string text = {};
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Key = std::pair<Kind, std::string>;  // "" for the hub's own
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<std::string>{}(k.second) * 31 + static_cast<size_t>(k.first);
    }
  };
  // An alert's state waiting to be stored; `version` tells a state stored
  // from one changed (acknowledged) meanwhile.
  struct Pending {
    Alert alert;
    uint64_t version = 0;
  };

  void post(std::vector<Step> steps);
  // Loop thread: stores, broadcasts and notifies one change.
  void apply(const Step& step);
  std::string messageOf(const Step& step, Severity severity);
  // The camera's name for a message: "Stage left (cam-1)", or the id alone.
  std::string cameraLabel(const std::string& camera_id);
  // Loop thread: stores the alert's state, or keeps it for flushUnsaved.
  // Returns the alert as it now stands (acknowledgements made meanwhile
  // included).
  Alert save(Alert alert, std::string_view what);
  // Loop thread: stores the states kept while storing failed, oldest first.
  void flushUnsaved();
  void announce(Change change, const Alert& alert);
  void notify(Change change, const Alert& alert);
  void countActive(Kind kind, Severity severity, int64_t delta);
  // Loop thread: a store call's outcome, for the episode's log lines.
  bool stored(const Status& s, std::string_view what);
  // Loop thread: the hub-wide checks.
  void checkLink();
  void checkStorage();
  void checkDisk();
  // Loop thread: offline alerts of cameras heard again since (taken up at
  // start-up, before the watchdog knew them).
  void checkHeard();

  db::DB& db_;
  events::Hub& hub_;
  const api::StateSource& state_;
  const Settings settings_;
  std::vector<Notifier*> notifiers_;

  sync::Mutex mu_;  // a leaf
  std::unordered_map<std::string, CameraLevels, TextHash, std::equal_to<>> cameras_
      CORVANE_GUARDED_BY(mu_);

  mutable sync::Mutex unsaved_mu_;  // a leaf
  std::map<int64_t, Pending> unsaved_ CORVANE_GUARDED_BY(unsaved_mu_);

  // Loop thread only.
  std::unordered_map<Key, Alert, KeyHash> active_;
  int64_t next_id_ = 1;
  // Storing alerts fails (the storage_failing case itself): logged once
  // when it starts and once when it works again, not once per check.
  bool store_failing_ = false;

  task::LoopThread loop_;
  std::optional<task::Ticker> link_ticker_;
  std::optional<task::Ticker> disk_ticker_;
};

}  // namespace corvane::alerts
