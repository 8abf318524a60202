#pragma once
// Pieces of status ingestion that need no database: the sample time and the
// battery value as stored.

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/timefmt/time.hpp"

namespace corvane::mqtt {

// A node's clock may be off; samples further from the hub's clock than this
// are timed by the hub instead.
inline constexpr int64_t kMaxAheadNanos = int64_t{300} * 1'000'000'000;     // 5 minutes
inline constexpr int64_t kMaxBehindNanos = int64_t{86400} * 1'000'000'000;  // 24 hours

struct SampleTime {
  enum class Replaced { kNo, kFuture, kPast };

  timefmt::Time time;                  // what is stored
  Replaced replaced = Replaced::kNo;   // why the node's time was not kept
  timefmt::Time rejected;              // the node's time, when replaced
};

// The time of a sample whose "timestamp" is `timestamp`, received at `now`:
// the node's time when it is a node timestamp (timefmt::ParseNodeTimestamp)
// at most 5 minutes ahead of `now` and at most 24 hours behind it (both
// bounds included); `now` otherwise. A text that is no timestamp at all
// (empty, a space for the "T", ...) gives `now` without counting as
// replaced.
SampleTime sampleTime(std::string_view timestamp, const timefmt::Time& now);

// The battery as stored: clamped to 0..100, absent staying absent.
std::optional<int64_t> clampBattery(std::optional<int64_t> pct);

}  // namespace corvane::mqtt
