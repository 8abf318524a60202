#pragma once
// What every REST endpoint shares: JSON answers, the error body, the body
// reader with its limits, and the validators of camera ids and fields.
//
// A helper that returns false has written the whole answer; the handler
// returns at once without writing anything more.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/db/db.hpp"
#include "internal/errors/error.hpp"
#include "internal/httpd/http.hpp"
#include "internal/json/decode.hpp"
#include "internal/json/writer.hpp"

namespace corvane::api {

// The body of every error answer: {"error":...,"code":...[,"details":...]}.
struct APIError {
  std::string Error;
  int64_t Code = 0;
  std::string Details;  // left out when empty
};
void WriteJSON(json::Writer& w, const APIError& e);

// Largest request body the API reads.
inline constexpr size_t kMaxBodyBytes = 65536;

// Writes status, Content-Type application/json and the value's JSON followed
// by a line feed. The value needs a WriteJSON(json::Writer&, const T&).
template <typename T>
void respondJSON(httpd::Response& res, int status, const T& value);

// Writes an APIError answer; only the first detail text is used.
void respondError(httpd::Response& res, int status, std::string_view message,
                  std::initializer_list<std::string_view> details = {});

// Reads the request body into the declared fields. Checks Content-Type (415),
// the size limit and read failures (400 "request body too large or
// unreadable"; the connection closes after a body over the limit) and the
// JSON itself (400 "invalid request body").
bool decodeJSONBody(httpd::Response& res, const httpd::Request& req,
                    std::initializer_list<json::Field> fields);

bool validateCameraID(httpd::Response& res, std::string_view camera_id);

// True when the camera is registered. Otherwise answers 404 "camera not
// found", or 500 when the check itself fails (logged as "Error checking
// camera existence: ...").
bool requireRegisteredCamera(httpd::Response& res, db::DB& db, const std::string& camera_id);
bool validateCameraRegistration(httpd::Response& res, std::string_view camera_id,
                                std::string_view friendly_name);
bool validateStatusFields(httpd::Response& res, std::string_view mode,
                          std::string_view resolution, int64_t fps);

// --- template ---

void writeJSONAnswer(httpd::Response& res, int status, const json::Writer& w);

template <typename T>
void respondJSON(httpd::Response& res, int status, const T& value) {
  json::Writer w;
  WriteJSON(w, value);
  writeJSONAnswer(res, status, w);
}

}  // namespace corvane::api
