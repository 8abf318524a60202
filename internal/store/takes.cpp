// Takes, their cameras and the cameras' events during a take.

#include <chrono>

#include "internal/store/store.hpp"

namespace corvane::store {

namespace {

using namespace std::chrono_literals;

// A stored time text carries its zone (the hub writes UTC, but a row may
// carry any offset): the text of an instant lies within this much of its UTC
// text, so text bounds this much wider find every row, and the instants are
// checked after.
constexpr std::chrono::nanoseconds kWidestOffset = 15h;

// An empty time stays empty; a given one becomes the same instant in UTC, so every take time this
// file writes is stored as UTC text.
std::optional<timefmt::Time> inUTC(const std::optional<timefmt::Time>& t) {
  if (!t) return t;
  return t->InUTC();
}

// The order here is the order takeCameras scans into: start command, stop command, then battery
// and video at start and end.
constexpr std::string_view kCameraColumns =
    "camera_id, start_state, start_sent_at, start_confirmed_at, start_latency_ms, stop_state, "
    "stop_sent_at, stop_confirmed_at, stop_latency_ms, battery_start, battery_end, "
    "video_start_sec, video_end_sec";

// Reads a take's cameras in the order InsertTake numbered them. Unlike the sample reads, the first
// row that cannot be scanned fails the whole call.
Result<std::vector<TakeCameraRow>> takeCameras(db::DB& db, int64_t take_id) {
  auto rows = db.Query(std::string("SELECT ") + std::string(kCameraColumns) +
                           " FROM take_cameras WHERE take_id = ? ORDER BY position",
                       take_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<TakeCameraRow> out;
  while (const db::Row* row = rows->Next()) {
    TakeCameraRow c;
    // The stop state and sent time are read as optionals because they stay NULL until
    // SetTakeCommand writes the stop command.
    std::optional<std::string> stop_state;
    std::optional<timefmt::Time> stop_sent_at;
    TakeCommand stop;
    if (Status s = row->Scan(c.camera_id, c.start.state, c.start.sent_at, c.start.confirmed_at,
                             c.start.latency_ms, stop_state, stop_sent_at, stop.confirmed_at,
                             stop.latency_ms, c.battery_start, c.battery_end, c.video_start_sec,
                             c.video_end_sec);
        !s) {
      return std::unexpected(s.error());
    }
    // A camera gets a stop command only when both its state and its sent time are present. A row
    // with just one of them reads as having no stop.
    if (stop_state && stop_sent_at) {
      stop.state = *std::move(stop_state);
      stop.sent_at = *stop_sent_at;
      c.stop = std::move(stop);
    }
    out.push_back(std::move(c));
  }
  // Next gives no row both at the end and on a failure. Err tells the two apart, so a failed read
  // is not returned as a short list.
  if (Status s = rows->Err(); !s) return std::unexpected(s.error());
  return out;
}

Result<TakeRow> takeFromRow(const db::Row& row) {
  TakeRow t;
  if (Status s = row.Scan(t.id, t.name, t.state, t.started_at, t.stopped_at); !s) {
    return std::unexpected(s.error());
  }
  return t;
}

}  // namespace

Result<int64_t> InsertTake(db::DB& db, std::string_view name, const timefmt::Time& started_at,
                           const std::vector<TakeCameraRow>& cameras) {
  int64_t id = 0;
  // The take row, its name and its camera rows commit together. `id` is set inside the transaction
  // and returned only when the transaction succeeded.
  Status done = db.Transaction([&](db::Conn& conn) -> Status {
    auto inserted =
        conn.Exec("INSERT INTO takes (name, state, started_at) VALUES (?, 'running', ?)", name,
                  started_at.InUTC());
    if (!inserted) return std::unexpected(inserted.error());
    // Read on `conn`, the transaction's connection, so the rowid is the take just inserted here.
    auto row = conn.QueryRow("SELECT last_insert_rowid()");
    if (!row) return std::unexpected(row.error());
    auto last = row->Int64(0);
    if (!last) return std::unexpected(last.error());
    id = *last;
    // The id is only known after the insert, so an empty name is filled in afterwards. Id 42, for
    // example, gets the name "Take 42".
    if (name.empty()) {
      if (auto named = conn.Exec("UPDATE takes SET name = 'Take ' || id WHERE id = ?", id);
          !named) {
        return std::unexpected(named.error());
      }
    }
    // Positions run 0, 1, 2… in the order of `cameras`, which is what takeCameras sorts by.
    int64_t position = 0;
    for (const TakeCameraRow& c : cameras) {
      auto added = conn.Exec(
          "INSERT INTO take_cameras (take_id, camera_id, position, start_state, start_sent_at, "
          "start_confirmed_at, start_latency_ms, battery_start, video_start_sec) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          id, c.camera_id, position++, c.start.state, c.start.sent_at.InUTC(),
          inUTC(c.start.confirmed_at), c.start.latency_ms, c.battery_start, c.video_start_sec);
      if (!added) return std::unexpected(added.error());
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return id;
}

Status SetTakeCommand(db::DB& db, int64_t take_id, std::string_view camera_id, bool stop,
                      const TakeCommand& command) {
  // Both statements bind the same values in the same order and differ only in which columns they
  // set. When no row matches the take and camera, nothing changes and the call still succeeds.
  Result<int64_t> r =
      stop ? db.Exec(
                 "UPDATE take_cameras SET stop_state = ?, stop_sent_at = ?, stop_confirmed_at = ?, "
                 "stop_latency_ms = ? WHERE take_id = ? AND camera_id = ?",
                 command.state, command.sent_at.InUTC(), inUTC(command.confirmed_at),
                 command.latency_ms, take_id, camera_id)
           : db.Exec(
                 "UPDATE take_cameras SET start_state = ?, start_sent_at = ?, "
                 "start_confirmed_at = ?, start_latency_ms = ? WHERE take_id = ? AND camera_id = ?",
                 command.state, command.sent_at.InUTC(), inUTC(command.confirmed_at),
                 command.latency_ms, take_id, camera_id);
  if (!r) return std::unexpected(r.error());
  return {};
}

Status SetTakeCommands(db::DB& db, int64_t take_id, bool stop,
                       const std::vector<TakeCameraCommand>& commands) {
  // Each command goes through SetTakeCommand. The first one that fails is returned and the
  // commands after it are not written.
  return db.Transaction([&](db::Conn&) -> Status {
    for (const TakeCameraCommand& c : commands) {
      if (Status s = SetTakeCommand(db, take_id, c.camera_id, stop, c.command); !s) return s;
    }
    return {};
  });
}

Status SetTakeState(db::DB& db, int64_t take_id, std::string_view state,
                    const std::optional<timefmt::Time>& stopped_at) {
  // Both state and stopped_at are overwritten. Passing an empty stopped_at replaces any time
  // stored before.
  auto r = db.Exec("UPDATE takes SET state = ?, stopped_at = ? WHERE id = ?", state,
                   inUTC(stopped_at), take_id);
  if (!r) return std::unexpected(r.error());
  return {};
}

Status FinishTake(db::DB& db, int64_t take_id, const std::vector<TakeCameraEnd>& ends) {
  return db.Transaction([&](db::Conn& conn) -> Status {
    // Only the state changes here; stopped_at is left as it was. An end for a camera that is not
    // in the take updates nothing.
    if (auto r = conn.Exec("UPDATE takes SET state = 'stopped' WHERE id = ?", take_id); !r) {
      return std::unexpected(r.error());
    }
    for (const TakeCameraEnd& e : ends) {
      auto r = conn.Exec(
          "UPDATE take_cameras SET battery_end = ?, video_end_sec = ? "
          "WHERE take_id = ? AND camera_id = ?",
          e.battery, e.video_sec, take_id, e.camera_id);
      if (!r) return std::unexpected(r.error());
    }
    return {};
  });
}

Result<TakeRow> GetTake(db::DB& db, int64_t take_id) {
  auto row = db.QueryRow("SELECT id, name, state, started_at, stopped_at FROM takes WHERE id = ?",
                         take_id);
  // A missing id fails here with the row error, before any camera is read.
  if (!row) return std::unexpected(row.error());
  auto take = takeFromRow(*row);
  if (!take) return take;
  // The cameras come from a second query, in take order.
  auto cameras = takeCameras(db, take_id);
  if (!cameras) return std::unexpected(cameras.error());
  take->cameras = *std::move(cameras);
  return take;
}

Result<std::vector<TakeRow>> ListTakes(db::DB& db, int limit, std::optional<int64_t> before) {
  // Without `before`, the bound INT64_MAX admits every id below it. For example, before = 10 with
  // limit 3 gives ids 9, 8, 7 where they exist.
  auto rows = db.Query(
      "SELECT id, name, state, started_at, stopped_at FROM takes WHERE id < ? "
      "ORDER BY id DESC LIMIT ?",
      before.value_or(INT64_MAX), limit);
  if (!rows) return std::unexpected(rows.error());
  std::vector<TakeRow> takes;
  while (const db::Row* row = rows->Next()) {
    auto take = takeFromRow(*row);
    if (!take) return std::unexpected(take.error());
    takes.push_back(*std::move(take));
  }
  if (Status s = rows->Err(); !s) return std::unexpected(s.error());
  // Cameras are read after the takes cursor has been drained, one query per take. A failure for
  // any take fails the whole list.
  for (TakeRow& t : takes) {
    auto cameras = takeCameras(db, t.id);
    if (!cameras) return std::unexpected(cameras.error());
    t.cameras = *std::move(cameras);
  }
  return takes;
}

Result<std::optional<int64_t>> ActiveTakeID(db::DB& db) {
  auto row = db.QueryRow(
      "SELECT id FROM takes WHERE state IN ('running', 'stopping') ORDER BY id DESC LIMIT 1");
  if (!row) {
    // When no take is running or stopping, the result is an empty optional rather than an error.
    if (row.error().Is(ErrorKind::kNoRows)) return std::optional<int64_t>();
    return std::unexpected(row.error());
  }
  auto id = row->Int64(0);
  if (!id) return std::unexpected(id.error());
  return std::optional<int64_t>(*id);
}

Status InsertTakeCameraEvent(db::DB& db, int64_t take_id, const TakeCameraEvent& event) {
  auto r =
      db.Exec("INSERT INTO take_camera_events (take_id, camera_id, kind, at) VALUES (?, ?, ?, ?)",
              take_id, event.camera_id, event.kind, event.at.InUTC());
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::vector<TakeCameraEvent>> TakeCameraEvents(db::DB& db, int64_t take_id,
                                                      std::optional<std::string_view> camera_id) {
  // camera_id is bound twice. An empty one makes `? IS NULL` true, so every camera of the take
  // matches.
  auto rows = db.Query(
      "SELECT camera_id, kind, at FROM take_camera_events "
      "WHERE take_id = ? AND (? IS NULL OR camera_id = ?) ORDER BY camera_id, at, id",
      take_id, camera_id, camera_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<TakeCameraEvent> out;
  while (const db::Row* row = rows->Next()) {
    TakeCameraEvent e;
    if (Status s = row->Scan(e.camera_id, e.kind, e.at); !s) return std::unexpected(s.error());
    out.push_back(std::move(e));
  }
  if (Status s = rows->Err(); !s) return std::unexpected(s.error());
  return out;
}

Result<std::vector<RecordingPeriod>> TakePeriods(db::DB& db, int64_t take_id,
                                                 const timefmt::Time& from, const timefmt::Time& to,
                                                 std::optional<std::string_view> camera_id) {
  // The text bounds are widened by kWidestOffset on both sides so that rows stored in other zones
  // are still selected. The extra second on `high` keeps a row within to's own second below it
  // once DateTimeText drops the fraction. For example, to = 12:00:00.5 UTC gives high "… 03:00:01"
  // on the next day.
  const std::string low = from.InUTC().Add(-kWidestOffset).DateTimeText();
  const std::string high = to.InUTC().Add(kWidestOffset + 1s).DateTimeText();
  auto rows = db.Query(
      "SELECT r.camera_id, r.started_at, r.stopped_at FROM take_cameras t "
      "JOIN recording_events r ON r.camera_id = t.camera_id "
      "WHERE t.take_id = ? AND (? IS NULL OR t.camera_id = ?) AND r.started_at < ? "
      "AND (r.stopped_at IS NULL OR r.stopped_at >= ?) ORDER BY r.camera_id, r.started_at",
      take_id, camera_id, camera_id, high, low);
  if (!rows) return std::unexpected(rows.error());
  std::vector<RecordingPeriod> out;
  while (const db::Row* row = rows->Next()) {
    RecordingPeriod p;
    // A row whose columns cannot be scanned is skipped rather than failing the call.
    if (!row->Scan(p.camera_id, p.started_at, p.stopped_at)) continue;
    // The exact check is done on instants: the period must start strictly before `to`.
    if (!p.started_at.Before(to)) continue;
    // A closed period must stop strictly after `from`. One stopping exactly at `from` is left out,
    // while an open period is always kept.
    if (p.stopped_at && !p.stopped_at->After(from)) continue;
    out.push_back(std::move(p));
  }
  if (Status s = rows->Err(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace corvane::store
