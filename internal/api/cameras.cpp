/*
 * Implements the camera registry handlers over the store: listing with latest status,
 * registration, detail with history, rename and removal. Each handler checks its path id or JSON
 * body first, and the first failing check answers and ends the request. It then calls store
 * functions and maps their error kinds to 404, 409 or a database error. Rename and removal
 * broadcast on the hub only after the database change succeeded. The local structs only give the
 * responses their JSON shape through their WriteJSON overloads.
 */
#include "internal/api/cameras.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/api/query_time.hpp"
#include "internal/api/respond.hpp"
#include "internal/api/validate.hpp"
#include "internal/api/whole_number.hpp"
#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/store/store.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::api {

namespace {

struct CameraList {
  std::vector<models::CameraStatus> items;
};

void WriteJSON(json::Writer& w, const CameraList& list) {
  w.BeginArray();
  for (const auto& item : list.items) models::WriteJSON(w, item);
  w.EndArray();
}

struct Registration {
  std::string camera_id;
  std::string friendly_name;
  std::optional<std::string> mac_address;
};

void WriteJSON(json::Writer& w, const Registration& r) {
  w.BeginObject().Key("camera_id").String(r.camera_id).Key("friendly_name").String(r.friendly_name);
  // An absent MAC address leaves the key out of the JSON instead of writing null.
  if (r.mac_address) w.Key("mac_address").String(*r.mac_address);
  w.EndObject();
}

struct Detail {
  models::Camera camera;
  std::vector<models::StatusLog> history;
  models::StatusLog last_status;
};

void WriteJSON(json::Writer& w, const Detail& d) {
  w.BeginObject().Key("camera");
  models::WriteJSON(w, d.camera);
  w.Key("history").BeginArray();
  for (const auto& s : d.history) models::WriteJSON(w, s);
  w.EndArray().Key("last_status");
  models::WriteJSON(w, d.last_status);
  w.EndObject();
}

constexpr int kDefaultHistoryLimit = 100;
constexpr int kMaxHistoryLimit = 10000;

// Which samples the history holds: those of the last 24 hours, or from
// `since` on; at most `limit` of them.
struct HistorySpan {
  std::optional<timefmt::Time> since;
  int limit = kDefaultHistoryLimit;
};

// Reads `since` and `limit` from the query; false after answering 400.
bool readHistorySpan(httpd::Response& res, const httpd::Request& req, HistorySpan& span) {
  if (httpd::QueryParam p = req.Query("since"); p.present) {
    // A since that does not parse leaves span.since empty, and the check below answers 400 for it.
    span.since = QueryTime(p);
    if (!span.since) {
      respondError(res, 400, "invalid since",
                   {"since must be an RFC 3339 time such as 2026-06-06T12:00:00Z"});
      return false;
    }
  }
  if (httpd::QueryParam p = req.Query("limit"); p.present) {
    auto n = ParseWholeNumber(p.value.value_or(""), 1, kMaxHistoryLimit);
    if (!n) {
      respondError(res, 400, "invalid limit",
                   {fmt::format("limit must be an integer between 1 and {}", kMaxHistoryLimit)});
      return false;
    }
    // The value is at most kMaxHistoryLimit, so it fits in an int.
    span.limit = static_cast<int>(*n);
  }
  return true;
}

}  // namespace

// An empty optional gives false.
bool isUniqueConstraintErr(const std::optional<Error>& err) {
  return err && err->Is(ErrorKind::kUniqueViolation);
}

httpd::Handler ListCameras(db::DB& db) {
  return [&db](httpd::Request&, httpd::Response& res) {
    auto list = store::LatestStatusPerCamera(db);
    if (!list) {
      return RespondDatabaseError(res, "Error querying cameras", list.error());
    }
    // Rows that could not be scanned are only logged and do not fail the request.
    for (const Error& e : list->unreadable) {
      logging::Log("Error scanning camera row: {}", e.text());
    }
    // An error while iterating fails the whole request with a database error, even though some
    // cameras were already read.
    if (list->cut_short) {
      return RespondDatabaseError(res, "Error iterating camera rows", *list->cut_short);
    }
    respondJSON(res, 200, CameraList{std::move(list->cameras)});
  };
}

httpd::Handler RegisterCamera(db::DB& db) {
  return [&db](httpd::Request& req, httpd::Response& res) {
    Registration r;
    if (!decodeJSONBody(res, req,
                        {{"camera_id", &r.camera_id},
                         {"friendly_name", &r.friendly_name},
                         {"mac_address", &r.mac_address}})) {
      return;
    }
    // The checks run on the decoded fields; an empty camera_id or friendly_name is answered 400
    // here.
    if (!validateCameraRegistration(res, r.camera_id, r.friendly_name)) return;

    if (Status s = store::InsertCamera(db, r.camera_id, r.friendly_name, r.mac_address); !s) {
      // A UNIQUE or PRIMARY KEY violation is answered 409 with the database's text; any other
      // failure is a database error.
      if (isUniqueConstraintErr(s.error())) {
        return respondError(res, 409, "camera already registered", {s.error().text()});
      }
      return RespondDatabaseError(res, "Error registering camera", s.error());
    }
    logging::Log("Registered camera {} ({})", r.camera_id, r.friendly_name);
    respondJSON(res, 201, r);
  };
}

