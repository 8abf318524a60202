/*
 * Logs an escaped exception's text with up to 64 stack frames written to stderr, and replaces a
 * failed answer by a bare 500.
 */
#include "internal/httpd/detail/recover.hpp"

#include <execinfo.h>
#include <unistd.h>

#include "internal/logging/log.hpp"

namespace corvane::httpd::detail {

void ReportPanic(std::string_view what) {
  logging::Log("panic: {}", what);
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

void Fail500(const Request& req, Response& res) {
  // The match is exact and case-sensitive: only the value "Upgrade" keeps the handler's answer.
  if (req.headers.Get("Connection") == "Upgrade") return;
  res = Response{};
  res.status = 500;
}

}  // namespace corvane::httpd::detail
