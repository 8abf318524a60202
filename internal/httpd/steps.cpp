#include "internal/httpd/steps.hpp"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <fmt/format.h>

namespace corvane::httpd {
namespace {

std::string Base64(const unsigned char* data, size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i + 2 < n; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  return out;  // callers pass whole groups of three bytes
}

std::string MakePrefix() {
  char host[256] = {};
  std::string name = gethostname(host, sizeof host - 1) == 0 ? host : "";
  if (name.empty()) name = "localhost";

  std::random_device rd;
  std::string random;
  while (random.size() < 10) {
    unsigned char bytes[12];
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    random = Base64(bytes, sizeof bytes);
    std::erase(random, '+');
    std::erase(random, '/');
  }
  return name + "/" + random.substr(0, 10);
}

bool ParsesAsIP(const std::string& text) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Characters a path may hold unescaped.
bool PathSafe(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

std::string EscapePath(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (PathSafe(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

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

RequestIDs::RequestIDs() : prefix_(MakePrefix()) {}

std::string RequestIDs::Next(const Headers& headers) {
  std::string_view given = headers.Get("X-Request-Id");
  if (!given.empty()) return std::string(given);
  uint64_t n = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::string digits = std::to_string(n);
  std::string id;
  id.reserve(prefix_.size() + 8 + digits.size());
  id += prefix_;
  id += '-';
  id.append(digits.size() < 6 ? 6 - digits.size() : 0, '0');
  id += digits;
  return id;
}

std::string RealClientAddress(const Headers& headers, std::string connection_addr) {
  std::string candidate;
  if (auto v = headers.Get("True-Client-IP"); !v.empty()) {
    candidate = v;
  } else if (auto v = headers.Get("X-Real-IP"); !v.empty()) {
    candidate = v;
  } else if (auto v = headers.Get("X-Forwarded-For"); !v.empty()) {
    candidate = v.substr(0, v.find(','));
  }
  if (!candidate.empty() && ParsesAsIP(candidate)) return candidate;
  return connection_addr;
}

std::optional<TargetPaths> SplitTarget(std::string_view target) {
  std::string_view path = target;
  if (path.starts_with("http://") || path.starts_with("https://")) {
    path.remove_prefix(path.find("://") + 3);
    size_t slash = path.find_first_of("/?");
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
  }
  if (size_t q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  if (size_t h = path.find('#'); h != std::string_view::npos) path = path.substr(0, h);
  if (path.empty()) path = "/";

  auto decoded = Unescape(path);
  if (!decoded) return std::nullopt;
  TargetPaths out;
  out.decoded = *decoded;
  out.routing = EscapePath(*decoded) == path ? *decoded : std::string(path);
  return out;
}

std::string FormatLogLine(const LogEntry& e, bool color) {
  std::string out;
  out.reserve(160 + e.target.size() + e.host.size());
  auto open = [&](std::string_view code) {
    if (color) out += code;
  };
  auto close = [&] {
    if (color) out += kReset;
  };
  open(kYellow);
  out += '[';
  out += e.request_id;
  out += "] ";
  close();
  open(kCyan);
  out += '"';
  close();
  open(kBrightMagenta);
  out += e.method;
  out += ' ';
  close();
  open(kCyan);
  out += e.scheme;
  out += "://";
  out += e.host;
  out += e.target;
  out += ' ';
  out += e.proto;
  out += "\" ";
  close();
  out += "from ";
  out += e.remote_addr;
  out += " - ";
  open(e.status < 200   ? kBrightBlue
       : e.status < 300 ? kBrightGreen
       : e.status < 400 ? kBrightCyan
       : e.status < 500 ? kBrightYellow
                        : kBrightRed);
  std::string status = std::to_string(e.status);
  out.append(status.size() < 3 ? 3 - status.size() : 0, '0');
  out += status;
  close();
  open(kBrightBlue);
  out += ' ';
  out += std::to_string(e.bytes);
  out += 'B';
  close();
  out += " in ";
  open(e.elapsed < 500 * timefmt::kMillisecond ? kGreen
       : e.elapsed < 5 * timefmt::kSecond      ? kYellow
                                               : kRed);
  out += timefmt::FormatDuration(e.elapsed);
  close();
  return out;
}

bool StdoutIsCharDevice() {
  struct stat st {};
  return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace corvane::httpd