httpd::Handler GetCameraDetail(db::DB& db) {
  return [&db](httpd::Request& req, httpd::Response& res) {
    std::string id(req.Param("id"));
    if (!validateCameraID(res, id)) return;
    HistorySpan span;
    // The span is read before any database work, so a bad since or limit costs no query.
    if (!readHistorySpan(res, req, span)) return;

    Detail d;
    auto cam = store::getCamera(db, id, store::NullMac::kAbsent);
    if (!cam) {
      // kNoRows from the lookup means the id is not registered, answered 404.
      if (cam.error().Is(ErrorKind::kNoRows)) {
        return respondError(res, 404, "camera not found", {cam.error().text()});
      }
      return RespondDatabaseError(res, "Error querying camera", cam.error());
    }
    d.camera = std::move(*cam);

    // A camera without samples keeps a default last_status instead of failing; only other errors
    // end the request.
    if (auto last = store::NewestSample(db, id)) {
      d.last_status = std::move(*last);
    } else if (!last.error().Is(ErrorKind::kNoRows)) {
      return RespondDatabaseError(res, "Error querying latest status", last.error());
    }

    // With since, the samples from that time on are read; without it, RecentSamples gives the
    // default window. Both are capped at span.limit.
    auto history = span.since ? store::SamplesSince(db, id, *span.since, span.limit)
                              : store::RecentSamples(db, id, span.limit);
    if (!history) {
      return RespondDatabaseError(res, "Error querying history", history.error());
    }
    d.history = std::move(*history);
    respondJSON(res, 200, d);
  };
}

httpd::Handler UpdateCamera(db::DB& db, events::Hub& hub) {
  return [&db, &hub](httpd::Request& req, httpd::Response& res) {
    std::string id(req.Param("id"));
    if (!validateCameraID(res, id)) return;
    std::string name;
    if (!decodeJSONBody(res, req, {{"friendly_name", &name}})) return;
    if (!ValidateFriendlyName(res, name)) return;

    auto renamed = store::RenameCamera(db, id, name);
    if (!renamed) return RespondDatabaseError(res, "Error renaming camera", renamed.error());
    // Zero rows renamed means there is no such camera. This is checked before reading the camera
    // back, so the 404 does not depend on getCamera.
    if (*renamed == 0) return respondError(res, 404, "camera not found");
    // The camera is read back after renaming, so the answer and the event carry the stored row
    // rather than the request's values.
    auto camera = store::getCamera(db, id, store::NullMac::kAbsent);
    if (!camera) return RespondDatabaseError(res, "Error querying camera", camera.error());
    logging::Log("Renamed camera {} ({})", id, name);

    models::Camera event = *camera;
    // Only the broadcast copy gets "" for a missing MAC; the HTTP answer sends *camera as read.
    if (!event.mac_address) event.mac_address = "";
    hub.Broadcast(events::kEventCameraUpdated, event);
    respondJSON(res, 200, *camera);
  };
}

httpd::Handler RemoveCamera(db::DB& db, events::Hub& hub,
                            std::function<void(const std::string& id)> removed) {
  return [&db, &hub, removed = std::move(removed)](httpd::Request& req, httpd::Response& res) {
    std::string id(req.Param("id"));
    if (!validateCameraID(res, id)) return;

    auto removal = store::DeleteCamera(db, id);
    if (!removal) return RespondDatabaseError(res, "Error removing camera", removal.error());
    // Only kRemoved goes on to the log, the callback and the broadcast; the other outcomes answer
    // and return.
    switch (removal->outcome) {
      case store::CameraRemoval::kUnknown:
        return respondError(res, 404, "camera not found");
      case store::CameraRemoval::kRecording:
        return respondError(res, 409, "camera is recording");
      case store::CameraRemoval::kRemoved:
        break;
    }
    logging::Log("Removed camera {} with {} status samples and {} recording periods", id,
                 removal->samples, removal->periods);
    // The callback runs only after the delete succeeded and before the broadcast; an empty
    // function is skipped.
    if (removed) removed(id);
    hub.Broadcast(events::kEventCameraRemoved, models::RemovedCamera{id});
    // A 204 with nothing written to the body.
    res.status = 204;
  };
}

}  // namespace corvane::api
