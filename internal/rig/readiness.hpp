#pragma once
// Whether each camera is fit to record a take, and why not. The checks, in
// the order a camera's problems are listed:
//   online       the hub is connected to its broker, the watchdog has heard
//                the camera's heartbeat since the hub started and not
//                reported it silent, and its last report does not say its
//                node cannot reach the camera;
//   battery      at or above min_battery_pct (a camera that does not report
//                it fails, unless the minimum is 0);
//   video        video remaining at or above min_video_sec (likewise);
//   report_age   a status report received since the hub started, at most
//                max_report_age ago (by the hub's clock at receipt);
//   recording    not recording already;
//   commandable  an id that can stand in a command's topic.
// Texts are worded for a person: "battery 12% (needs 20%)".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/error.hpp"
#include "internal/json/writer.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::api {
class StateSource;
}
namespace corvane::db {
class DB;
}

namespace corvane::rig {

class CommandTracker;

using namespace std::chrono_literals;

struct ReadinessRules {
  int64_t min_battery_pct = 20;
  int64_t min_video_sec = 600;
  std::chrono::milliseconds max_report_age = 30s;
};

enum class Check { kOnline, kBattery, kVideo, kReportAge, kRecording, kCommandable };
// "online", "battery", "video", "report_age", "recording", "commandable".
std::string_view CheckName(Check check);

struct Problem {
  Check check;
  std::string text;
};

struct CameraReadiness {
  std::string camera_id;
  std::vector<Problem> problems;  // in the order of the checks
  bool ready() const { return problems.empty(); }
};

// {"ready":bool,"cameras":[{"camera_id","ready","problems":[{"check","text"}]}]}
struct ReadinessAnswer {
  bool ready = true;
  std::vector<CameraReadiness> cameras;
};
void WriteJSON(json::Writer& w, const ReadinessAnswer& a);

// What the hub knows of one camera, for its readiness.
struct CameraFacts {
  std::string camera_id;
  bool broker_connected = false;
  enum class Heartbeat { kNever, kAlive, kSilent } heartbeat = Heartbeat::kNever;
  std::optional<timefmt::Time> last_heartbeat;
  // From its newest stored sample; all empty or false without one.
  std::optional<int64_t> battery_pct;
  std::optional<int64_t> video_remaining_sec;
  bool recording = false;
  bool camera_reachable = true;              // the sample's "online"
  std::optional<timefmt::Time> last_report;  // received since the hub started
  std::string command_problem;               // why no command can reach it; empty if one can
};

// The camera's readiness at `now` (hub clock).
CameraReadiness EvaluateReadiness(const CameraFacts& facts, const ReadinessRules& rules,
                                  const timefmt::Time& now);

// The readiness of the cameras `camera_ids` in that order, or of every
// registered camera (in camera-id order) when it is empty, from the registry
// and newest samples, the MQTT side's state and the tracker's record of
// reports. An id that is not registered fails with kind kNoRows ("camera not
// found: <id>"); a database failure with its error.
Result<ReadinessAnswer> CheckReadiness(db::DB& db, const api::StateSource& state,
                                       const CommandTracker& commands, const ReadinessRules& rules,
                                       const std::vector<std::string>& camera_ids);

}  // namespace corvane::rig
