/*
 * Judges whether cameras are fit for a take. CheckReadiness gathers, for each requested camera,
 * the newest stored sample, the broker link and heartbeat state from the StateSource, and the
 * tracker's last report time into a CameraFacts. EvaluateReadiness turns those facts into
 * problems, one per failing check, and WriteJSON renders the answer. The clock and the link state
 * are read once per call, so every camera in one answer is judged against the same instant.
 */
#include "internal/rig/readiness.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "internal/api/state_source.hpp"
#include "internal/api/topic_level.hpp"
#include "internal/rig/command_tracker.hpp"
#include "internal/store/store.hpp"
#include "internal/timefmt/duration.hpp"

namespace corvane::rig {

namespace {

// A span for a person: whole seconds, "45s", "4m10s", "1h2m0s".
std::string roughly(std::chrono::nanoseconds d) {
  // Rounds to the nearest second (44.6s becomes 45s). A negative span, as a report stamped after
  // now would give, shows as 0s.
  auto secs = std::chrono::round<std::chrono::seconds>(d);
  if (secs < 0s) secs = 0s;
  return timefmt::FormatDuration(secs);
}

// Splits the difference into whole seconds plus a nanosecond part that may be negative. With then
// at 10.9s and now at 12.1s it gives 2s + (-800ms) = 1.2s.
std::chrono::nanoseconds since(const timefmt::Time& now, const timefmt::Time& then) {
  return std::chrono::seconds(now.UnixSeconds() - then.UnixSeconds()) +
         std::chrono::nanoseconds(now.Nanos() - then.Nanos());
}

// Returns at most one online problem, the first that applies: the broker link, then the heartbeat,
// then the node's reach. A silent camera with no heartbeat time reads as plain offline.
std::optional<std::string> onlineProblem(const CameraFacts& f, const timefmt::Time& now) {
  if (!f.broker_connected) return "hub not connected to the broker";
  switch (f.heartbeat) {
    case CameraFacts::Heartbeat::kNever:
      return "no heartbeat since the hub started";
    case CameraFacts::Heartbeat::kSilent:
      if (f.last_heartbeat) {
        return fmt::format("offline: no heartbeat for {}", roughly(since(now, *f.last_heartbeat)));
      }
      return "offline";
    case CameraFacts::Heartbeat::kAlive:
      break;
  }
  if (!f.camera_reachable) return "its node cannot reach the camera";
  return std::nullopt;
}

}  // namespace

std::string_view CheckName(Check check) {
  switch (check) {
    case Check::kOnline:
      return "online";
    case Check::kBattery:
      return "battery";
    case Check::kVideo:
      return "video";
    case Check::kReportAge:
      return "report_age";
    case Check::kRecording:
      return "recording";
    case Check::kCommandable:
      return "commandable";
  }
  // Reached only for a value outside the enumerators.
  return "online";
}

CameraReadiness EvaluateReadiness(const CameraFacts& f, const ReadinessRules& rules,
                                  const timefmt::Time& now) {
  CameraReadiness r{f.camera_id, {}};
  auto problem = [&](Check check, std::string text) {
    r.problems.push_back(Problem{check, std::move(text)});
  };
  if (auto text = onlineProblem(f, now)) problem(Check::kOnline, *std::move(text));
  // A minimum of 0 turns the battery check off, so a camera that reports no battery then passes.
  if (rules.min_battery_pct > 0) {
    if (!f.battery_pct) {
      problem(Check::kBattery, "battery not reported");
    } else if (*f.battery_pct < rules.min_battery_pct) {
      problem(Check::kBattery,
              fmt::format("battery {}% (needs {}%)", *f.battery_pct, rules.min_battery_pct));
    }
  }
  if (rules.min_video_sec > 0) {
    if (!f.video_remaining_sec) {
      problem(Check::kVideo, "video remaining not reported");
    } else if (*f.video_remaining_sec < rules.min_video_sec) {
      problem(Check::kVideo, fmt::format("video remaining {} (needs {})",
                                         roughly(std::chrono::seconds(*f.video_remaining_sec)),
                                         roughly(std::chrono::seconds(rules.min_video_sec))));
    }
  }
  if (!f.last_report) {
    problem(Check::kReportAge, "no status report since the hub started");
  } else if (auto age = since(now, *f.last_report); age > rules.max_report_age) {
    problem(Check::kReportAge, fmt::format("last status report {} ago (needs under {})",
                                           roughly(age), roughly(rules.max_report_age)));
  }
  // Without a stored sample, recording stays false, so this check then passes.
  if (f.recording) problem(Check::kRecording, "already recording");
  if (!f.command_problem.empty()) {
    problem(Check::kCommandable, "cannot receive commands: " + f.command_problem);
  }
  return r;
}

void WriteJSON(json::Writer& w, const ReadinessAnswer& a) {
  w.BeginObject().Key("ready").Bool(a.ready).Key("cameras").BeginArray();
  for (const CameraReadiness& c : a.cameras) {
    w.BeginObject().Key("camera_id").String(c.camera_id).Key("ready").Bool(c.ready());
    w.Key("problems").BeginArray();
    for (const Problem& p : c.problems) {
      w.BeginObject()
          .Key("check")
          .String(CheckName(p.check))
          .Key("text")
          .String(p.text)
          .EndObject();
    }
    w.EndArray().EndObject();
  }
  w.EndArray().EndObject();
}

Result<ReadinessAnswer> CheckReadiness(db::DB& db, const api::StateSource& state,
                                       const CommandTracker& commands, const ReadinessRules& rules,
                                       const std::vector<std::string>& camera_ids) {
  auto list = store::LatestStatusPerCamera(db);
  // A listing that was cut short fails the whole call rather than judging from partial data.
  if (!list) return std::unexpected(list.error());
  if (list->cut_short) return std::unexpected(*list->cut_short);
  // Points into list->cameras, which lives until the function returns.
  std::unordered_map<std::string, const models::CameraStatus*> registered;
  for (const models::CameraStatus& c : list->cameras) registered.emplace(c.camera_id, &c);

  std::vector<std::string> ids = camera_ids;
  // When no ids are asked for, every camera in the listing is judged, in the listing's order.
  if (ids.empty()) {
    for (const models::CameraStatus& c : list->cameras) ids.push_back(c.camera_id);
  }
  std::unordered_map<std::string, api::HeardCamera> heard;
  for (api::HeardCamera& h : state.Heard()) {
    // Copies the id before h is moved into the map, so the key never comes from a moved-from
    // camera.
    std::string id = h.camera_id;
    heard.emplace(std::move(id), std::move(h));
  }
  const bool connected = state.Link().connected;
  const timefmt::Time now = timefmt::Time::NowUTC();

  ReadinessAnswer answer;
  for (const std::string& id : ids) {
    auto it = registered.find(id);
    // An unknown id fails the whole call and drops the cameras already judged.
    if (it == registered.end()) return Fail("camera not found: " + id, ErrorKind::kNoRows);
    const models::CameraStatus& c = *it->second;
    CameraFacts f;
    f.camera_id = id;
    f.broker_connected = connected;
    // A camera the StateSource never heard keeps Heartbeat::kNever and no last heartbeat.
    if (auto h = heard.find(id); h != heard.end()) {
      f.heartbeat =
          h->second.offline ? CameraFacts::Heartbeat::kSilent : CameraFacts::Heartbeat::kAlive;
      f.last_heartbeat = h->second.last_heartbeat;
    }
    // A camera without samples is listed with the zero time.
    if (!c.last_seen.IsZero()) {
      f.battery_pct = c.battery_pct;
      f.video_remaining_sec = c.video_remaining_sec;
      f.recording = c.recording;
      f.camera_reachable = c.online;
    }
    // Taken from the tracker, which counts only reports received since the hub started, by the
    // hub's clock rather than the sample's own time.
    f.last_report = commands.LastReport(id);
    f.command_problem = std::string(api::TopicLevelProblem(id));
    CameraReadiness r = EvaluateReadiness(f, rules, now);
    // One unready camera makes the whole answer unready; an empty list of cameras stays ready.
    if (!r.ready()) answer.ready = false;
    answer.cameras.push_back(std::move(r));
  }
  return answer;
}

}  // namespace corvane::rig
