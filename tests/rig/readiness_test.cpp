// A camera's readiness from what the hub knows of it: each check on its own,
// and the order in which a camera's problems are listed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "internal/rig/readiness.hpp"

namespace corvane::rig {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fixed instant, so every age in the cases is exact and does not depend on the clock.
const timefmt::Time kNow = timefmt::Time::FromUnix(1'780'000'000, 0);

// For example, ago(2s) is kNow minus two seconds.
timefmt::Time ago(std::chrono::seconds s) { return kNow.Add(-s); }

// A camera fit to record under the default rules.
CameraFacts fit() {
  // Each value passes the default rules with room to spare: battery 80 against 20, video 3600 s
  // against 600 s, and a report 3 s old against 30 s.
  CameraFacts f;
  f.camera_id = "cam-1";
  f.broker_connected = true;
  f.heartbeat = CameraFacts::Heartbeat::kAlive;
  f.last_heartbeat = ago(2s);
  f.battery_pct = 80;
  f.video_remaining_sec = 3600;
  f.last_report = ago(3s);
  return f;
}

// Joins check name and text as "check: text", keeping the order in which the evaluation listed the
// problems.
std::vector<std::string> described(const CameraReadiness& r) {
  std::vector<std::string> out;
  for (const Problem& p : r.problems)
    out.push_back(std::string(CheckName(p.check)) + ": " + p.text);
  return out;
}

TEST(Readiness, EachCheckNamesItsProblem) {
  const struct {
    const char* name;
    std::function<void(CameraFacts&)> change;
    // The cases show the defaults: battery at least 20%, video at least 600 s (shown as 10m0s),
    // and a report 30 s old still passes while one 45 s old fails. A rule of 0 turns its check
    // off, even when the value was never reported.
    ReadinessRules rules;
    std::string want;  // empty: ready
  } cases[] = {
      {"fit", [](CameraFacts&) {}, {}, ""},
      {"broker down",
       [](CameraFacts& f) { f.broker_connected = false; },
       {},
       "online: hub not connected to the broker"},
      {"never heard",
       [](CameraFacts& f) {
         f.heartbeat = CameraFacts::Heartbeat::kNever;
         f.last_heartbeat.reset();
       },
       {},
       "online: no heartbeat since the hub started"},
      {"silent",
       [](CameraFacts& f) {
         f.heartbeat = CameraFacts::Heartbeat::kSilent;
         // 95 s is written as "1m35s" in the expected text.
         f.last_heartbeat = ago(95s);
       },
       {},
       "online: offline: no heartbeat for 1m35s"},
      {"node cannot reach the camera",
       [](CameraFacts& f) { f.camera_reachable = false; },
       {},
       "online: its node cannot reach the camera"},
      {"low battery",
       [](CameraFacts& f) { f.battery_pct = 12; },
       {},
       "battery: battery 12% (needs 20%)"},
      {"battery at the minimum", [](CameraFacts& f) { f.battery_pct = 20; }, {}, ""},
      {"battery not reported",
       [](CameraFacts& f) { f.battery_pct.reset(); },
       {},
       "battery: battery not reported"},
      {"battery check off",
       [](CameraFacts& f) { f.battery_pct.reset(); },
       {.min_battery_pct = 0},
       ""},
      {"little video",
       [](CameraFacts& f) { f.video_remaining_sec = 250; },
       {},
       "video: video remaining 4m10s (needs 10m0s)"},
      {"video at the minimum", [](CameraFacts& f) { f.video_remaining_sec = 600; }, {}, ""},
      {"video check off",
       [](CameraFacts& f) { f.video_remaining_sec = 0; },
       {.min_video_sec = 0},
       ""},
      {"stale report",
       [](CameraFacts& f) { f.last_report = ago(45s); },
       {},
       "report_age: last status report 45s ago (needs under 30s)"},
      {"report at the limit", [](CameraFacts& f) { f.last_report = ago(30s); }, {}, ""},
      {"no report since start",
       [](CameraFacts& f) { f.last_report.reset(); },
       {},
       "report_age: no status report since the hub started"},
      {"recording", [](CameraFacts& f) { f.recording = true; }, {}, "recording: already recording"},
      {"bad id",
       [](CameraFacts& f) { f.command_problem = "camera id contains '+'"; },
       {},
       "commandable: cannot receive commands: camera id contains '+'"},
  };
  // Every case starts from fit() and changes one thing, so ElementsAre demands that exact problem
  // and no other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CameraFacts f = fit();
    c.change(f);
    const CameraReadiness r = EvaluateReadiness(f, c.rules, kNow);
    EXPECT_EQ(r.camera_id, "cam-1");
    if (c.want.empty()) {
      EXPECT_TRUE(r.ready());
      EXPECT_THAT(described(r), IsEmpty());
    } else {
      EXPECT_FALSE(r.ready());
      EXPECT_THAT(described(r), ElementsAre(c.want));
    }
  }
}

// Default facts with only the broker connected: heartbeat, battery, video and report are all
// absent, so each of those checks fails. They are listed online, battery, video, report_age,
// commandable, and no recording problem appears.
TEST(Readiness, ACameraNeverHeardFailsEveryCheckItCannotPassInOrder) {
  CameraFacts f;
  f.camera_id = "cam 9+";
  f.broker_connected = true;
  // The commandable text comes from command_problem as given; the id itself is not checked here.
  f.command_problem = "camera id contains '+'";
  EXPECT_THAT(described(EvaluateReadiness(f, {}, kNow)),
              ElementsAre("online: no heartbeat since the hub started",
                          "battery: battery not reported", "video: video remaining not reported",
                          "report_age: no status report since the hub started",
                          "commandable: cannot receive commands: camera id contains '+'"));
}

TEST(Readiness, AnswerJSON) {
  ReadinessAnswer a;
  a.ready = false;
  // A camera with no problems is written with ready true, while the answer's own ready stays false
  // as it was set.
  a.cameras.push_back({"cam-1", {}});
  a.cameras.push_back({"cam-2", {{Check::kBattery, "battery 12% (needs 20%)"}}});
  json::Writer w;
  WriteJSON(w, a);
  EXPECT_EQ(w.str(),
            R"({"ready":false,"cameras":[{"camera_id":"cam-1","ready":true,"problems":[]},)"
            R"({"camera_id":"cam-2","ready":false,"problems":[{"check":"battery",)"
            R"j("text":"battery 12% (needs 20%)"}]}]})j");
}

}  // namespace
}  // namespace corvane::rig
