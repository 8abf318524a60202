/*
 * Keeps the first TLS error line of a connection attempt, cut to the text from "error:" through
 * its fifth colon-separated field and stripped of line ends. OnError feeds Add from the C
 * callback, Reset clears the line between attempts, and First reads it, all under one mutex.
 */
#include "internal/mqtt/tls_errors.hpp"

#include <string_view>

#include "internal/sync/mutex.hpp"

namespace corvane::mqtt {

void TlsErrors::Reset() {
  sync::Lock lk(mu_);
  first_.clear();
}

void TlsErrors::Add(const std::string& text) {
  std::string_view line = text;
  if (size_t at = line.find("error:"); at != std::string_view::npos) {
    line.remove_prefix(at);
    size_t end = 0;
    // Each pass moves end to the next colon. After five passes it sits on the colon that follows
    // the reason. With fewer colons it ends at npos, and the whole rest is kept.
    for (int field = 0; field < 5 && end != std::string_view::npos; ++field) {
      end = line.find(':', end == 0 ? 0 : end + 1);
    }
    if (end != std::string_view::npos) line = line.substr(0, end);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  sync::Lock lk(mu_);
  if (first_.empty()) first_ = line;
}

std::string TlsErrors::First() {
  sync::Lock lk(mu_);
  return first_;
}

int TlsErrors::OnError(const char* line, size_t length, void* self) {
  try {
    if (self && line && length > 0) static_cast<TlsErrors*>(self)->Add(std::string(line, length));
  } catch (...) {
    // No exception may cross the C library; a line lost costs only the
    // cause's detail in the log.
  }
  return 0;
}

}  // namespace corvane::mqtt
