// Deleting old samples and recording periods in small batches.

#include <fmt/format.h>

#include "internal/store/store.hpp"

namespace corvane::store {

namespace {

// Stored times carry their own zone, from -12:00 to +14:00: the wall-clock
// text of an instant before `cutoff` is before cutoff's UTC text plus 14
// hours (plus a second for a fraction), whatever zone it was stored in.
std::string candidateBound(const timefmt::Time& cutoff) {
  constexpr int64_t kWidestOffsetNanos = (14 * 3600 + 1) * int64_t{1'000'000'000};
  return cutoff.InUTC().Add(kWidestOffsetNanos).DateTimeText();
}

// Deletes the rows of `table` whose ids are listed, in one statement.
Result<int64_t> deleteIds(db::DB& db, std::string_view table, const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  std::string list = "[";
  for (size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
  list += "]";
  return db.Exec(fmt::format("DELETE FROM {} WHERE id IN (SELECT value FROM json_each(?))", table),
                 list);
}

}  // namespace

Result<int64_t> DeleteSamplesBefore(db::DB& db, std::string_view camera_id,
                                    const timefmt::Time& cutoff, int limit) {
  std::vector<int64_t> ids;
  {
    auto rows = db.Query(
        "SELECT id, recorded_at FROM status_logs WHERE camera_id = ? AND recorded_at < ? "
        "ORDER BY recorded_at LIMIT ?",
        camera_id, candidateBound(cutoff), limit);
    if (!rows) return std::unexpected(rows.error());
    while (const db::Row* row = rows->Next()) {
      auto id = row->Int64(0);
      auto at = row->Time(1);
      if (id && at && at->Before(cutoff)) ids.push_back(*id);
    }
  }
  return deleteIds(db, "status_logs", ids);
}

Result<int64_t> DeleteRecordingsBefore(db::DB& db, std::string_view camera_id,
                                       const timefmt::Time& cutoff, int limit) {
  std::vector<int64_t> ids;
  {
    // A period stops after it starts, so its start is a candidate bound too.
    auto rows = db.Query(
        "SELECT id, stopped_at FROM recording_events WHERE camera_id = ? AND started_at < ? "
        "AND stopped_at IS NOT NULL ORDER BY started_at LIMIT ?",
        camera_id, candidateBound(cutoff), limit);
    if (!rows) return std::unexpected(rows.error());
    while (const db::Row* row = rows->Next()) {
      auto id = row->Int64(0);
      auto at = row->Time(1);
      if (id && at && at->Before(cutoff)) ids.push_back(*id);
    }
  }
  return deleteIds(db, "recording_events", ids);
}

Result<std::vector<std::string>> CameraIds(db::DB& db) {
  auto rows = db.Query("SELECT camera_id FROM cameras ORDER BY camera_id");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> ids;
  while (const db::Row* row = rows->Next()) {
    if (auto id = row->Text(0)) ids.push_back(*std::move(id));
  }
  return ids;
}

Status ReleaseFreePages(db::DB& db, int pages) {
  auto r = db.Exec(fmt::format("PRAGMA incremental_vacuum({})", pages));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace corvane::store
