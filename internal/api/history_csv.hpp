#pragma once
// The CSV form of a camera's history: RFC 4180 (CRLF line ends, cells
// quoted where needed), times in RFC 3339, empty cells for absent values.

#include <string>
#include <string_view>

#include "pkg/models/camera.hpp"

namespace corvane::api {

// The header row, ending in CRLF:
//   recorded_at,battery_pct,video_remaining_sec,recording_state,mode,
//   resolution,fps,online,raw_battery_pct
inline constexpr std::string_view kHistoryCSVHeader =
    "recorded_at,battery_pct,video_remaining_sec,recording_state,mode,resolution,fps,online,"
    "raw_battery_pct\r\n";

// Appends one cell: as it is, or quoted (inner quotes doubled) when it
// holds a comma, a quote or a line end.
void AppendCSVCell(std::string& out, std::string_view value);

// One sample as a CSV record, ending in CRLF.
std::string HistoryCSVRecord(const models::StatusLog& s);

// The file name offered for the download: "<id>-history.csv" with every
// byte outside [A-Za-z0-9._-] replaced by "_".
std::string HistoryFileName(std::string_view camera_id);

}  // namespace corvane::api
