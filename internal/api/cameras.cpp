#include "internal/api/cameras.hpp"

#include <vector>

#include "internal/api/harden.hpp"
#include "internal/logging/log.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::api {

const std::string_view kLatestStatusQuery =
    "SELECT c.camera_id, c.friendly_name, s.battery_pct, s.video_remaining_sec, "
    "COALESCE(s.recording_state, 0), s.mode, s.resolution, s.fps, COALESCE(s.online, 0), "
    "s.recorded_at "
    "FROM cameras c LEFT JOIN status_logs s ON s.id = ("
    "SELECT l.id FROM status_logs l WHERE l.camera_id = c.camera_id "
    "ORDER BY l.recorded_at DESC LIMIT 1) "
    "ORDER BY c.camera_id";

namespace {

constexpr std::string_view kSampleColumns =
    "SELECT id, camera_id, recorded_at, battery_pct, video_remaining_sec, recording_state, mode, "
    "resolution, fps, online, raw_battery_pct FROM status_logs ";

struct CameraList {
  std::vector<models::CameraStatus> items;
};

void WriteJSON(json::Writer& w, const CameraList& list) {
  w.BeginArray();
  for (const auto& item : list.items) models::WriteJSON(w, item);
  w.EndArray();
}

struct Registration {
  std::string camera_id;
  std::string friendly_name;
  std::optional<std::string> mac_address;
};

void WriteJSON(json::Writer& w, const Registration& r) {
  w.BeginObject().Key("camera_id").String(r.camera_id).Key("friendly_name").String(r.friendly_name);
  if (r.mac_address) w.Key("mac_address").String(*r.mac_address);
  w.EndObject();
}

struct Detail {
  models::Camera camera;
  std::vector<models::StatusLog> history;
  models::StatusLog last_status;
};

void WriteJSON(json::Writer& w, const Detail& d) {
  w.BeginObject().Key("camera");
  models::WriteJSON(w, d.camera);
  w.Key("history").BeginArray();
  for (const auto& s : d.history) models::WriteJSON(w, s);
  w.EndArray().Key("last_status");
  models::WriteJSON(w, d.last_status);
  w.EndObject();
}

Status ScanSample(const db::Row& row, models::StatusLog& s) {
  return row.Scan(s.id, s.camera_id, s.recorded_at, s.battery_pct, s.video_remaining_sec,
                  s.recording_state, s.mode, s.resolution, s.fps, s.online, s.raw_battery_pct);
}

}  // namespace

bool isUniqueConstraintErr(const std::optional<Error>& err) {
  return err && err->text().find("UNIQUE constraint failed") != std::string::npos;
}

httpd::Handler ListCameras(db::DB& db) {
  return [&db](httpd::Request&, httpd::Response& res) {
    auto rows = db.Query(kLatestStatusQuery);
    if (!rows) {
      logging::Printf("Error querying cameras: {}", rows.error().text());
      return respondError(res, 500, "database error", {rows.error().text()});
    }
    CameraList list;
    while (const db::Row* row = rows->Next()) {
      models::Camera camera;
      models::StatusLog sample;
      std::optional<timefmt::Time> recorded_at;
      Status s = row->Scan(camera.camera_id, camera.friendly_name, sample.battery_pct,
                           sample.video_remaining_sec, sample.recording_state, sample.mode,
                           sample.resolution, sample.fps, sample.online, recorded_at);
      if (!s) {
        logging::Printf("Error scanning camera row: {}", s.error().text());
        continue;
      }
      sample.recorded_at = recorded_at.value_or(timefmt::Time{});
      list.items.push_back(models::NewCameraStatus(std::move(camera), std::move(sample)));
    }
    if (Status s = rows->Err(); !s) {
      logging::Printf("Error iterating camera rows: {}", s.error().text());
      return respondError(res, 500, "database error", {s.error().text()});
    }
    respondJSON(res, 200, list);
  };
}

httpd::Handler RegisterCamera(db::DB& db) {
  return [&db](httpd::Request& req, httpd::Response& res) {
    Registration r;
    if (!decodeJSONBody(res, req,
                        {{"camera_id", &r.camera_id},
                         {"friendly_name", &r.friendly_name},
                         {"mac_address", &r.mac_address}})) {
      return;
    }
    if (!validateCameraRegistration(res, r.camera_id, r.friendly_name)) return;

    auto inserted = db.Exec("INSERT INTO cameras (camera_id, friendly_name, mac_address) VALUES (?, ?, ?)",
                            r.camera_id, r.friendly_name, r.mac_address);
    if (!inserted) {
      if (isUniqueConstraintErr(inserted.error())) {
        return respondError(res, 409, "camera already registered", {inserted.error().text()});
      }
      logging::Printf("Error registering camera: {}", inserted.error().text());
      return respondError(res, 500, "database error", {inserted.error().text()});
    }
    logging::Printf("Registered camera {} ({})", r.camera_id, r.friendly_name);
    respondJSON(res, 201, r);
  };
}

httpd::Handler GetCameraDetail(db::DB& db) {
  return [&db](httpd::Request& req, httpd::Response& res) {
    std::string id(req.Param("id"));
    if (!validateCameraID(res, id)) return;

    Detail d;
    auto cam = db.QueryRow(
        "SELECT camera_id, friendly_name, mac_address, created_at, updated_at FROM cameras "
        "WHERE camera_id = ?",
        id);
    Status scanned = cam ? cam->Scan(d.camera.camera_id, d.camera.friendly_name, d.camera.mac_address,
                                     d.camera.created_at, d.camera.updated_at)
                         : Status(std::unexpected(cam.error()));
    if (!scanned) {
      if (scanned.error().Is(ErrorKind::kNoRows)) {
        return respondError(res, 404, "camera not found", {scanned.error().text()});
      }
      logging::Printf("Error querying camera: {}", scanned.error().text());
      return respondError(res, 500, "database error", {scanned.error().text()});
    }

    auto last = db.QueryRow(std::string(kSampleColumns) +
                                "WHERE camera_id = ? ORDER BY recorded_at DESC LIMIT 1",
                            id);
    Status last_scanned = last ? ScanSample(*last, d.last_status) : Status(std::unexpected(last.error()));
    if (!last_scanned) {
      if (!last_scanned.error().Is(ErrorKind::kNoRows)) {
        logging::Printf("Error querying latest status: {}", last_scanned.error().text());
        return respondError(res, 500, "database error", {last_scanned.error().text()});
      }
      d.last_status = models::StatusLog{};
    }

    auto rows = db.Query(std::string(kSampleColumns) +
                             "WHERE camera_id = ? AND recorded_at >= datetime('now', '-24 hours') "
                             "ORDER BY recorded_at DESC LIMIT 100",
                         id);
    if (!rows) {
      logging::Printf("Error querying history: {}", rows.error().text());
      return respondError(res, 500, "database error", {rows.error().text()});
    }
    // Unreadable rows are left out, and an error that ends the iteration
    // early keeps what was read so far.
    while (const db::Row* row = rows->Next()) {
      models::StatusLog s;
      if (ScanSample(*row, s)) d.history.push_back(std::move(s));
    }
    respondJSON(res, 200, d);
  };
}

}  // namespace corvane::api
