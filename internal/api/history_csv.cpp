/*
 * Turns stored status samples into CSV text. Each text cell goes through CSVTextCell, an absent
 * optional number becomes an empty cell, and HistoryFileName cleans the offered download name byte
 * by byte.
 */
#include "internal/api/history_csv.hpp"

#include <optional>

#include <fmt/format.h>

namespace corvane::api {
namespace {

// Tab, CR and LF are kept; CR or LF later forces quoting, and a leading tab or CR gets the "'"
// prefix.
bool droppedControl(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
}

template <typename T>
void appendOpt(std::string& out, const std::optional<T>& v) {
  if (v) out += fmt::format("{}", *v);
}

}  // namespace

std::string CSVTextCell(std::string_view value) {
  std::string text;
  text.reserve(value.size() + 1);
  for (char c : value) {
    if (!droppedControl(static_cast<unsigned char>(c))) text += c;
  }
  // The prefix check runs after dropping controls, so "\x01=SUM(A1)" still becomes "'=SUM(A1)".
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    text.insert(text.begin(), '\'');
  }
  // A cell with no comma, quote, CR or LF goes out unquoted; otherwise inner quotes are doubled,
  // so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string HistoryCSVRecord(const models::StatusLog& s) {
  std::string out = CSVTextCell(s.camera_id);
  out += ',';
  out += s.recorded_at.RFC3339Millis();
  out += ',';
  appendOpt(out, s.battery_pct);
  out += ',';
  appendOpt(out, s.video_remaining_sec);
  out += fmt::format(",{},", s.recording_state);
  if (s.mode) out += CSVTextCell(*s.mode);
  out += ',';
  if (s.resolution) out += CSVTextCell(*s.resolution);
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
    // Each byte of a multi-byte UTF-8 character becomes its own "_".
    name += plain ? c : '_';
  }
  return name + "-history.csv";
}

}  // namespace corvane::api
