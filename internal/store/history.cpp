// Pages of a camera's samples for the history export.

#include <chrono>

#include "internal/store/store.hpp"

namespace corvane::store {

namespace {

using namespace std::chrono_literals;

// A stored time text carries its zone (the hub writes UTC, but a row may
// carry any offset from -12:00 to +14:00): the wall-clock text of an instant
// lies within 14 hours of its UTC text.
constexpr std::chrono::nanoseconds kWidestOffset = 14h;

}  // namespace

Result<HistoryPage> SamplesPage(db::DB& db, std::string_view camera_id, const HistoryBounds& bounds,
                                const std::optional<HistoryCursor>& after, int limit) {
  // The text bounds only narrow the index range; the instants are checked
  // below. "~" sorts after every digit, so it bounds nothing.
  std::string low =
      bounds.since ? bounds.since->InUTC().Add(-kWidestOffset).DateTimeText() : std::string();
  std::string high = bounds.until ? bounds.until->InUTC().Add(kWidestOffset + 1s).DateTimeText()
                                  : std::string("~");
  std::string after_text = after ? after->recorded_at : std::string();
  int64_t after_id = after ? after->id : -1;
  // The index range starts at the cursor, so each page reads only its rows.
  if (after_text > low) low = after_text;

  auto rows = db.Query(
      "SELECT id, camera_id, recorded_at, battery_pct, video_remaining_sec, recording_state, "
      "mode, resolution, fps, online, raw_battery_pct, CAST(recorded_at AS TEXT) "
      "FROM status_logs WHERE camera_id = ? AND recorded_at >= ? AND recorded_at < ? "
      "AND (recorded_at > ? OR (recorded_at = ? AND id > ?)) "
      "ORDER BY recorded_at, id LIMIT ?",
      camera_id, low, high, after_text, after_text, after_id, limit);
  if (!rows) return std::unexpected(rows.error());
  HistoryPage page;
  int fetched = 0;
  HistoryCursor last;
  while (const db::Row* row = rows->Next()) {
    ++fetched;
    auto id = row->Int64(0);
    auto text = row->Text(11);
    if (!id || !text) continue;
    last = HistoryCursor{*std::move(text), *id};
    models::StatusLog s;
    std::string stored_text;
    if (!row->Scan(s.id, s.camera_id, s.recorded_at, s.battery_pct, s.video_remaining_sec,
                   s.recording_state, s.mode, s.resolution, s.fps, s.online, s.raw_battery_pct,
                   stored_text)) {
      continue;
    }
    if (bounds.since && s.recorded_at.Before(*bounds.since)) continue;
    if (bounds.until && !s.recorded_at.Before(*bounds.until)) continue;
    page.samples.push_back(std::move(s));
  }
  if (fetched == limit) page.next = last;
  return page;
}

}  // namespace corvane::store
