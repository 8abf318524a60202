// Recording periods and the recording-state transition.

#include <fmt/format.h>

#include "internal/store/store.hpp"

namespace corvane::store {

// Newest sample of the camera within the last `window` by the database's clock, e.g. 30s binds the
// modifier "-30 seconds"; no such sample gives an empty optional rather than an error.
Result<std::optional<RecentSample>> RecentRecording(db::DB& db, std::string_view camera_id,
                                                    std::chrono::seconds window) {
  auto row = db.QueryRow(
      // As text, not read back into a time: the caller compares stored texts.
      "SELECT CAST(recorded_at AS TEXT), recording_state FROM status_logs WHERE camera_id = ? AND "
      "recorded_at > datetime('now', ?) ORDER BY recorded_at DESC LIMIT 1",
      camera_id, fmt::format("-{} seconds", window.count()));
  if (!row) {
    if (row.error().Is(ErrorKind::kNoRows)) return std::optional<RecentSample>();
    return std::unexpected(row.error());
  }
  RecentSample recent;
  if (Status s = row->Scan(recent.recorded_at, recent.recording_state); !s) {
    return std::unexpected(s.error());
  }
  return std::optional<RecentSample>(std::move(recent));
}

// Only the state of that newest sample; empty when none falls inside the window.
Result<std::optional<int64_t>> RecentRecordingState(db::DB& db, std::string_view camera_id,
                                                    std::chrono::seconds window) {
  auto recent = RecentRecording(db, camera_id, window);
  if (!recent) return std::unexpected(recent.error());
  if (!*recent) return std::optional<int64_t>();
  return std::optional<int64_t>((*recent)->recording_state);
}

// An empty `at` lets the database stamp its current time; returns the inserted-row count.
Result<int64_t> OpenRecording(db::DB& db, std::string_view camera_id, std::string_view reason,
                              const std::optional<timefmt::Time>& at) {
  return db.Exec(
      "INSERT INTO recording_events (camera_id, started_at, reason) "
      "VALUES (?, COALESCE(?, datetime('now')), ?)",
      camera_id, at, reason);
}

// Closes only the open period with the latest start; returns 0 when none is open.
Result<int64_t> CloseNewestRecording(db::DB& db, std::string_view camera_id,
                                     const std::optional<timefmt::Time>& at) {
  return db.Exec(
      "UPDATE recording_events SET stopped_at = COALESCE(?, datetime('now')) WHERE id = ("
      "SELECT id FROM recording_events WHERE camera_id = ? AND stopped_at IS NULL "
      "ORDER BY started_at DESC LIMIT 1)",
      at, camera_id);
}

// Closes every open period at the database's time and overwrites each one's reason.
Result<int64_t> CloseAllRecordings(db::DB& db, std::string_view camera_id,
                                   std::string_view reason) {
  return db.Exec(
      "UPDATE recording_events SET stopped_at = datetime('now'), reason = ? "
      "WHERE camera_id = ? AND stopped_at IS NULL",
      reason, camera_id);
}

// Only a change to 1 opens a period; any other changed value closes one, e.g. 0 to 1 opens, 1 to 0
// or 1 to 2 closes.
Transition ApplyRecordingTransition(db::DB& db, std::string_view camera_id,
                                    std::optional<int64_t> previous, int64_t current,
                                    const RecordingPolicy& policy,
                                    const timefmt::Time& sample_time) {
  Transition t;
  // Without a recent stored state there is no change to see: a first
  // sample, or the first after a silence, opens and closes nothing.
  if (!previous || *previous == current) return t;
  // Under any other clock `at` stays empty and the database's own current time is stored.
  std::optional<timefmt::Time> at;
  // In UTC like the sample itself, so periods order by time as text.
  if (policy.clock == RecordingPolicy::Clock::kSample) at = sample_time.InUTC();
  Result<int64_t> r;
  if (current == 1) {
    t.kind = Transition::kOpened;
    r = OpenRecording(db, camera_id, policy.reason, at);
  } else {
    t.kind = Transition::kClosed;
    r = CloseNewestRecording(db, camera_id, at);
  }
  // A failed write keeps the chosen kind and carries the error in written, so the caller sees what
  // was attempted.
  if (!r) t.written = std::unexpected(r.error());
  return t;
}

}  // namespace corvane::store
