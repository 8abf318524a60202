#include "internal/api/status.hpp"

#include <optional>
#include <string>

#include "internal/api/harden.hpp"
#include "internal/logging/log.hpp"

namespace corvane::api {
namespace {

struct pushStatusRequest {
  std::optional<int64_t> BatteryPct;
  std::optional<int64_t> VideoRemainingSec;
  bool Recording = false;
  std::string Mode;
  std::string Resolution;
  int64_t FPS = 0;
  bool Online = false;
  std::optional<double> RawBatteryPct;
  std::optional<std::string> Timestamp;  // decoded, not used: samples are timed on arrival
};

struct Accepted {};

void WriteJSON(json::Writer& w, const Accepted&) {
  w.BeginObject().Key("status").String("accepted").EndObject();
}

}  // namespace

httpd::Handler PushStatus(db::DB& db) {
  return [&db](httpd::Request& req, httpd::Response& res) {
    std::string id(req.Param("id"));
    if (!validateCameraID(res, id)) return;

    pushStatusRequest p;
    if (!decodeJSONBody(res, req,
                        {{"battery_pct", &p.BatteryPct},
                         {"video_remaining_sec", &p.VideoRemainingSec},
                         {"recording", &p.Recording},
                         {"mode", &p.Mode},
                         {"resolution", &p.Resolution},
                         {"fps", &p.FPS},
                         {"online", &p.Online},
                         {"raw_battery_pct", &p.RawBatteryPct},
                         {"ts", &p.Timestamp}})) {
      return;
    }
    if (!validateStatusFields(res, p.Mode, p.Resolution, p.FPS)) return;
    if (p.BatteryPct && (*p.BatteryPct < 0 || *p.BatteryPct > 100)) {
      return respondError(res, 400, "battery_pct must be between 0 and 100");
    }
    if (!requireRegisteredCamera(res, db, id)) return;

    // The recording state of the newest sample of the last minute, if any;
    // a failed read counts as none.
    std::optional<int64_t> previous;
    if (auto row = db.QueryRow(
            "SELECT recording_state FROM status_logs WHERE camera_id = ? AND "
            "recorded_at > datetime('now', '-60 seconds') ORDER BY recorded_at DESC LIMIT 1",
            id)) {
      if (auto v = row->Int64(0)) previous = *v;
    }

    const int state = boolToInt(p.Recording);
    auto inserted = db.Exec(
        "INSERT INTO status_logs (camera_id, battery_pct, video_remaining_sec, recording_state, "
        "mode, resolution, fps, online, raw_battery_pct) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, p.BatteryPct, p.VideoRemainingSec, state, p.Mode, p.Resolution, p.FPS,
        boolToInt(p.Online), p.RawBatteryPct);
    if (!inserted) {
      logging::Printf("Error inserting status log: {}", inserted.error().text());
      return respondError(res, 500, "database error", {inserted.error().text()});
    }

    if (previous && *previous != state) {
      if (state == 1) {
        auto r = db.Exec(
            "INSERT INTO recording_events (camera_id, started_at, reason) VALUES (?, datetime('now'), ?)",
            id, "manual");
        if (!r) logging::Printf("Error inserting recording event: {}", r.error().text());
      } else {
        // Closes only the newest open event.
        auto r = db.Exec(
            "UPDATE recording_events SET stopped_at = datetime('now') WHERE id = ("
            "SELECT id FROM recording_events WHERE camera_id = ? AND stopped_at IS NULL "
            "ORDER BY started_at DESC LIMIT 1)",
            id);
        if (!r) logging::Printf("Error updating recording event: {}", r.error().text());
      }
    }
    respondJSON(res, 200, Accepted{});
  };
}

}  // namespace corvane::api
