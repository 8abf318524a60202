#pragma once
// One request's passage through its connection, as the request log and the
// route's metrics record it.

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/httpd/http.hpp"
#include "internal/metrics/metrics.hpp"

namespace corvane::httpd::detail {

// What is recorded of a request whose handler may have changed it.
struct Exchange {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string method;  // as received
  std::string target;  // as received
  int status = 0;
  uint64_t bytes = 0;                                       // body bytes written
  metrics::RouteCounters* counters = metrics::HttpOther();  // the route that answered
};

// Once the answer is complete: writes the request-log line (coloured when
// `color`) and counts the request under its route.
void Record(const Request& req, const Exchange& exchange, bool color);

}  // namespace corvane::httpd::detail
