#pragma once
// GET /cameras/{id}/history.csv?since=…&until=…: a camera's status samples
// as CSV, oldest first, streamed page by page.
//
// `since` (inclusive) and `until` (exclusive) are optional RFC 3339 times; a
// value that is not one is answered 400. An unknown camera is answered 404.
// The body is RFC 4180 CSV (CRLF line ends, quoted cells where needed) with
// the header row
//   recorded_at,battery_pct,video_remaining_sec,recording_state,mode,
//   resolution,fps,online,raw_battery_pct
// times in RFC 3339 and empty cells for absent values.
//
// The rows are read in pages of kHistoryPageRows by a producer thread that
// leases a database connection only for each page's query and waits while
// the connection's queue is full, so a slow client holds neither memory nor
// a connection. The handler's threads are joined when the handler (the
// router that holds it) is destroyed.

#include <optional>
#include <string>
#include <string_view>

#include "internal/httpd/http.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::db {
class DB;
}  // namespace corvane::db

namespace corvane::api {

inline constexpr int kHistoryPageRows = 500;

httpd::Handler ExportHistory(db::DB& db);

// One sample as a CSV record, ending in CRLF.
std::string HistoryCSVRecord(const models::StatusLog& s);

// The file name offered for the download: "<id>-history.csv" with every
// byte outside [A-Za-z0-9._-] replaced by "_".
std::string HistoryFileName(std::string_view camera_id);

}  // namespace corvane::api
