/*
 * Shared helpers for the HTTP handlers: JSON error answers, request body decoding and length and
 * range checks for camera fields. Each check writes its own error answer into res and returns
 * false, so callers only return. True means nothing was written.
 */
#include "internal/api/harden.hpp"

#include <fmt/format.h>

#include "internal/logging/log.hpp"

namespace corvane::api {
namespace {

constexpr size_t kMaxCameraIDBytes = 64;
constexpr size_t kMaxFriendlyNameBytes = 128;
constexpr size_t kMaxModeBytes = 32;
constexpr size_t kMaxResolutionBytes = 32;
constexpr int64_t kMaxFPS = 240;

}  // namespace

void WriteJSON(json::Writer& w, const APIError& e) {
  w.BeginObject().Key("error").String(e.Error).Key("code").Int(e.Code);
  // The details key is left out when empty.
  if (!e.Details.empty()) w.Key("details").String(e.Details);
  w.EndObject();
}

void writeJSONAnswer(httpd::Response& res, int status, const json::Writer& w) {
  res.status = status;
  res.headers.Set("Content-Type", "application/json");
  // A value that cannot be serialised leaves the body empty; the status and
  // headers stand.
  res.body = w.ok() ? w.str() + "\n" : "";
}

void respondError(httpd::Response& res, int status, std::string_view message,
                  std::initializer_list<std::string_view> details) {
  // Only the first detail string is used. With none, Details is empty and WriteJSON leaves it out.
  APIError e{std::string(message), status, details.size() ? std::string(*details.begin()) : ""};
  respondJSON(res, status, e);
}

bool decodeJSONBody(httpd::Response& res, const httpd::Request& req,
                    std::initializer_list<json::Field> fields) {
  std::string_view type = req.headers.Get("Content-Type");
  // A missing Content-Type is accepted. Otherwise its first 16 bytes, the length of
  // "application/json", must match, so "application/json; charset=utf-8" passes.
  if (!type.empty() && type.substr(0, 16) != "application/json") {
    respondError(res, 415, "content-type must be application/json");
    return false;
  }
  // An oversized or unreadable body also marks the connection to close after this answer. The
  // reader's own error text is used as the detail when there is one.
  if (!req.body_error.empty() || req.body.size() > kMaxBodyBytes) {
    respondError(res, 400, "request body too large or unreadable",
                 {req.body_error.empty() ? "http: request body too large" : req.body_error});
    res.close_connection = true;
    return false;
  }
  if (Status s = json::DecodeObject(req.body, fields); !s) {
    respondError(res, 400, "invalid request body", {s.error().text()});
    return false;
  }
  return true;
}

bool validateCameraID(httpd::Response& res, std::string_view camera_id) {
  if (camera_id.empty()) {
    respondError(res, 400, "camera_id is required");
    return false;
  }
  // The limit counts bytes, so an id in multibyte UTF-8 reaches it with fewer characters.
  if (camera_id.size() > kMaxCameraIDBytes) {
    respondError(res, 400, fmt::format("camera_id must be at most {} characters", kMaxCameraIDBytes));
    return false;
  }
  return true;
}

bool requireRegisteredCamera(httpd::Response& res, db::DB& db, const std::string& camera_id) {
  auto row = db.QueryRow("SELECT COUNT(*) FROM cameras WHERE camera_id = ?", camera_id);
  // A failed query and a failed read of the count both end up in count's error, so one branch
  // answers 500 for either.
  auto count = row ? row->Int64(0) : Result<int64_t>(std::unexpected(row.error()));
  if (!count) {
    logging::Printf("Error checking camera existence: {}", count.error().text());
    respondError(res, 500, "database error", {count.error().text()});
    return false;
  }
  // No matching row means the camera is not registered.
  if (*count == 0) {
    respondError(res, 404, "camera not found");
    return false;
  }
  return true;
}

bool validateCameraRegistration(httpd::Response& res, std::string_view camera_id,
                                std::string_view friendly_name) {
  if (!validateCameraID(res, camera_id)) return false;
  if (friendly_name.empty()) {
    respondError(res, 400, "friendly_name is required");
    return false;
  }
  if (friendly_name.size() > kMaxFriendlyNameBytes) {
    respondError(res, 400,
                 fmt::format("friendly_name must be at most {} characters", kMaxFriendlyNameBytes));
    return false;
  }
  return true;
}

bool validateStatusFields(httpd::Response& res, std::string_view mode, std::string_view resolution,
                          int64_t fps) {
  if (mode.size() > kMaxModeBytes) {
    respondError(res, 400, fmt::format("mode must be at most {} characters", kMaxModeBytes));
    return false;
  }
  if (resolution.size() > kMaxResolutionBytes) {
    respondError(res, 400,
                 fmt::format("resolution must be at most {} characters", kMaxResolutionBytes));
    return false;
  }
  // The range is inclusive: 240 passes, while 241 and -1 are answered 400.
  if (fps < 0 || fps > kMaxFPS) {
    respondError(res, 400, fmt::format("fps must be between {} and {}", 0, kMaxFPS));
    return false;
  }
  return true;
}

}  // namespace corvane::api
