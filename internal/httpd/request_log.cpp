/*
 * Builds one request-log line from a LogEntry, wrapping each part in an ANSI colour code when
 * asked. StdoutIsCharDevice lets the caller decide on colour. Client-supplied fields pass through
 * logging::Sanitize; the scheme, protocol and numbers are appended as given.
 */
#include "internal/httpd/request_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "internal/httpd/steps.hpp"
#include "internal/logging/log.hpp"
#include "internal/timefmt/duration.hpp"

namespace corvane::httpd {
namespace {

// ANSI select-graphic-rendition sequences; every coloured span ends with kReset, so a colour never
// leaks into the next field.
constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kYellow = "\033[33m";
constexpr std::string_view kCyan = "\033[36m";
constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kBrightMagenta = "\033[35;1m";
constexpr std::string_view kBrightBlue = "\033[34;1m";
constexpr std::string_view kBrightGreen = "\033[32;1m";
constexpr std::string_view kBrightCyan = "\033[36;1m";
constexpr std::string_view kBrightYellow = "\033[33;1m";
constexpr std::string_view kBrightRed = "\033[31;1m";

}  // namespace

std::string FormatLogLine(const LogEntry& e, bool color) {
  std::string out;
  out.reserve(160 + e.target.size() + e.host.size());
  // Both helpers add nothing when color is off, so the plain line carries no escape bytes at all.
  auto open = [&](std::string_view code) {
    if (color) out += code;
  };
  auto close = [&] {
    if (color) out += kReset;
  };
  // Every field but the figures comes from the client.
  using logging::Sanitize;
  open(kYellow);
  out += '[';
  out += Sanitize(e.request_id);
  out += "] ";
  close();
  open(kCyan);
  out += '"';
  close();
  open(kBrightMagenta);
  out += Sanitize(e.method);
  out += ' ';
  close();
  open(kCyan);
  // An absolute-form target already names scheme and host.
  if (!IsAbsoluteForm(e.target)) {
    out += e.scheme;
    out += "://";
    out += Sanitize(e.host);
  }
  out += Sanitize(e.target);
  out += ' ';
  out += e.proto;
  out += "\" ";
  close();
  out += "from ";
  out += Sanitize(e.remote_addr);
  out += " - ";
  // Status bands: 1xx blue, 2xx green, 3xx cyan, 4xx yellow, 500 and up red; a status of 0 falls
  // in the first band.
  open(e.status < 200   ? kBrightBlue
       : e.status < 300 ? kBrightGreen
       : e.status < 400 ? kBrightCyan
       : e.status < 500 ? kBrightYellow
                        : kBrightRed);
  std::string status = std::to_string(e.status);
  // Pads to three digits: 0 prints as "000" and 42 as "042"; longer numbers are left as they are.
  out.append(status.size() < 3 ? 3 - status.size() : 0, '0');
  out += status;
  close();
  open(kBrightBlue);
  out += ' ';
  out += std::to_string(e.bytes);
  out += 'B';
  close();
  out += " in ";
  using namespace std::chrono_literals;
  // Under 500ms green, under 5s yellow, anything slower red.
  open(e.elapsed < 500ms ? kGreen : e.elapsed < 5s ? kYellow : kRed);
  out += timefmt::FormatDuration(e.elapsed);
  close();
  return out;
}

bool StdoutIsCharDevice() {
  struct stat st {};
  return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace corvane::httpd
