/*
 * Converts between a stored alert row, which keeps kind and severity as text, and the in-memory
 * Alert, moving every time to UTC in both directions. Kind or severity text that does not parse
 * falls back to camera_offline and warning on the way in, so an AlertOf followed by RowOf rewrites
 * such a row with those names.
 */
#include "internal/alerts/alert_row.hpp"

namespace corvane::alerts {

namespace {

// An absent time stays absent instead of turning into a default time.
std::optional<timefmt::Time> inUTC(const std::optional<timefmt::Time>& t) {
  if (!t) return std::nullopt;
  return t->InUTC();
}

}  // namespace

// The id and the texts are copied unchanged; only kind and severity are parsed.
Alert AlertOf(const store::AlertRow& row) {
  return {.id = row.id,
          .kind = ParseKind(row.kind).value_or(Kind::kCameraOffline),
          .severity = ParseSeverity(row.severity).value_or(Severity::kWarning),
          .camera_id = row.camera_id,
          .message = row.message,
          .raised_at = row.raised_at.InUTC(),
          .cleared_at = inUTC(row.cleared_at),
          .acked_at = inUTC(row.acked_at),
          .acked_by = row.acked_by};
}

store::AlertRow RowOf(const Alert& alert) {
  return {.id = alert.id,
          .kind = std::string(KindName(alert.kind)),
          .severity = std::string(SeverityName(alert.severity)),
          .camera_id = alert.camera_id,
          .message = alert.message,
          .raised_at = alert.raised_at.InUTC(),
          .cleared_at = inUTC(alert.cleared_at),
          .acked_at = inUTC(alert.acked_at),
          .acked_by = alert.acked_by};
}

}  // namespace corvane::alerts
