#pragma once
// The service log (standard error) and the request log (standard output).
// Every line starts with the local date and time, "YYYY/MM/DD HH:MM:SS ".
// Both are safe to use from any thread; a line is written with one write().

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::logging {

// Writes one line to the service log. Control characters in the text (also
// a line feed inside it) are escaped as Sanitize does, so that text from a
// client can never start a line of its own.
void Line(std::string_view text);
// Writes text of the hub's own or its operator's to the service log as
// given, line feeds included: the config reader's list of errors.
void LineAsIs(std::string_view text);
// Writes one line to the request log, as given: it may hold colour codes.
// Whoever builds it escapes the client's text with Sanitize.
void RequestLine(std::string_view text);

// The text with control characters and bytes that are not UTF-8 written as
// escapes ("\n", "\r", "\t", "\x1b", "\u0085"), for text that reaches a
// log line from outside. Printable ASCII and valid UTF-8 pass unchanged;
// backslashes too, so lines without control characters stay as they were.
std::string Sanitize(std::string_view text);

// Writes one line to the service log from a {fmt} format:
//   logging::Log("Database open: {}", path);
template <typename... Args>
void Log(fmt::format_string<Args...> format, Args&&... args) {
  Line(fmt::format(format, std::forward<Args>(args)...));
}

// Go's %q of a text: double-quoted with escapes.
std::string Quote(std::string_view text);

// Client text longer than kClientTextLimit bytes is cut there (at a
// character boundary) for a log line, and says how long it was:
// "aaaa... (60000 bytes)".
inline constexpr size_t kClientTextLimit = 128;
std::string Cut(std::string_view text, size_t limit = kClientTextLimit);

}  // namespace corvane::logging
