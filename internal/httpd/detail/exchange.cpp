/*
 * Turns a finished Exchange into one request-log line and one observation on the route's counters,
 * timing from the Exchange's construction to this call.
 */
#include "internal/httpd/detail/exchange.hpp"

#include "internal/httpd/request_log.hpp"
#include "internal/logging/log.hpp"

namespace corvane::httpd::detail {

void Record(const Request& req, const Exchange& exchange, bool color) {
  const auto elapsed = std::chrono::steady_clock::now() - exchange.started;
  const LogEntry entry{.request_id = req.request_id,
                       .method = exchange.method,
                       .scheme = "http",
                       .host = req.host,
                       .target = exchange.target,
                       .proto = req.proto,
                       .remote_addr = req.remote_addr,
                       .status = exchange.status,
                       .bytes = exchange.bytes,
                       .elapsed = elapsed};
  // The log line and the counters get the same elapsed value; the scheme is logged as "http"
  // whatever the connection.
  logging::RequestLine(FormatLogLine(entry, color));
  exchange.counters->Observe(exchange.status, elapsed);
}

}  // namespace corvane::httpd::detail
