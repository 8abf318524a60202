#pragma once
// The CSV form of a camera's history: RFC 4180 (CRLF line ends, cells
// quoted where needed), every time in UTC to the millisecond, empty cells
// for absent values.
//
// Text cells (camera id, mode, resolution) are written so that a
// spreadsheet shows them as text: control characters other than tab, CR and
// LF (the rest of C0, and DEL) are dropped, and a cell that then begins
// with "=", "+", "-", "@", a tab or a CR gets a leading "'", so that what a
// node sent is never run as a formula. Number cells are written as numbers
// ("-3" stays a number).

#include <string>
#include <string_view>

#include "pkg/models/camera.hpp"

namespace corvane::api {

// The header row, ending in CRLF:
//   camera_id,recorded_at,battery_pct,video_remaining_sec,recording_state,
//   mode,resolution,fps,online,raw_battery_pct
inline constexpr std::string_view kHistoryCSVHeader =
    "camera_id,recorded_at,battery_pct,video_remaining_sec,recording_state,mode,resolution,fps,"
    "online,raw_battery_pct\r\n";

// One sample as a CSV record, ending in CRLF.
std::string HistoryCSVRecord(const models::StatusLog& s);

// A text value as a spreadsheet-safe CSV cell, quoted where needed.
std::string CSVTextCell(std::string_view value);

// The file name offered for the download: "<id>-history.csv" with every
// byte outside [A-Za-z0-9._-] replaced by "_".
std::string HistoryFileName(std::string_view camera_id);

}  // namespace corvane::api
