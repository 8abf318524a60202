#pragma once
// The wire format between camera nodes and the hub: topics, the bodies the
// nodes send, and the command message the hub sends.
//
// Topics are "corvane/cameras/<camera id>/<kind>". Nodes publish status,
// heartbeat and announce messages; the hub publishes commands. The hub
// subscribes to all four kinds, its own commands included, which come back
// to it and are logged as unhandled.
//
// Bodies are decoded strictly (json::DecodeObject): exactly one JSON value,
// keys matched exactly and then without regard to case, unknown keys
// ignored, null leaves a field empty, and a value of the wrong type in any
// field, used or not, rejects the whole body.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/error.hpp"

namespace corvane::mqtt {

inline constexpr std::string_view kTopicRoot = "corvane/cameras/";

struct Subscription {
  std::string_view filter;
  int qos;
};

// What the hub subscribes to on every connection, in one request.
inline constexpr std::array<Subscription, 4> kSubscriptions = {{
    {"corvane/cameras/+/status", 1},
    {"corvane/cameras/+/heartbeat", 1},
    {"corvane/cameras/+/announce", 2},
    {"corvane/cameras/+/command", 2},
}};

// The camera id of a topic: the third level when the first two are exactly
// "corvane" and "cameras" (it may itself be empty), otherwise "". Empty
// levels count as levels.
std::string ExtractCameraID(std::string_view topic);

// "corvane/cameras/<camera_id>/command".
std::string CommandTopic(std::string_view camera_id);

// The command message: {"command":"<command>"}, compact, no line break.
std::string CommandMessage(std::string_view command);

// A status report. Optional fields are empty for a missing key and for null.
struct StatusPayload {
  std::string camera_id;  // must be non-empty; the topic's id is the one used
  std::string timestamp;  // when the node took the sample; see SampleTimeFor
  std::optional<int64_t> battery_pct;
  std::optional<int64_t> battery_raw;  // not used
  std::optional<int64_t> video_remaining_sec;
  bool recording = false;
  std::optional<std::string> mode;        // "" counts as no value
  std::optional<std::string> resolution;  // "" counts as no value
  std::optional<int64_t> fps;
  bool online = false;
  std::optional<int64_t> rssi;        // not used
  std::optional<int64_t> uptime_sec;  // not used
};

// A heartbeat. No field is used: any body that decodes is a heartbeat.
struct HeartbeatPayload {
  std::string camera_id;
  std::optional<int64_t> uptime_sec;
  std::optional<int64_t> free_heap;
};

// A node announcing itself. The MAC address is the camera's lasting identity.
struct AnnouncePayload {
  std::string mac_address;                // must be non-empty; compared as exact text
  std::string firmware_version;           // not used
  std::vector<std::string> capabilities;  // not used
  std::string friendly_name;              // stored as sent, also when empty
};

// Decode a body; the error text is the JSON reader's.
[[nodiscard]] Result<StatusPayload> DecodeStatus(std::string_view body);
[[nodiscard]] Result<HeartbeatPayload> DecodeHeartbeat(std::string_view body);
[[nodiscard]] Result<AnnouncePayload> DecodeAnnounce(std::string_view body);

}  // namespace corvane::mqtt
