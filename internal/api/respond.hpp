#pragma once
// How every REST endpoint answers: JSON values, the error body, and the
// request-body reader with its limits.
//
// A helper that returns false has written the whole answer; the handler
// returns at once without writing anything more.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/errors/error.hpp"
#include "internal/httpd/http.hpp"
#include "internal/json/decode.hpp"
#include "internal/json/writer.hpp"

namespace corvane::api {

// The body of every error answer: {"error":...,"code":...[,"details":...]}.
struct APIError {
  std::string error;
  int64_t code = 0;
  std::string details;  // left out when empty
};
void WriteJSON(json::Writer& w, const APIError& e);

// Largest request body the API reads.
inline constexpr size_t kMaxBodyBytes = 65536;

// Writes status, Content-Type application/json and the value's JSON followed
// by a line feed. The value needs a WriteJSON(json::Writer&, const T&). A
// value that cannot be serialised leaves the body empty.
template <typename T>
void respondJSON(httpd::Response& res, int status, const T& value);

// Writes an APIError answer; only the first detail text is used.
void respondError(httpd::Response& res, int status, std::string_view message,
                  std::initializer_list<std::string_view> details = {});

// A store call failed: logs "<log_text>: <error>" ("Error querying cameras:
// ...") and answers 500 "database error" with the error's text as details.
void RespondDatabaseError(httpd::Response& res, std::string_view log_text, const Error& error);

// Reads the request body into the declared fields. Checks Content-Type (415),
// the size limit and read failures (400 "request body too large or
// unreadable"; the connection closes after a body over the limit) and the
// JSON itself (400 "invalid request body").
bool decodeJSONBody(httpd::Response& res, const httpd::Request& req,
                    std::initializer_list<json::Field> fields);

// --- template ---

// The part of respondJSON that needs no template.
void WriteJSONAnswer(httpd::Response& res, int status, const json::Writer& w);

template <typename T>
void respondJSON(httpd::Response& res, int status, const T& value) {
  json::Writer w;
  WriteJSON(w, value);
  WriteJSONAnswer(res, status, w);
}

}  // namespace corvane::api
