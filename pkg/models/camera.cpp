/*
 * Turns camera rows and status samples into the merged status view and writes each record as one
 * JSON object through json::Writer. Optional members go through two helper families: writeIfSet
 * leaves an absent member out, writeOrNull writes it as null, which is how the Camera and
 * StatusLog forms differ from CameraStatus. The ToJSON overloads share one template that runs the
 * matching WriteJSON and returns an empty string when the writer reports a failure.
 */
#include "pkg/models/camera.hpp"

#include <utility>

namespace corvane::models {
namespace {

std::string takeString(std::optional<std::string>&& v) { return v ? std::move(*v) : std::string(); }
int64_t takeInt(const std::optional<int64_t>& v) { return v.value_or(0); }

// Optional members that are left out when absent.
void writeIfSet(json::Writer& w, std::string_view key, const std::optional<int64_t>& v) {
  if (v) w.Key(key).Int(*v);
}
void writeIfSet(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) w.Key(key).String(*v);
}
void writeIfSet(json::Writer& w, std::string_view key, const std::optional<double>& v) {
  if (v) w.Key(key).Double(*v);
}

// Optional members that are written as null when absent.
void writeOrNull(json::Writer& w, std::string_view key, const std::optional<int64_t>& v) {
  w.Key(key);
  if (v) {
    w.Int(*v);
  } else {
    w.Null();
  }
}

template <typename Record>
std::string toJSON(const Record& record) {
  json::Writer w;
  WriteJSON(w, record);
  // A writer in a failed state yields "" rather than partial output, so callers test for an empty
  // result.
  return w.ok() ? w.Take() : std::string();
}

}  // namespace

// Both arguments are taken by value so their strings and the sample's time can be moved into the
// view.
CameraStatus NewCameraStatus(Camera camera, StatusLog sample) {
  CameraStatus s;
  s.camera_id = std::move(camera.camera_id);
  s.friendly_name = std::move(camera.friendly_name);
  s.battery_pct = sample.battery_pct;
  s.video_remaining_sec = sample.video_remaining_sec;
  // Only a state of exactly 1 counts: a stored 2 gives false, as does the 0 of an all-empty
  // sample.
  s.recording = sample.recording_state == 1;
  s.mode = takeString(std::move(sample.mode));
  s.resolution = takeString(std::move(sample.resolution));
  s.fps = takeInt(sample.fps);
  s.online = sample.online == 1;
  // last_seen keeps the sample's own zone, so the JSON shows the offset it was stored with; an
  // all-empty sample gives the zero time.
  s.last_seen = std::move(sample.recorded_at);
  return s;
}

void WriteJSON(json::Writer& w, const Camera& camera) {
  w.BeginObject();
  w.Key("camera_id").String(camera.camera_id);
  w.Key("friendly_name").String(camera.friendly_name);
  writeIfSet(w, "mac_address", camera.mac_address);
  w.Key("created_at").String(camera.created_at.RFC3339());
  w.Key("updated_at").String(camera.updated_at.RFC3339());
  w.EndObject();
}

void WriteJSON(json::Writer& w, const StatusLog& sample) {
  w.BeginObject();
  w.Key("id").Int(sample.id);
  w.Key("camera_id").String(sample.camera_id);
  w.Key("recorded_at").String(sample.recorded_at.RFC3339());
  writeIfSet(w, "battery_pct", sample.battery_pct);
  writeIfSet(w, "video_remaining_sec", sample.video_remaining_sec);
  // The stored integers are written as they are here, unlike the booleans of CameraStatus.
  w.Key("recording_state").Int(sample.recording_state);
  writeIfSet(w, "mode", sample.mode);
  writeIfSet(w, "resolution", sample.resolution);
  writeIfSet(w, "fps", sample.fps);
  w.Key("online").Int(sample.online);
  writeIfSet(w, "raw_battery_pct", sample.raw_battery_pct);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const CameraStatus& status) {
  w.BeginObject();
  w.Key("camera_id").String(status.camera_id);
  w.Key("friendly_name").String(status.friendly_name);
  // Battery and remaining video stay present as null when absent, while mode, resolution and fps
  // were already defaulted to empty or 0 by NewCameraStatus.
  writeOrNull(w, "battery_pct", status.battery_pct);
  writeOrNull(w, "video_remaining_sec", status.video_remaining_sec);
  w.Key("recording").Bool(status.recording);
  w.Key("mode").String(status.mode);
  w.Key("resolution").String(status.resolution);
  w.Key("fps").Int(status.fps);
  w.Key("online").Bool(status.online);
  w.Key("last_seen").String(status.last_seen.RFC3339());
  w.EndObject();
}

void WriteJSON(json::Writer& w, const RemovedCamera& removed) {
  w.BeginObject().Key("camera_id").String(removed.camera_id).EndObject();
}

std::string ToJSON(const Camera& camera) { return toJSON(camera); }
std::string ToJSON(const StatusLog& sample) { return toJSON(sample); }
std::string ToJSON(const CameraStatus& status) { return toJSON(status); }

}  // namespace corvane::models
