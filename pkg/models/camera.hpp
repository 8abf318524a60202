#pragma once
// The camera records exchanged by storage, the MQTT side, the REST API, the
// event stream and the dashboard, with their JSON forms.
//
// JSON: one object per record, keys in field order. Times are RFC 3339
// strings ("2026-06-06T14:23:45.5+02:00"; a never-set time is
// "0001-01-01T00:00:00Z"). An absent optional field is left out of a Camera
// or StatusLog object; in a CameraStatus the absent battery and remaining
// video are written as null. An optional field that holds a value is always
// written, also when the value is 0 or empty.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/json/writer.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::models {

// A registry row of the cameras table.
struct Camera {
  std::string camera_id = {};
  std::string friendly_name = {};
  std::optional<std::string> mac_address = {};  // absent for a NULL column
  timefmt::Time created_at = {};
  timefmt::Time updated_at = {};
};

// One stored status sample (a row of status_logs).
struct StatusLog {
  int64_t id = 0;
  std::string camera_id = {};
  timefmt::Time recorded_at = {};
  std::optional<int64_t> battery_pct = {};
  std::optional<int64_t> video_remaining_sec = {};
  int64_t recording_state = 0;  // 1 recording, 0 not
  std::optional<std::string> mode = {};
  std::optional<std::string> resolution = {};
  std::optional<int64_t> fps = {};
  int64_t online = 0;  // 1 online, 0 not
  std::optional<double> raw_battery_pct = {};
};

// The current view of one camera: its registry row merged with its newest
// sample.
struct CameraStatus {
  std::string camera_id = {};
  std::string friendly_name = {};
  std::optional<int64_t> battery_pct = {};          // null in JSON when absent
  std::optional<int64_t> video_remaining_sec = {};  // null in JSON when absent
  bool recording = false;
  std::string mode = {};
  std::string resolution = {};
  int64_t fps = 0;
  bool online = false;
  timefmt::Time last_seen = {};
};

// A camera that left the registry (deleted, or moved to another id): the
// payload of "camera_removed".
struct RemovedCamera {
  std::string camera_id = {};
};

// Builds the view of a camera from its newest sample; a camera without
// samples is given an all-empty StatusLog. Recording and online are true
// exactly when the sample's state is 1; absent mode and resolution become
// empty texts, an absent fps 0; last_seen is the sample's time with its
// zone. The camera's MAC and times and the sample's id, camera id and raw
// battery are not used.
CameraStatus NewCameraStatus(Camera camera, StatusLog sample);

// Appends the record's JSON object to w.
void WriteJSON(json::Writer& w, const Camera& camera);
void WriteJSON(json::Writer& w, const StatusLog& sample);
void WriteJSON(json::Writer& w, const CameraStatus& status);
void WriteJSON(json::Writer& w, const RemovedCamera& removed);

// The record's compact JSON text. Empty for a StatusLog whose raw battery is
// infinite or NaN, which JSON cannot hold; use WriteJSON and Writer::ok() to
// tell that case apart.
std::string ToJSON(const Camera& camera);
std::string ToJSON(const StatusLog& sample);
std::string ToJSON(const CameraStatus& status);

}  // namespace corvane::models
