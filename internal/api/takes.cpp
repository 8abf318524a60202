/*
 * Turns rig::Rig's take and readiness operations into HTTP answers. The synchronous handlers parse
 * path and query values, ask the rig or the store, and write JSON or CSV. StartTake and StopTake
 * check what they can at once, then hand a shared responder to rig.takes(); its callback maps the
 * rig's Answer to a status through answerOf. GetTake and ExportTakeCSV share takeOf, so both
 * answer an unknown or unparseable id with the same 404.
 */
#include "internal/api/takes.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "internal/api/history_csv.hpp"
#include "internal/api/respond.hpp"
#include "internal/api/validate.hpp"
#include "internal/api/whole_number.hpp"
#include "internal/logging/log.hpp"
#include "internal/rig/rig.hpp"

namespace corvane::api {

namespace {

using Answer = rig::Takes::Answer;

// limit defaults to 20 and may be 1..100; a take name may be up to 128 bytes.
constexpr int kDefaultTakesLimit = 20;
constexpr int kMaxTakesLimit = 100;
constexpr size_t kMaxTakeNameBytes = 128;

struct TakeList {
  std::vector<rig::TakeView> takes;
};

void WriteJSON(json::Writer& w, const TakeList& list) {
  w.BeginArray();
  for (const rig::TakeView& t : list.takes) rig::WriteJSON(w, t);
  w.EndArray();
}

// A refusal with a member of its own after "code".
struct Refusal {
  std::string_view error;
  int code;
  // Each optional member is written only when set: readiness for "cameras not ready", and take_id
  // for "a take is running".
  const rig::ReadinessAnswer* readiness = nullptr;
  std::optional<int64_t> take_id;
};

void WriteJSON(json::Writer& w, const Refusal& r) {
  w.BeginObject().Key("error").String(r.error).Key("code").Int(r.code);
  if (r.readiness) {
    w.Key("readiness");
    rig::WriteJSON(w, *r.readiness);
  }
  if (r.take_id) w.Key("take_id").Int(*r.take_id);
  w.EndObject();
}

// The take id of a path segment: an unknown take when it is not one.
std::optional<int64_t> takeID(std::string_view segment) {
  // Zero, negatives, signs and non-digits give nullopt, so "/takes/0" and "/takes/abc" read as
  // unknown takes.
  return ParseWholeNumber(segment, 1, INT64_MAX);
}

// Answers a start (`done_status` 201) or a stop (200).
httpd::Response answerOf(const Answer& a, int done_status) {
  // Builds its own response, since the async handlers pass it whole to the responder.
  httpd::Response res;
  switch (a.kind) {
    case Answer::Kind::kDone:
      respondJSON(res, done_status, a.take);
      break;
    case Answer::Kind::kNotReady:
      respondJSON(res, 409, Refusal{"cameras not ready", 409, &a.readiness, {}});
      break;
    case Answer::Kind::kRunning:
      respondJSON(res, 409, Refusal{"a take is running", 409, nullptr, a.take_id});
      break;
    case Answer::Kind::kNotRunning:
      respondError(res, 409, "take is not running");
      break;
    case Answer::Kind::kStarting:
      respondError(res, 409, "take is still starting");
      break;
    case Answer::Kind::kNotFound:
      // The same kind answers differently by caller. On a start (201) it is a camera the request
      // named, with the error text as details; on a stop it is the take.
      if (done_status == 201) {
        respondError(res, 404, "camera not found", {a.error.text()});
      } else {
        respondError(res, 404, "take not found");
      }
      break;
    case Answer::Kind::kNoCameras:
      respondError(res, 400, "no cameras registered");
      break;
    case Answer::Kind::kBrokerDown:
      respondError(res, 502, "failed to send commands to cameras", {"broker not connected"});
      // Set after respondError has written the body; this header marks the 502 as the broker not
      // being connected.
      res.headers.Set("X-Error-Kind", "broker_not_connected");
      break;
    case Answer::Kind::kError:
      RespondDatabaseError(res, "Error with take", a.error);
      break;
  }
  return res;
}

// The ids of "?cameras=a,b", each a valid camera id; false after answering 400.
bool readCameraList(httpd::Response& res, const httpd::Request& req,
                    std::vector<std::string>& ids) {
  httpd::QueryParam p = req.Query("cameras");
  // An absent parameter leaves ids empty and succeeds; a present one with no value answers 400.
  if (!p.present) return true;
  if (!p.value) {
    respondError(res, 400, "invalid cameras", {"cameras must be camera ids separated by commas"});
    return false;
  }
  std::string_view rest = *p.value;
  // Splits on commas, so "a,b" yields a then b. An empty piece, as in "a,,b", a trailing comma or
  // "?cameras=", fails validateCameraID with 400 "camera_id is required".
  while (true) {
    const size_t comma = rest.find(',');
    std::string_view id = rest.substr(0, comma);
    if (!validateCameraID(res, id)) return false;
    ids.emplace_back(id);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return true;
}

void appendNumber(std::string& out, const std::optional<int64_t>& v) {
  // An absent value writes nothing, leaving an empty cell between the commas.
  if (v) out += fmt::format("{}", *v);
}

}  // namespace

// Only camera_id goes through CSVTextCell; state names and numbers are written as they are.
std::string TakeCSV(const rig::TakeView& take) {
  std::string out =
      "camera_id,start_state,start_latency_ms,stop_state,recorded_sec,coverage,gaps,"
      "battery_start,battery_end,video_start_sec,video_end_sec\r\n";
  for (const rig::TakeCameraView& c : take.cameras) {
    out += CSVTextCell(c.camera_id);
    out += ',';
    out += rig::ProgressName(c.start.state);
    out += ',';
    if (c.start.latency) out += fmt::format("{}", c.start.latency->count());
    out += ',';
    if (c.stop) out += rig::ProgressName(c.stop->state);
    // Example: 12.34 s recorded, coverage 0.5 and two gaps write ",12.3,0.5000,2,", and the last
    // comma opens the battery_start cell.
    out += fmt::format(",{:.1f},{:.4f},{},", c.timeline.recorded_sec, c.timeline.coverage,
                       c.timeline.gaps.size());
    appendNumber(out, c.battery_start);
    out += ',';
    appendNumber(out, c.battery_end);
    out += ',';
    appendNumber(out, c.video_start_sec);
    out += ',';
    appendNumber(out, c.video_end_sec);
    out += "\r\n";
  }
  return out;
}

httpd::Handler GetReadiness(rig::Rig& rig) {
  return [&rig](httpd::Request& req, httpd::Response& res) {
    std::vector<std::string> ids;
    if (!readCameraList(res, req, ids)) return;
    auto answer = rig.Readiness(ids);
    // A kNoRows error means an unknown camera and answers 404 with the error text; any other error
    // answers 500.
    if (!answer && answer.error().Is(ErrorKind::kNoRows)) {
      return respondError(res, 404, "camera not found", {answer.error().text()});
    }
    if (!answer) return RespondDatabaseError(res, "Error checking readiness", answer.error());
    respondJSON(res, 200, *answer);
  };
}

httpd::AsyncHandler StartTake(rig::Rig& rig) {
  return [&rig](httpd::Request& req, httpd::Responder respond) {
    httpd::Response res;
    std::optional<std::string> name;
    rig::Takes::StartRequest start;
    if (!decodeJSONBody(res, req,
                        {{"name", &name}, {"cameras", &start.cameras}, {"force", &start.force}})) {
      return respond(std::move(res));
    }
    if (name && name->size() > kMaxTakeNameBytes) {
      respondError(res, 400, fmt::format("name must be at most {} characters", kMaxTakeNameBytes));
      return respond(std::move(res));
    }
    for (const std::string& id : start.cameras) {
      // Each listed id is checked for length before anything is handed to the rig; the first bad
      // one answers 400.
      if (!validateCameraID(res, id)) return respond(std::move(res));
    }
    start.name = name.value_or("");
    // The responder moves into a shared_ptr, so the callback lambda can be copied even if the
    // responder cannot.
    auto responder = std::make_shared<httpd::Responder>(std::move(respond));
    rig.takes().Start(std::move(start), [responder](Answer a) { (*responder)(answerOf(a, 201)); });
  };
}

httpd::AsyncHandler StopTake(rig::Rig& rig) {
  return [&rig](httpd::Request& req, httpd::Responder respond) {
    auto id = takeID(req.Param("id"));
    if (!id) {
      httpd::Response res;
      respondError(res, 404, "take not found");
      return respond(std::move(res));
    }
    auto responder = std::make_shared<httpd::Responder>(std::move(respond));
    rig.takes().Stop(*id, [responder](Answer a) { (*responder)(answerOf(a, 200)); });
  };
}

httpd::Handler ListTakes(rig::Rig& rig) {
  return [&rig](httpd::Request& req, httpd::Response& res) {
    int64_t limit = kDefaultTakesLimit;
    std::optional<int64_t> before;
    if (httpd::QueryParam p = req.Query("limit"); p.present) {
      // A present limit with no value parses "" and fails; "0", "101" and "-5" also answer 400.
      auto n = ParseWholeNumber(p.value.value_or(""), 1, kMaxTakesLimit);
      if (!n) {
        return respondError(
            res, 400, "invalid limit",
            {fmt::format("limit must be an integer between 1 and {}", kMaxTakesLimit)});
      }
      limit = *n;
    }
    if (httpd::QueryParam p = req.Query("before"); p.present) {
      // before must parse as a take id of 1 or more, or the request answers 400.
      before = ParseWholeNumber(p.value.value_or(""), 1, INT64_MAX);
      if (!before) return respondError(res, 400, "invalid before", {"before must be a take id"});
    }
    auto takes =
        rig::LoadTakeViews(rig.db(), static_cast<int>(limit), before, timefmt::Time::NowUTC());
    if (!takes) return RespondDatabaseError(res, "Error listing takes", takes.error());
    respondJSON(res, 200, TakeList{*std::move(takes)});
  };
}

namespace {

// The take named by the path, or nothing after answering 404 or 500.
std::optional<rig::TakeView> takeOf(rig::Rig& rig, httpd::Request& req, httpd::Response& res) {
  auto id = takeID(req.Param("id"));
  if (!id) {
    respondError(res, 404, "take not found");
    return std::nullopt;
  }
  auto take = rig::LoadTakeView(rig.db(), *id, timefmt::Time::NowUTC());
  // kNoRows means no take has this id, which gives the same 404 as an id that does not parse.
  if (!take && take.error().Is(ErrorKind::kNoRows)) {
    respondError(res, 404, "take not found");
    return std::nullopt;
  }
  if (!take) {
    RespondDatabaseError(res, "Error reading take", take.error());
    return std::nullopt;
  }
  return *std::move(take);
}

}  // namespace

httpd::Handler GetTake(rig::Rig& rig) {
  return [&rig](httpd::Request& req, httpd::Response& res) {
    if (auto take = takeOf(rig, req, res)) respondJSON(res, 200, *take);
  };
}

httpd::Handler ExportTakeCSV(rig::Rig& rig) {
  return [&rig](httpd::Request& req, httpd::Response& res) {
    auto take = takeOf(rig, req, res);
    if (!take) return;
    res.status = 200;
    res.headers.Set("Content-Type", "text/csv; charset=utf-8");
    res.headers.Set("Content-Disposition",
                    fmt::format("attachment; filename=\"take-{}.csv\"", take->id));
    res.body = TakeCSV(*take);
  };
}

}  // namespace corvane::api
