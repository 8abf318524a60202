/*
 * Maps camera topics to ids and back, builds the hub's command message, and decodes the three
 * kinds of body that nodes send. Each decoder fills a default-constructed payload through a table
 * that pairs JSON keys with pointers to its fields, handed to json::DecodeObject. The payload is
 * returned only when that call succeeds; otherwise the caller gets the reader's error and no
 * partly filled payload.
 */
#include "internal/mqtt/payloads.hpp"

#include "internal/json/decode.hpp"
#include "internal/json/writer.hpp"

namespace corvane::mqtt {

std::string ExtractCameraID(std::string_view topic) {
  // Only the first three levels matter; a fourth "/" or none at all after
  // the third level makes no difference.
  size_t first = topic.find('/');
  // A topic with no slash, or whose first level is not exactly "corvane", has no camera id.
  if (first == std::string_view::npos || topic.substr(0, first) != "corvane") return "";
  // Example: "corvane/cameras/cam7/status" gives first = 7 and second = 15, so rest is
  // "cam7/status" and the result is "cam7".
  size_t second = topic.find('/', first + 1);
  if (second == std::string_view::npos ||
      topic.substr(first + 1, second - first - 1) != "cameras") {
    return "";
  }
  // When nothing follows the second slash, rest is empty and the id returned is "".
  std::string_view rest = topic.substr(second + 1);
  return std::string(rest.substr(0, rest.find('/')));
}

std::string CommandTopic(std::string_view camera_id) {
  // kTopicRoot already ends in a slash, so an id "cam7" becomes "corvane/cameras/cam7/command",
  // and an empty id becomes "corvane/cameras//command".
  std::string topic(kTopicRoot);
  topic.append(camera_id);
  topic.append("/command");
  return topic;
}

std::string CommandMessage(std::string_view command) {
  json::Writer w;
  w.BeginObject().Key("command").String(command).EndObject();
  return w.Take();
}

Result<StatusPayload> DecodeStatus(std::string_view body) {
  StatusPayload p;
  // DecodeObject writes straight into p's fields through these pointers, so p is returned only
  // after the status check below.
  Status s = json::DecodeObject(body, {
                                          {"camera_id", &p.camera_id},
                                          {"timestamp", &p.timestamp},
                                          {"battery_pct", &p.battery_pct},
                                          {"battery_raw", &p.battery_raw},
                                          {"video_remaining_sec", &p.video_remaining_sec},
                                          {"recording", &p.recording},
                                          {"mode", &p.mode},
                                          {"resolution", &p.resolution},
                                          {"fps", &p.fps},
                                          {"online", &p.online},
                                          {"rssi", &p.rssi},
                                          {"uptime_sec", &p.uptime_sec},
                                      });
  if (!s) return std::unexpected(s.error());
  return p;
}

Result<HeartbeatPayload> DecodeHeartbeat(std::string_view body) {
  HeartbeatPayload p;
  Status s = json::DecodeObject(body, {
                                          {"camera_id", &p.camera_id},
                                          {"uptime_sec", &p.uptime_sec},
                                          {"free_heap", &p.free_heap},
                                      });
  if (!s) return std::unexpected(s.error());
  return p;
}

Result<AnnouncePayload> DecodeAnnounce(std::string_view body) {
  AnnouncePayload p;
  Status s = json::DecodeObject(body, {
                                          {"mac_address", &p.mac_address},
                                          {"firmware_version", &p.firmware_version},
                                          {"capabilities", &p.capabilities},
                                          {"friendly_name", &p.friendly_name},
                                      });
  if (!s) return std::unexpected(s.error());
  return p;
}

}  // namespace corvane::mqtt
