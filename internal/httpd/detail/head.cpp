/*
 * Serialises an answer's head. The status line takes its reason phrase from a sorted table by
 * binary search, and the caller's header fields are copied in order. After them come Date (cached
 * per thread per second), Content-Length when one is given, and a Connection field chosen from
 * keep_alive and the version.
 */
#include "internal/httpd/detail/head.hpp"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <utility>

namespace corvane::httpd::detail {
namespace {

// Sorted by code.
constexpr std::pair<int, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {444, "Connection Closed Without Response"},
    {451, "Unavailable For Legal Reasons"},
    {499, "Client Closed Request"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {599, "Network Connect Timeout Error"},
};

}  // namespace

std::string_view ReasonPhrase(int status) {
  // Binary search needs kReasons sorted by code; an unlisted code such as 418 lands on a neighbour
  // or on the end, and the equality check then rejects it.
  auto it = std::lower_bound(std::begin(kReasons), std::end(kReasons), status,
                             [](const auto& entry, int code) { return entry.first < code; });
  if (it == std::end(kReasons) || it->first != status) return "<unknown-status>";
  return it->second;
}

const std::string& HttpDate() {
  // Each thread keeps its own cache, so no lock is taken; the returned string is overwritten in
  // place when that thread's next call falls in a later second.
  thread_local std::time_t cached_at = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    // gmtime_r formats in UTC, which the fixed "GMT" suffix requires; the result is far shorter
    // than buf.
    gmtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
    cached_at = now;
  }
  return text;
}

std::string Head(int status, int version, const Headers& headers, bool keep_alive,
                 std::optional<size_t> content_length) {
  std::string out;
  out.reserve(256);
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += ReasonPhrase(status);
  out += "\r\n";
  bool has_connection = false;
  for (const auto& [name, value] : headers) {
    // The caller's Connection field is only detected, case-insensitively, never removed, so a
    // handler's own value goes out as given.
    has_connection = has_connection || EqualFold(name, "Connection");
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Date: ";
  out += HttpDate();
  out += "\r\n";
  // nullopt leaves the length out, for answers with no body or whose body ends another way.
  if (content_length) {
    out += "Content-Length: ";
    out += std::to_string(*content_length);
    out += "\r\n";
  }
  // A closing answer always says so, even when the caller already set a Connection field, which
  // would then be sent twice.
  if (!keep_alive) {
    out += "Connection: close\r\n";
  } else if (version == 10 && !has_connection) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace corvane::httpd::detail
