/*
 * Builds every REST answer: the APIError body, the JSON answer that respondJSON's template part
 * passes on, the logged 500 for store failures, and the request-body reader. respondError and
 * RespondDatabaseError go through respondJSON, which ends in WriteJSONAnswer. decodeJSONBody
 * answers through respondError and returns false once it has answered.
 */
#include "internal/api/respond.hpp"

#include "internal/logging/log.hpp"

namespace corvane::api {

void WriteJSON(json::Writer& w, const APIError& e) {
  w.BeginObject().Key("error").String(e.error).Key("code").Int(e.code);
  if (!e.details.empty()) w.Key("details").String(e.details);
  w.EndObject();
}

void WriteJSONAnswer(httpd::Response& res, int status, const json::Writer& w) {
  res.status = status;
  res.headers.Set("Content-Type", "application/json");
  // A value that cannot be serialised leaves the body empty; the status and
  // headers stand.
  res.body = w.ok() ? w.str() + "\n" : "";
}

void respondError(httpd::Response& res, int status, std::string_view message,
                  std::initializer_list<std::string_view> details) {
  // Only the first detail is kept. respondError(res, 404, "camera not found") gives empty details,
  // which WriteJSON then leaves out of the body.
  APIError e{std::string(message), status, details.size() ? std::string(*details.begin()) : ""};
  respondJSON(res, status, e);
}

void RespondDatabaseError(httpd::Response& res, std::string_view log_text, const Error& error) {
  logging::Log("{}: {}", log_text, error.text());
  respondError(res, 500, "database error", {error.text()});
}

bool decodeJSONBody(httpd::Response& res, const httpd::Request& req,
                    std::initializer_list<json::Field> fields) {
  std::string_view type = req.headers.Get("Content-Type");
  // A missing Content-Type is let through. Otherwise only the first 16 bytes are compared, so
  // "application/json; charset=utf-8" passes.
  if (!type.empty() && type.substr(0, 16) != "application/json") {
    respondError(res, 415, "content-type must be application/json");
    return false;
  }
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

}  // namespace corvane::api
