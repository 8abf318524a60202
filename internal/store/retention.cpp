// Deleting old samples and recording periods in small batches.

#include <fmt/format.h>

#include <chrono>

#include "internal/store/store.hpp"

namespace corvane::store {

namespace {

using namespace std::chrono_literals;

// A stored time text carries its zone (the hub writes UTC, but a row may
// carry any offset from -12:00 to +14:00): the wall-clock text of an
// instant before `cutoff` is before cutoff's UTC text plus 14 hours (plus a
// second for a fraction), whatever zone it is written in.
std::string candidateBound(const timefmt::Time& cutoff) {
  constexpr std::chrono::nanoseconds kWidestOffset = 14h + 1s;
  return cutoff.InUTC().Add(kWidestOffset).DateTimeText();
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

Result<RetentionBatch> DeleteSamplesBefore(db::DB& db, std::string_view camera_id,
                                           const timefmt::Time& cutoff, int limit,
                                           const RetentionCursor& from) {
  std::vector<int64_t> ids;
  RetentionBatch batch;
  {
    // (camera_id, recorded_at) is unique: the time text alone is the cursor.
    auto rows = db.Query(
        "SELECT id, recorded_at, CAST(recorded_at AS TEXT) FROM status_logs "
        "WHERE camera_id = ? AND recorded_at > ? AND recorded_at < ? "
        "ORDER BY recorded_at LIMIT ?",
        camera_id, from.after, candidateBound(cutoff), limit);
    if (!rows) return std::unexpected(rows.error());
    int seen = 0;
    RetentionCursor last;
    while (const db::Row* row = rows->Next()) {
      ++seen;
      auto id = row->Int64(0);
      auto at = row->Time(1);
      if (auto text = row->Text(2)) last.after = *std::move(text);
      if (id && at && at->Before(cutoff)) ids.push_back(*id);
    }
    if (seen == limit) batch.next = last;
  }
  auto n = deleteIds(db, "status_logs", ids);
  if (!n) return std::unexpected(n.error());
  batch.deleted = *n;
  return batch;
}

Result<RetentionBatch> DeleteRecordingsBefore(db::DB& db, std::string_view camera_id,
                                              const timefmt::Time& cutoff, int limit,
                                              const RetentionCursor& from) {
  std::vector<int64_t> ids;
  RetentionBatch batch;
  {
    // A period stops after it starts, so its start is a candidate bound too.
    auto rows = db.Query(
        "SELECT id, stopped_at, CAST(started_at AS TEXT) FROM recording_events "
        "WHERE camera_id = ? AND started_at >= ? AND started_at < ? "
        "AND (started_at > ? OR id > ?) AND stopped_at IS NOT NULL "
        "ORDER BY started_at, id LIMIT ?",
        camera_id, from.after, candidateBound(cutoff), from.after, from.after_id, limit);
    if (!rows) return std::unexpected(rows.error());
    int seen = 0;
    RetentionCursor last;
    while (const db::Row* row = rows->Next()) {
      ++seen;
      auto id = row->Int64(0);
      auto at = row->Time(1);
      if (auto text = row->Text(2)) last.after = *std::move(text);
      if (id) last.after_id = *id;
      if (id && at && at->Before(cutoff)) ids.push_back(*id);
    }
    if (seen == limit) batch.next = last;
  }
  auto n = deleteIds(db, "recording_events", ids);
  if (!n) return std::unexpected(n.error());
  batch.deleted = *n;
  return batch;
}

Status ReleaseFreePages(db::DB& db, int pages) {
  auto r = db.Exec(fmt::format("PRAGMA incremental_vacuum({})", pages));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace corvane::store
