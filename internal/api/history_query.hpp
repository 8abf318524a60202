#pragma once
// The history export's query: ?since=...&until=..., optional RFC 3339
// times (QueryTime) or dates (YYYY-MM-DD, its midnight in UTC), `since`
// inclusive, `until` exclusive.

#include "internal/httpd/http.hpp"
#include "internal/store/store.hpp"

namespace corvane::api {

// Reads the bounds; false after answering 400 "<name> must be an RFC 3339
// time or a date" for the first that is present and neither.
bool ReadHistoryBounds(httpd::Response& res, const httpd::Request& req,
                       store::HistoryBounds& bounds);

}  // namespace corvane::api
