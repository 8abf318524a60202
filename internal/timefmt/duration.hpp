#pragma once
// Durations in the notation used by the configuration file and the request
// log: "1m30s", "1.5h", "853.2µs", "-5s", "0s".

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::timefmt {

// A signed count of nanoseconds.
using Duration = std::chrono::nanoseconds;

// Parses one or more decimal numbers, each with an optional fraction and a
// unit (ns, us, µs, μs, ms, s, m, h), with an optional leading sign. A lone
// "0" is zero. On failure the error reads like `time: invalid duration "30"`.
std::expected<Duration, std::string> ParseDuration(std::string_view text);

// Formats like "72h3m0.5s", "1m3.2s", "1.5s", "12.04ms", "853.2µs", "45ns",
// "0s": the largest fitting unit below a second, h/m/s composition above.
std::string FormatDuration(Duration d);

}  // namespace corvane::timefmt
