#pragma once
// What the hub does for the rig as a whole, above single cameras: every
// recording command followed to the camera's answer (CommandTracker), each
// camera's readiness for a take, and takes (Takes). One Rig per process,
// made after the MQTT subscriber it publishes through and hears from:
//
//   rig::Rig rig(db, *subscriber, *subscriber, *hub, settings);
//   ... the subscriber's ingestion calls ReportStored, CameraOffline and
//       CameraOnline; the API publishes through rig.commands() ...
//   if (Status s = rig.Start(); !s) ...   // takes up a running take
//   ...
//   subscriber->Close();                  // no more reports
//   rig.Stop();
//
// Threads: every call is safe from any thread. The command deadlines run
// on a loop thread of the rig's own.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/command_publisher.hpp"
#include "internal/api/state_source.hpp"
#include "internal/errors/error.hpp"
#include "internal/rig/command_tracker.hpp"
#include "internal/rig/readiness.hpp"
#include "internal/rig/takes.hpp"
#include "internal/task/loop_thread.hpp"
#include "internal/timefmt/time.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::db {
class DB;
}
namespace corvane::events {
class Hub;
}

namespace corvane::rig {

struct Settings {
  // How long a sent command waits for a status report that confirms it.
  std::chrono::milliseconds confirm_within = 15s;
  ReadinessRules readiness;
};

class Rig {
 public:
  // All must outlive the Rig. `publisher` is the broker side's; `state`
  // tells the broker link and the heartbeats.
  Rig(db::DB& db, api::CommandPublisher& publisher, const api::StateSource& state, events::Hub& hub,
      Settings settings);
  // Stop.
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Takes up the take that ran when the hub stopped. Call once.
  Status Start();
  // Ends the command deadlines and the loop. Safe to call again.
  void Stop();

  // Publishes and follows commands: the API's CommandPublisher.
  CommandTracker& commands() { return commands_; }
  Takes& takes() { return takes_; }
  db::DB& db() { return db_; }
  const Settings& settings() const { return settings_; }

  // The readiness of the cameras named (all registered ones when empty);
  // see CheckReadiness.
  Result<ReadinessAnswer> Readiness(const std::vector<std::string>& camera_ids) const;

  // A second listener for settled commands, after the takes' (the tracker
  // holds one). Set before Start.
  void OnCommandSettled(CommandTracker::Settled listener) { settled_ = std::move(listener); }

  // What ingestion stored and the watchdog saw, after the events went out:
  // a status report received at `received` (hub clock), a camera whose
  // heartbeats stopped after `last_seen`, a camera heard again at `at`.
  void ReportStored(const models::StatusLog& sample, const timefmt::Time& received);
  void CameraOffline(std::string_view camera_id, const timefmt::Time& last_seen);
  void CameraOnline(std::string_view camera_id, const timefmt::Time& at);

 private:
  db::DB& db_;
  const api::StateSource& state_;
  const Settings settings_;
  task::LoopThread loop_;
  CommandTracker::Settled settled_;
  CommandTracker commands_;
  Takes takes_;
};

}  // namespace corvane::rig
