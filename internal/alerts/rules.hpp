#pragma once
// When a measured value calls for an alert, with hysteresis so that a value
// on the edge does not flap: pure functions of the alert's current state and
// the new value.
//
// A value at or below `raise_at` raises a warning, at or below `critical_at`
// a critical alert; a warning that reaches the critical level becomes
// critical in place; a raised alert stays (critical stays critical) until
// the value is at least `clear_at`.

#include <cstdint>
#include <optional>

#include "internal/alerts/alert.hpp"

namespace corvane::alerts {

struct Band {
  int64_t raise_at = 0;
  int64_t critical_at = 0;
  int64_t clear_at = 0;
};

// Battery: warning at or below `pct`, critical at or below 5, cleared at
// `pct` + 5 or more.
inline constexpr int64_t kBatteryCriticalPct = 5;
inline constexpr int64_t kBatteryClearMargin = 5;
Band BatteryBand(int64_t pct);
// Video remaining: warning at or below `sec`, critical at or below 60,
// cleared at `sec` + 120 or more.
inline constexpr int64_t kVideoCriticalSec = 60;
inline constexpr int64_t kVideoClearMargin = 120;
Band VideoBand(int64_t sec);

// The alert's state after `value`: none (not raised, or cleared), warning or
// critical. `current` is its state before.
std::optional<Severity> Evaluate(const Band& band, std::optional<Severity> current, int64_t value);

}  // namespace corvane::alerts
