// Status samples.

#include "internal/store/store.hpp"

#include <algorithm>
#include <chrono>

#include "internal/metrics/metrics.hpp"

namespace corvane::store {

namespace {

constexpr std::string_view kSampleColumns =
    "SELECT id, camera_id, recorded_at, battery_pct, video_remaining_sec, recording_state, mode, "
    "resolution, fps, online, raw_battery_pct FROM status_logs ";

Status scanSample(const db::Row& row, models::StatusLog& s) {
  return row.Scan(s.id, s.camera_id, s.recorded_at, s.battery_pct, s.video_remaining_sec,
                  s.recording_state, s.mode, s.resolution, s.fps, s.online, s.raw_battery_pct);
}

// A stored time text names its instant shifted by its zone offset, which is
// at most 24:60 either way (the widest offset a parsed time may carry). A row
// at or after an instant therefore has a text no earlier than the instant's
// UTC text less this margin; the exact comparison is made on the parsed time.
constexpr std::chrono::nanoseconds kStoredOffsetMargin = std::chrono::hours(26);

// Inserts the sample; with `skip_duplicate`, a sample at a time the camera
// already has inserts nothing. Returns the rows inserted.
Result<int64_t> insertRow(db::DB& db, const NewSample& s, bool skip_duplicate) {
  if (s.recorded_at) {
    // Written in UTC whatever zone the value came in: the text's order is
    // then the order in time, which the newest-first reads and the windows
    // against datetime('now') rely on.
    static const std::string kInsert =
        "INSERT INTO status_logs (camera_id, recorded_at, battery_pct, video_remaining_sec, "
        "recording_state, mode, resolution, fps, online, raw_battery_pct) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    static const std::string kInsertUnlessDuplicate =
        kInsert + " ON CONFLICT (camera_id, recorded_at) DO NOTHING";
    return db.Exec(skip_duplicate ? kInsertUnlessDuplicate : kInsert, s.camera_id,
                   s.recorded_at->InUTC(), s.battery_pct, s.video_remaining_sec, s.recording_state,
                   s.mode, s.resolution, s.fps, s.online, s.raw_battery_pct);
  }
  return db.Exec(
      "INSERT INTO status_logs (camera_id, battery_pct, video_remaining_sec, recording_state, "
      "mode, resolution, fps, online, raw_battery_pct) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      s.camera_id, s.battery_pct, s.video_remaining_sec, s.recording_state, s.mode, s.resolution,
      s.fps, s.online, s.raw_battery_pct);
}

// As insertRow, telling the database's storage health how it went.
Result<int64_t> insertSample(db::DB& db, const NewSample& s, bool skip_duplicate) {
  auto inserted = insertRow(db, s, skip_duplicate);
  if (inserted) {
    db.Storage().Stored();
  } else {
    db.Storage().Failed(inserted.error());
  }
  return inserted;
}

}  // namespace

Status InsertSample(db::DB& db, const NewSample& s) {
  auto r = insertSample(db, s, false);
  if (!r) return std::unexpected(r.error());
  return {};
}

SampleWrite InsertSampleUnlessDuplicate(db::DB& db, const NewSample& sample) {
  metrics::ScopedTimer timed(metrics::Store().write_seconds);
  SampleWrite w;
  // Only a value given in another zone than UTC (one whose text is not the
  // UTC text) can match a stored row that carries that zone.
  const auto& at = sample.recorded_at;
  if (at && (at->OffsetSeconds() != 0 || at->Abbreviation() != "UTC")) {
    auto dup =
        db.QueryRow("SELECT COUNT(*) FROM status_logs WHERE camera_id = ? AND recorded_at = ?",
                    sample.camera_id, *at);
    if (!dup) {
      w.check_failed = dup.error();
    } else if (auto n = dup->Int64(0); !n) {
      w.check_failed = n.error();
    } else if (*n > 0) {
      w.outcome = SampleOutcome::kDuplicate;
      return w;
    }
  }
  // The UTC text is what is stored: the unique index on (camera, time) finds
  // the replay, in the insert itself.
  auto inserted = insertSample(db, sample, true);
  if (!inserted) {
    w.stored = std::unexpected(inserted.error());
  } else if (*inserted == 0) {
    w.outcome = SampleOutcome::kDuplicate;
  }
  return w;
}

Result<models::StatusLog> NewestSample(db::DB& db, std::string_view camera_id) {
  auto row = db.QueryRow(
      std::string(kSampleColumns) + "WHERE camera_id = ? ORDER BY recorded_at DESC LIMIT 1",
      camera_id);
  if (!row) return std::unexpected(row.error());
  models::StatusLog s;
  if (Status scanned = scanSample(*row, s); !scanned) return std::unexpected(scanned.error());
  return s;
}

Result<std::vector<models::StatusLog>> RecentSamples(db::DB& db, std::string_view camera_id,
                                                     int limit) {
  auto rows = db.Query(std::string(kSampleColumns) +
                           "WHERE camera_id = ? AND recorded_at >= datetime('now', '-24 hours') "
                           "ORDER BY recorded_at DESC LIMIT ?",
                       camera_id, limit);
  if (!rows) return std::unexpected(rows.error());
  std::vector<models::StatusLog> history;
  while (const db::Row* row = rows->Next()) {
    models::StatusLog s;
    if (scanSample(*row, s)) history.push_back(std::move(s));
  }
  return history;
}

Result<std::vector<models::StatusLog>> SamplesSince(db::DB& db, std::string_view camera_id,
                                                    const timefmt::Time& since, int limit) {
  // Bound as "YYYY-MM-DD HH:MM:SS" in UTC, which sorts at or before every
  // stored text of that second, whichever form it has.
  const std::string lower = since.Add(-kStoredOffsetMargin).InUTC().DateTimeText();
  auto rows = db.Query(std::string(kSampleColumns) +
                           "WHERE camera_id = ? AND recorded_at >= ? ORDER BY recorded_at DESC",
                       camera_id, lower);
  if (!rows) return std::unexpected(rows.error());
  std::vector<models::StatusLog> history;
  const auto cap = static_cast<size_t>(std::max(limit, 0));
  while (history.size() < cap) {
    const db::Row* row = rows->Next();
    if (!row) break;
    models::StatusLog s;
    if (!scanSample(*row, s) || s.recorded_at.Before(since)) continue;
    history.push_back(std::move(s));
  }
  return history;
}

}  // namespace corvane::store
