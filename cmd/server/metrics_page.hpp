#pragma once
// GET /metrics: the hub's measurements for a Prometheus scraper, behind the
// same API key as /api/v1, which a scraper may also send as a bearer token.

#include <functional>
#include <string>

#include "internal/httpd/router.hpp"
#include "internal/metrics/text.hpp"

namespace corvane::server {

// Reads what only the scrape can know (open streams, cameras by watchdog
// state, database size). Runs on the worker pool: it may query the database.
using Scrape = std::function<metrics::ScrapeValues()>;

// Registers GET /metrics on `root`. With a non-empty key, a request without
// it (in X-API-Key, or as "Authorization: Bearer <key>") is answered 401 as
// on /api/v1.
void AddMetricsPage(httpd::Router& root, const std::string& api_key, Scrape scrape);

// The sizes of a SQLite database file and its write-ahead log ("<path>-wal");
// a file that does not exist counts 0.
void ReadDatabaseSize(const std::string& db_path, metrics::ScrapeValues& out);

}  // namespace corvane::server
