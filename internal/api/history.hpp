#pragma once
// GET /cameras/{id}/history.csv?since=…&until=…: a camera's status samples
// as CSV (history_csv.hpp), oldest first, streamed page by page.
//
// `since` (inclusive) and `until` (exclusive) are optional RFC 3339 times or
// dates (history_query.hpp); a value that is neither is answered 400. An
// unknown camera is answered 404.
//
// The rows are read in pages of kHistoryPageRows on the server's worker
// pool, one page at a time per download, each leasing a database
// connection only for its query, and only while the connection's queue has
// room: a slow client holds neither memory nor a connection nor a thread.
// At most kConcurrentExportPages downloads read a page at once, so the
// pool stays free for the rest of the API; the others' pages wait their
// turn.
//
// At most `max_downloads` downloads are served at once, each from its
// answer until its stream ends (finished, failed, or its client gone); one
// more is answered 503 {"error":"too many downloads at once","code":503}
// with "Retry-After: 5".

#include "internal/httpd/http.hpp"

namespace corvane::db {
class DB;
}  // namespace corvane::db

namespace corvane::api {

inline constexpr int kHistoryPageRows = 500;
inline constexpr size_t kConcurrentExportPages = 4;
inline constexpr size_t kDefaultMaxDownloads = 4;

httpd::Handler ExportHistory(db::DB& db, size_t max_downloads = kDefaultMaxDownloads);

}  // namespace corvane::api
