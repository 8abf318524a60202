#pragma once
// Times in query parameters ("?since=2026-06-06T12:00:00Z").

#include <optional>

#include "internal/httpd/http.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::api {

// The RFC 3339 time a query parameter holds (timefmt::ParseRFC3339). A
// client that leaves the offset's "+" unescaped sends a blank in its place
// (the query decodes "+" as a blank), so a blank exactly where an offset's
// sign belongs ("...T12:00:00 02:00") reads as "+". nullopt when the
// parameter has no value (absent or badly escaped) or holds no such time.
std::optional<timefmt::Time> QueryTime(const httpd::QueryParam& param);

}  // namespace corvane::api
