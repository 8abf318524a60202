#pragma once
// The service log (standard error) and the request log (standard output).
// Every line starts with the local date and time, "YYYY/MM/DD HH:MM:SS ".
// Both are safe to use from any thread; a line is written with one write().

#include <fmt/format.h>

#include <string_view>

namespace corvane::logging {

// Writes one line to the service log.
void Line(std::string_view text);
// Writes one line to the request log.
void RequestLine(std::string_view text);

// The service log with a format: logging::Printf("Database open: {}", path).
template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Line(fmt::format(format, std::forward<Args>(args)...));
}

// Go's %q of a text: double-quoted with escapes.
std::string Quote(std::string_view text);

}  // namespace corvane::logging
