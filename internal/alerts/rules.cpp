/*
 * Builds the battery and video bands from a threshold and applies the hysteresis rules to one new
 * value at a time.
 */
#include "internal/alerts/rules.hpp"

namespace corvane::alerts {

Band BatteryBand(int64_t pct) {
  return {
      .raise_at = pct, .critical_at = kBatteryCriticalPct, .clear_at = pct + kBatteryClearMargin};
}

Band VideoBand(int64_t sec) {
  return {.raise_at = sec, .critical_at = kVideoCriticalSec, .clear_at = sec + kVideoClearMargin};
}

std::optional<Severity> Evaluate(const Band& band, std::optional<Severity> current, int64_t value) {
  if (!current) {
    if (value <= band.critical_at && value <= band.raise_at) return Severity::kCritical;
    if (value <= band.raise_at) return Severity::kWarning;
    return std::nullopt;
  }
  // Once raised, an alert clears only at clear_at: a battery band of 20 gives clear_at 25, so 24
  // keeps a warning and 5 turns it critical.
  if (value >= band.clear_at) return std::nullopt;
  if (value <= band.critical_at) return Severity::kCritical;
  return current;
}

}  // namespace corvane::alerts
