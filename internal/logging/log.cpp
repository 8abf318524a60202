#include "internal/logging/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

namespace corvane::logging {
namespace {

// "YYYY/MM/DD HH:MM:SS " in local time, formatted once per second per thread.
void AppendPrefix(std::string& out) {
  thread_local std::time_t cached_at = -1;
  thread_local char prefix[32];
  thread_local size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    localtime_r(&now, &tm);
    length = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
    cached_at = now;
  }
  out.append(prefix, length);
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void Emit(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 21);
  AppendPrefix(line);
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // One write per line keeps lines whole; the mutex keeps partial writes of
  // long lines from interleaving.
  static std::mutex mu;
  std::lock_guard lock(mu);
  WriteAll(fd, line);
}

}  // namespace

void Line(std::string_view text) { Emit(STDERR_FILENO, text); }

void RequestLine(std::string_view text) { Emit(STDOUT_FILENO, text); }

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace corvane::logging
