#pragma once
// What a camera id must be to stand as one level of the camera's topics
// ("corvane/cameras/<camera_id>/command"): the REST API registers no other
// id, and a CommandPublisher sends nothing for one. A wildcard or separator
// there makes the broker drop the hub's whole connection on publish, and a
// NUL cuts the topic short.

#include <string_view>

namespace corvane::api {

// Empty when `camera_id` can be a topic level; otherwise why not, as a
// message for the client. Refused: the wildcards '#' and '+', the level
// separator '/', NUL and the other control characters (C0, DEL and, in
// UTF-8, C1). Length is checked elsewhere: ids are at most 64 bytes, far
// below a topic's 65,535.
constexpr std::string_view TopicLevelProblem(std::string_view camera_id) {
  bool control = false;
  for (size_t i = 0; i < camera_id.size(); ++i) {
    const auto c = static_cast<unsigned char>(camera_id[i]);
    if (c == '#' || c == '+' || c == '/') return "camera_id must not contain '#', '+' or '/'";
    const bool c1 = c == 0xC2 && i + 1 < camera_id.size() &&
                    static_cast<unsigned char>(camera_id[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(camera_id[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) control = true;
  }
  if (control) return "camera_id must not contain control characters";
  return {};
}

}  // namespace corvane::api
