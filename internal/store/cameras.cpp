// Camera registry rows and the camera list.

#include "internal/store/store.hpp"

namespace corvane::store {

// One row per registered camera, ordered by id, joined to its newest sample by recorded_at; a
// camera with no sample still appears, with null sample fields and recording_state and online read
// as 0.
const std::string_view kLatestStatusQuery =
    "SELECT c.camera_id, c.friendly_name, s.battery_pct, s.video_remaining_sec, "
    "COALESCE(s.recording_state, 0), s.mode, s.resolution, s.fps, COALESCE(s.online, 0), "
    "s.recorded_at "
    "FROM cameras c LEFT JOIN status_logs s ON s.id = ("
    "SELECT l.id FROM status_logs l WHERE l.camera_id = c.camera_id "
    "ORDER BY l.recorded_at DESC LIMIT 1) "
    "ORDER BY c.camera_id";

// null_mac decides how a missing MAC is reported: kEmpty turns it into an empty string, otherwise
// it stays unset. An unknown id returns QueryRow's error.
Result<models::Camera> getCamera(db::DB& db, std::string_view camera_id, NullMac null_mac) {
  auto row = db.QueryRow(
      "SELECT camera_id, friendly_name, mac_address, created_at, updated_at FROM cameras "
      "WHERE camera_id = ?",
      camera_id);
  if (!row) return std::unexpected(row.error());
  models::Camera cam;
  if (Status s = row->Scan(cam.camera_id, cam.friendly_name, cam.mac_address, cam.created_at,
                           cam.updated_at);
      !s) {
    return std::unexpected(s.error());
  }
  if (null_mac == NullMac::kEmpty && !cam.mac_address) cam.mac_address = "";
  return cam;
}

// COUNT(*) always yields a row, so an unknown id gives false instead of a no-rows error.
Result<bool> CameraExists(db::DB& db, std::string_view camera_id) {
  auto row = db.QueryRow("SELECT COUNT(*) FROM cameras WHERE camera_id = ?", camera_id);
  if (!row) return std::unexpected(row.error());
  auto count = row->Int64(0);
  if (!count) return std::unexpected(count.error());
  return *count > 0;
}

// Any unreadable id or stepping error fails the whole list rather than returning part of it.
Result<std::vector<std::string>> CameraIDs(db::DB& db) {
  auto rows = db.Query("SELECT camera_id FROM cameras ORDER BY camera_id");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> ids;
  while (const db::Row* row = rows->Next()) {
    auto id = row->Text(0);
    if (!id) return std::unexpected(id.error());
    ids.push_back(std::move(*id));
  }
  if (Status s = rows->Err(); !s) return std::unexpected(s.error());
  return ids;
}

// An unknown MAC returns QueryRow's error, not an empty id.
Result<std::string> FindCameraByMac(db::DB& db, std::string_view mac_address) {
  auto row = db.QueryRow("SELECT camera_id FROM cameras WHERE mac_address = ?", mac_address);
  if (!row) return std::unexpected(row.error());
  return row->Text(0);
}

Status InsertCamera(db::DB& db, std::string_view camera_id, std::string_view friendly_name,
                    const std::optional<std::string>& mac_address) {
  auto r = db.Exec("INSERT INTO cameras (camera_id, friendly_name, mac_address) VALUES (?, ?, ?)",
                   camera_id, friendly_name, mac_address);
  if (!r) return std::unexpected(r.error());
  return {};
}

namespace {

// Unlike InsertCamera, both timestamps are set here from the database's current UTC time.
constexpr std::string_view kInsertAnnounced =
    "INSERT INTO cameras (camera_id, friendly_name, mac_address, created_at, updated_at) "
    "VALUES (?, ?, ?, datetime('now'), datetime('now'))";

}  // namespace

Status InsertAnnouncedCamera(db::DB& db, std::string_view camera_id, std::string_view friendly_name,
                             std::string_view mac_address) {
  auto r = db.Exec(kInsertAnnounced, camera_id, friendly_name, mac_address);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Merges from_id into to_id in one transaction: a target holding a MAC stops the move with nothing
// changed; a target without one is reused; a missing target is created from the old row's
// created_at. Samples and periods then move, the old row goes and the target takes the MAC and
// name.
Result<CameraMove> MoveCamera(db::DB& db, std::string_view from_id, std::string_view to_id,
                              std::string_view friendly_name, std::string_view mac_address) {
  CameraMove move;
  Status done = db.Transaction([&](db::Conn& conn) -> Status {
    auto target = conn.QueryRow("SELECT mac_address FROM cameras WHERE camera_id = ?", to_id);
    if (target) {
      auto mac = target->OptText(0);
      if (!mac) return std::unexpected(mac.error());
      // Returning success commits an unchanged database with `move` left default, so the caller
      // sees no move rather than an error.
      if (*mac) return {};  // another camera's id
    } else if (target.error().Is(ErrorKind::kNoRows)) {
      // The MAC address stays with the old row until it goes.
      auto r = conn.Exec(
          "INSERT INTO cameras (camera_id, friendly_name, mac_address, created_at, updated_at) "
          "SELECT ?, ?, NULL, created_at, datetime('now') FROM cameras WHERE camera_id = ?",
          to_id, friendly_name, from_id);
      if (!r) return std::unexpected(r.error());
    } else {
      return std::unexpected(target.error());
    }
    // A sample at a time the new id already has is a duplicate there.
    auto samples = conn.Exec("UPDATE OR IGNORE status_logs SET camera_id = ? WHERE camera_id = ?",
                             to_id, from_id);
    if (!samples) return std::unexpected(samples.error());
    // Clears the samples the UPDATE OR IGNORE skipped, those at times the new id already had, so
    // none remain under the old id.
    if (auto r = conn.Exec("DELETE FROM status_logs WHERE camera_id = ?", from_id); !r) {
      return std::unexpected(r.error());
    }
    auto periods =
        conn.Exec("UPDATE recording_events SET camera_id = ? WHERE camera_id = ?", to_id, from_id);
    if (!periods) return std::unexpected(periods.error());
    // The old row is deleted before the MAC is written to the target, so the two rows never hold
    // the same MAC at once.
    if (auto r = conn.Exec("DELETE FROM cameras WHERE camera_id = ?", from_id); !r) {
      return std::unexpected(r.error());
    }
    auto r = conn.Exec(
        "UPDATE cameras SET mac_address = ?, friendly_name = ?, updated_at = datetime('now') "
        "WHERE camera_id = ?",
        mac_address, friendly_name, to_id);
    if (!r) return std::unexpected(r.error());
    // The sample count is of rows moved only; duplicates skipped by OR IGNORE are not counted.
    move = {true, *samples, *periods};
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return move;
}

// Refuses an unknown camera or one with an open recording period, both checked in one query that
// binds the id once as ?1; only then are samples, periods and the camera row deleted.
Result<CameraRemoval> DeleteCamera(db::DB& db, std::string_view camera_id) {
  CameraRemoval removal;
  Status done = db.Transaction([&](db::Conn& conn) -> Status {
    auto row = conn.QueryRow(
        "SELECT (SELECT COUNT(*) FROM cameras WHERE camera_id = ?1), "
        "(SELECT COUNT(*) FROM recording_events WHERE camera_id = ?1 AND stopped_at IS NULL)",
        camera_id);
    if (!row) return std::unexpected(row.error());
    auto known = row->Int64(0);
    auto open = row->Int64(1);
    if (!known) return std::unexpected(known.error());
    if (!open) return std::unexpected(open.error());
    // Refusals return success with the outcome set, so the transaction commits having changed
    // nothing.
    if (*known == 0) {
      removal.outcome = CameraRemoval::kUnknown;
      return {};
    }
    if (*open > 0) {
      removal.outcome = CameraRemoval::kRecording;
      return {};
    }
    auto samples = conn.Exec("DELETE FROM status_logs WHERE camera_id = ?", camera_id);
    if (!samples) return std::unexpected(samples.error());
    auto periods = conn.Exec("DELETE FROM recording_events WHERE camera_id = ?", camera_id);
    if (!periods) return std::unexpected(periods.error());
    if (auto r = conn.Exec("DELETE FROM cameras WHERE camera_id = ?", camera_id); !r) {
      return std::unexpected(r.error());
    }
    removal = {CameraRemoval::kRemoved, *samples, *periods};
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return removal;
}

// Fills the MAC only when none is stored; the changed-row count is 0 when the camera is unknown or
// already has a MAC.
Result<int64_t> AttachMacAddress(db::DB& db, std::string_view camera_id,
                                 std::string_view friendly_name, std::string_view mac_address) {
  return db.Exec(
      "UPDATE cameras SET mac_address = ?, friendly_name = ?, updated_at = datetime('now') "
      "WHERE camera_id = ? AND mac_address IS NULL",
      mac_address, friendly_name, camera_id);
}

// Returns the changed-row count, 0 for an unknown camera.
Result<int64_t> RenameCamera(db::DB& db, std::string_view camera_id,
                             std::string_view friendly_name) {
  return db.Exec(
      "UPDATE cameras SET friendly_name = ?, updated_at = datetime('now') WHERE camera_id = ?",
      friendly_name, camera_id);
}

// A row that fails to scan goes to unreadable and is skipped, and a stepping error is kept in
// cut_short, so the cameras read so far are still returned.
Result<CameraList> LatestStatusPerCamera(db::DB& db) {
  auto rows = db.Query(kLatestStatusQuery);
  if (!rows) return std::unexpected(rows.error());
  CameraList list;
  while (const db::Row* row = rows->Next()) {
    models::Camera camera;
    models::StatusLog sample;
    std::optional<timefmt::Time> recorded_at;
    Status s = row->Scan(camera.camera_id, camera.friendly_name, sample.battery_pct,
                         sample.video_remaining_sec, sample.recording_state, sample.mode,
                         sample.resolution, sample.fps, sample.online, recorded_at);
    if (!s) {
      list.unreadable.push_back(s.error());
      continue;
    }
    // A camera without samples has a null recorded_at, read here as a default Time.
    sample.recorded_at = recorded_at.value_or(timefmt::Time{});
    list.cameras.push_back(models::NewCameraStatus(std::move(camera), std::move(sample)));
  }
  if (Status s = rows->Err(); !s) list.cut_short = s.error();
  return list;
}

}  // namespace corvane::store
