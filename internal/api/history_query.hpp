#pragma once
// The history export's query: ?since=...&until=..., optional RFC 3339
// times (QueryTime), `since` inclusive, `until` exclusive.

#include "internal/httpd/http.hpp"
#include "internal/store/store.hpp"

namespace corvane::api {

// Reads the bounds; false after answering 400 "<name> must be an RFC 3339
// time" for the first that is present and not such a time.
bool ReadHistoryBounds(httpd::Response& res, const httpd::Request& req,
                       store::HistoryBounds& bounds);

}  // namespace corvane::api
