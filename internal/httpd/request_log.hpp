#pragma once
// The request log: one line per answered request, on standard output.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::httpd {

struct LogEntry {
  std::string_view request_id;
  std::string_view method;
  std::string_view scheme;  // "http"
  std::string_view host;
  std::string_view target;
  std::string_view proto;
  std::string_view remote_addr;
  int status = 0;
  uint64_t bytes = 0;
  std::chrono::nanoseconds elapsed{0};
};

// `[id] "GET http://host/path HTTP/1.1" from 1.2.3.4:5 - 200 15B in 41.2µs`,
// coloured with ANSI escapes when `color` is set. An absolute-form target
// ("http://example.com/x") is shown as it came, without scheme and host in
// front. The client's texts are escaped (logging::Sanitize).
std::string FormatLogLine(const LogEntry& e, bool color);

// True when standard output is a character device (a terminal).
bool StdoutIsCharDevice();

}  // namespace corvane::httpd
