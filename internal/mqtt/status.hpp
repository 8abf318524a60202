#pragma once
// Pieces of status ingestion that need no database: the sample time, the
// battery value as stored, and the whole sample built from a message.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "internal/errors/error.hpp"
#include "internal/timefmt/time.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::mqtt {

// A node's clock may be off; samples further from the hub's clock than this
// are timed by the hub instead.
inline constexpr std::chrono::minutes kMaxAhead{5};
inline constexpr std::chrono::hours kMaxBehind{24};

struct SampleTime {
  enum class Replaced { kNo, kFuture, kPast };

  timefmt::Time time;                 // what is stored
  Replaced replaced = Replaced::kNo;  // why the node's time was not kept
  timefmt::Time rejected;             // the node's time, when replaced
};

// The time of a sample whose "timestamp" is `timestamp`, received at `now`:
// the node's time when it is a node timestamp (timefmt::ParseNodeTimestamp)
// at most 5 minutes ahead of `now` and at most 24 hours behind it (both
// bounds included); `now` otherwise. A text that is no timestamp at all
// (empty, a space for the "T", ...) gives `now` without counting as
// replaced.
SampleTime SampleTimeFor(std::string_view timestamp, const timefmt::Time& now);

// The battery as stored: clamped to 0..100, absent staying absent.
std::optional<int64_t> ClampBattery(std::optional<int64_t> pct);

// A status message made into the sample to store.
struct StatusSample {
  // camera_id from the topic, recorded_at as chosen by SampleTimeFor, the
  // battery clamped, empty mode and resolution absent, raw_battery_pct
  // absent; id 0.
  models::StatusLog sample;
  SampleTime time;  // how recorded_at was chosen
};

// Why a status message gives no sample.
struct StatusRejection {
  enum class Why {
    kUndecodable,      // `error` is the decoder's
    kMissingCameraID,  // the body's camera_id is empty or absent
  } why;
  Error error;
};

// The sample that the status `body` received under `camera_id` (the
// topic's) at `now` (the hub's clock) stands for.
std::expected<StatusSample, StatusRejection> BuildStatusSample(const std::string& camera_id,
                                                               std::string_view body,
                                                               const timefmt::Time& now);

}  // namespace corvane::mqtt
