/*
 * Handles a status report pushed over HTTP. It checks the path id and the decoded body, confirms
 * the camera is registered, and stores a sample timed on arrival. It then tells the optional
 * `stored` listener and lets store::ApplyRecordingTransition open or close a manual recording
 * period. The previous recording state is read before the insert, so the new sample is compared
 * with what came before it and not with itself. Failures up to the insert answer an error; a
 * failed transition write is only logged, and the answer is still 200 accepted.
 */
#include "internal/api/status.hpp"

#include <optional>
#include <string>

#include "internal/api/respond.hpp"
#include "internal/api/validate.hpp"
#include "internal/logging/log.hpp"
#include "internal/store/store.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;

// A pushed sample is timed on arrival by the hub's clock, in UTC and to the
// nanosecond (two pushes within one second are two samples); a change against
// the newest sample of the last minute opens or closes a period as "manual",
// timed by the database.
constexpr store::RecordingPolicy kPushRecording{60s, "manual",
                                                store::RecordingPolicy::Clock::kDatabase};

// The decoded body: optional fields stay nullopt unless sent, and the plain fields start from
// these defaults.
struct PushStatusRequest {
  std::optional<int64_t> battery_pct;
  std::optional<int64_t> video_remaining_sec;
  bool recording = false;
  std::string mode;
  std::string resolution;
  int64_t fps = 0;
  bool online = false;
  std::optional<double> raw_battery_pct;
  std::optional<std::string> ts;  // decoded, not used: samples are timed on arrival
};

struct Accepted {};

void WriteJSON(json::Writer& w, const Accepted&) {
  w.BeginObject().Key("status").String("accepted").EndObject();
}

}  // namespace

httpd::Handler PushStatus(db::DB& db, std::function<void(const models::StatusLog&)> stored) {
  return [&db, stored = std::move(stored)](httpd::Request& req, httpd::Response& res) {
    std::string id(req.Param("id"));
    if (!validateCameraID(res, id)) return;

    PushStatusRequest p;
    if (!decodeJSONBody(res, req,
                        {{"battery_pct", &p.battery_pct},
                         {"video_remaining_sec", &p.video_remaining_sec},
                         {"recording", &p.recording},
                         {"mode", &p.mode},
                         {"resolution", &p.resolution},
                         {"fps", &p.fps},
                         {"online", &p.online},
                         {"raw_battery_pct", &p.raw_battery_pct},
                         {"ts", &p.ts}})) {
      return;
    }
    if (!validateStatusFields(res, p.mode, p.resolution, p.fps)) return;
    // Checked only when sent: 0 and 100 pass, while 101 or -1 answers 400.
    if (p.battery_pct && (*p.battery_pct < 0 || *p.battery_pct > 100)) {
      return respondError(res, 400, "battery_pct must be between 0 and 100");
    }
    // Registration is checked after the body checks, so a bad body for an unknown camera answers
    // 400, not 404.
    if (!RequireRegisteredCamera(res, db, id)) return;

    // A failed read counts as no previous state.
    auto previous = store::RecentRecordingState(db, id, kPushRecording.window);

    store::NewSample sample;
    sample.camera_id = id;
    // Set from the hub's clock and never from the body's ts; the listener below reads it back
    // through `*`.
    sample.recorded_at = timefmt::Time::NowUTC();
    sample.battery_pct = p.battery_pct;
    sample.video_remaining_sec = p.video_remaining_sec;
    sample.recording_state = boolToInt(p.recording);
    sample.mode = p.mode;
    sample.resolution = p.resolution;
    sample.fps = p.fps;
    sample.online = boolToInt(p.online);
    sample.raw_battery_pct = p.raw_battery_pct;
    if (Status s = store::InsertSample(db, sample); !s) {
      return RespondDatabaseError(res, "Error inserting status log", s.error());
    }
    // The listener runs only after the insert succeeds, and before the recording transition is
    // applied.
    if (stored) {
      models::StatusLog log;
      log.camera_id = id;
      log.recorded_at = *sample.recorded_at;
      log.battery_pct = sample.battery_pct;
      log.video_remaining_sec = sample.video_remaining_sec;
      log.recording_state = sample.recording_state;
      stored(log);
    }

    auto t = store::ApplyRecordingTransition(db, id, previous.value_or(std::nullopt),
                                             sample.recording_state, kPushRecording);
    // The logged message follows the transition kind: a failed open was an insert, and anything
    // else was an update.
    if (!t.written && t.kind == store::Transition::kOpened) {
      logging::Log("Error inserting recording event: {}", t.written.error().text());
    } else if (!t.written) {
      logging::Log("Error updating recording event: {}", t.written.error().text());
    }
    respondJSON(res, 200, Accepted{});
  };
}

}  // namespace corvane::api
