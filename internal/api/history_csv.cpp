#include "internal/api/history_csv.hpp"

#include <optional>

#include <fmt/format.h>

namespace corvane::api {
void AppendCSVCell(std::string& out, std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

namespace {

template <typename T>
void appendOpt(std::string& out, const std::optional<T>& v) {
  if (v) out += fmt::format("{}", *v);
}

}  // namespace

std::string HistoryCSVRecord(const models::StatusLog& s) {
  std::string out = s.recorded_at.RFC3339();
  out += ',';
  appendOpt(out, s.battery_pct);
  out += ',';
  appendOpt(out, s.video_remaining_sec);
  out += fmt::format(",{},", s.recording_state);
  if (s.mode) AppendCSVCell(out, *s.mode);
  out += ',';
  if (s.resolution) AppendCSVCell(out, *s.resolution);
  out += ',';
  appendOpt(out, s.fps);
  out += fmt::format(",{},", s.online);
  appendOpt(out, s.raw_battery_pct);
  out += "\r\n";
  return out;
}

std::string HistoryFileName(std::string_view camera_id) {
  std::string name;
  for (char c : camera_id) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    name += plain ? c : '_';
  }
  return name + "-history.csv";
}

}  // namespace corvane::api
