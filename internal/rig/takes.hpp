#pragma once
// Takes: one rig-wide recording at a time, started and stopped with one
// command to each of its cameras, all sent at once.
//
//   takes.Start({.name = "Scene 1"}, [](Takes::Answer a) { ... 201 with a.take ... });
//   takes.Stop(id, [](Takes::Answer a) { ... 200 with a.take ... });
//
// A start checks the cameras' readiness (refused unless forced), stores the
// take and its cameras (battery and video at start), sends every start
// command through the CommandTracker and answers once each has its broker
// outcome (sent or refused), without waiting for the cameras; then
// "take_started" goes out. Confirmations, unconfirmed commands, a camera
// that stops recording without a stop command from the hub since the take
// started ("stopped on its own", stored at its report's time), a camera
// going offline or coming back (from the heartbeat watchdog), and a camera
// that records again after it stopped on its own each update the stored
// take and send "take_camera". A stop stores when it was asked for
// (stopped_at: the take's end for its timeline), sends every stop command
// and answers once each has its broker outcome, with the take "stopping";
// the take is "stopped" (battery and video at the end stored, "take_stopped"
// sent) once every stop command is settled.
//
// The running take lives on in the database: Load, at start-up, takes it up
// again, following its commands that still wait (unconfirmed at once when
// their time ran out while the hub was down).
//
// Threads: every call is safe from any thread. Answers and events go out
// from whichever thread completes them: the caller's, the tracker's
// outcome thread, the delivery thread (reports), the tracker's loop
// (deadlines) or the watchdog's.
// Lock order: mu_ first, then the database, the tracker's lock and the
// hub's; the tracker and the store never call back with them held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/errors/error.hpp"
#include "internal/rig/command_tracker.hpp"
#include "internal/rig/readiness.hpp"
#include "internal/rig/take_view.hpp"
#include "internal/sync/mutex.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::api {
class StateSource;
}
namespace corvane::db {
class DB;
}
namespace corvane::events {
class Hub;
}

namespace corvane::rig {

class Takes {
 public:
  // All must outlive the Takes.
  Takes(db::DB& db, CommandTracker& commands, const api::StateSource& state, events::Hub& hub,
        ReadinessRules rules);
  Takes(const Takes&) = delete;
  Takes& operator=(const Takes&) = delete;

  // Told, with the takes' lock held (so only quick, non-blocking work),
  // when a camera of the running take stops recording on its own, and when
  // the running take is over. Set before Load.
  struct Listener {
    std::function<void(const std::string& camera_id, const timefmt::Time& at)> stopped_on_its_own;
    std::function<void(const timefmt::Time& at)> ended;
  };
  void Listen(Listener listener) { listener_ = std::move(listener); }

  // Takes up the take that was running or stopping when the hub stopped, if
  // any. Call once, before the first start or stop.
  Status Load();

  struct StartRequest {
    std::string name;                  // empty: "Take <id>"
    std::vector<std::string> cameras;  // empty: every registered camera
    bool force = false;                // start even when cameras are not ready
  };

  // What a start or a stop came to.
  struct Answer {
    enum class Kind {
      kDone,        // `take` as it stands
      kNotReady,    // `readiness` names the problems
      kRunning,     // another take runs: `take_id`
      kNotRunning,  // the take is stopping or stopped already
      kStarting,    // the take's start commands are still being sent
      kNotFound,    // `error` names the take or camera
      kNoCameras,   // no camera is registered
      kBrokerDown,  // the hub is not connected to its broker: nothing sent
      kError,       // a database failure: `error`
    } kind = Kind::kDone;
    TakeView take;
    ReadinessAnswer readiness;
    int64_t take_id = 0;
    Error error;
  };
  using Done = std::function<void(Answer)>;

  // `done` is called once, possibly before Start returns.
  void Start(StartRequest request, Done done);
  void Stop(int64_t take_id, Done done);

  // Whether a take runs or is stopping. Never waits.
  bool Active() const { return active_.load(std::memory_order_relaxed); }

  // What ingestion and the watchdog saw; cheap when no take runs.
  void ReportStored(std::string_view camera_id, bool recording, const timefmt::Time& sample_time);
  void CameraOffline(std::string_view camera_id, const timefmt::Time& last_seen);
  void CameraOnline(std::string_view camera_id, const timefmt::Time& at);

  // The tracker's settled listener.
  void CommandSettled(CommandTracker::Id id, const std::string& camera_id,
                      const CommandState& state);

 private:
  // A camera of the running take.
  struct Member {
    std::string camera_id;
    CommandTracker::Id start_id = 0;
    CommandTracker::Id stop_id = 0;
    CommandState start;
    std::optional<CommandState> stop;
    std::optional<bool> recording;  // as last reported
    bool stopped_on_its_own = false;
  };
  struct Running {
    int64_t id = 0;
    timefmt::Time started_at;
    TakeState state = TakeState::kRunning;
    std::vector<Member> members;  // in the take's order
    std::unordered_map<std::string, size_t> index;
    // Broker outcomes the start or stop in progress still waits for, and
    // who waits for its answer.
    size_t outcomes_due = 0;
    Done answer;
  };

  using LatestReports = std::unordered_map<std::string, const models::CameraStatus*>;
  // With no take running: stores a new take of the cameras in
  // `readiness`, makes it the running one and returns its id, which waits
  // for its start commands' outcomes (`done` is taken then). On failure
  // sets `refused` and returns 0.
  int64_t open(const std::string& name, const timefmt::Time& started_at,
               const ReadinessAnswer& readiness, const LatestReports& latest,
               const std::unordered_map<std::string, bool>& silent, Done& done,
               std::optional<Answer>& refused) CORVANE_REQUIRES(mu_);
  // Marks the take stopping and fills `ids` with its cameras (taking
  // `done`), or returns why it cannot stop.
  std::optional<Answer> stopping(int64_t take_id, Done& done, std::vector<std::string>& ids);
  // A command's broker outcome, for the take `take_id`.
  void onOutcome(int64_t take_id, const std::string& camera_id, CommandTracker::Id id,
                 const CommandState& state);
  // The member of the running take, or null.
  Member* member(std::string_view camera_id) CORVANE_REQUIRES(mu_);
  // Stores a member's command; failures are logged.
  void storeCommand(const Member& m, bool stop) CORVANE_REQUIRES(mu_);
  // Stores a camera event of the running take, then sends
  // "take_camera" for it.
  void noteEvent(Member& m, std::string_view kind, const timefmt::Time& at) CORVANE_REQUIRES(mu_);
  // Sends "take_camera" for the member.
  void announce(const Member& m) CORVANE_REQUIRES(mu_);
  // The stop is over once every stop command has settled and
  // every outcome is in; stores the ends and sends "take_stopped".
  void finishIfSettled() CORVANE_REQUIRES(mu_);

  // Constant after construction.
  db::DB& db_;
  CommandTracker& commands_;
  const api::StateSource& state_;
  events::Hub& hub_;
  const ReadinessRules rules_;
  Listener listener_;

  sync::Mutex mu_;
  std::optional<Running> running_ CORVANE_GUARDED_BY(mu_);
  // Whether a take runs, for the reports' fast path; set under mu_.
  std::atomic<bool> active_{false};
};

}  // namespace corvane::rig
