/*
 * Answers GET /metrics by running the API key filter, then rendering in the metrics text format
 * whatever the scrape callback returns. ReadDatabaseSize fills the two size values of a scrape
 * from the sizes of files on disk.
 */
#include "cmd/server/metrics_page.hpp"

#include <filesystem>
#include <system_error>

#include "internal/auth/middleware.hpp"

namespace corvane::server {

void AddMetricsPage(httpd::Router& root, const std::string& api_key, Scrape scrape) {
  root.Handle(
      "GET", "/metrics",
      [filter = auth::Middleware(api_key, auth::KeyHeaders::kApiKeyOrBearer),
       scrape = std::move(scrape)](httpd::Request& req, httpd::Response& res) {
        if (!filter(req, res)) return;
        res.status = 200;
        res.headers.Set("Content-Type", std::string(metrics::kContentType));
        res.body = metrics::Render(scrape());
      },
      httpd::Exec::kBlocking);
}

void ReadDatabaseSize(const std::string& db_path, metrics::ScrapeValues& out) {
  auto size = [](const std::string& path) -> int64_t {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    // A missing or unreadable file yields 0 rather than an error, so a database with no WAL file
    // reports 0 WAL bytes.
    return ec ? 0 : static_cast<int64_t>(n);
  };
  out.db_file_bytes = size(db_path);
  out.db_wal_bytes = size(db_path + "-wal");
}

}  // namespace corvane::server
