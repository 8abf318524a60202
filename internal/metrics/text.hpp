#pragma once
// The /metrics page: every measurement of metrics.hpp, plus the values read
// at scrape time, in the Prometheus text exposition format 0.0.4 (one HELP
// and one TYPE line per family, then its samples).
//
// Families:
//   corvane_http_requests_total{method,route,status}       counter
//   corvane_http_request_duration_seconds{method,route}    histogram
//   corvane_mqtt_messages_total{kind,outcome}              counter
//   corvane_mqtt_connected                                 gauge
//   corvane_mqtt_reconnects_total                          counter
//   corvane_alerts_active{kind,severity}                   gauge
//   corvane_notifications_total{channel,outcome}           counter
//   corvane_event_stream_clients                           gauge
//   corvane_event_stream_dropped_frames_total              counter
//   corvane_cameras{state}                                 gauge
//   corvane_db_size_bytes{file}                            gauge
//   corvane_db_write_duration_seconds                      histogram
// A route shows up once it has answered a request; "route" is the pattern it
// was registered under ("/api/v1/cameras/{id}"), never the raw path.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::metrics {

inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// What only the scrape itself can find out.
struct ScrapeValues {
  int64_t event_stream_clients = 0;
  // Registered cameras per watchdog state ("online", "offline"), in order.
  std::vector<std::pair<std::string, int64_t>> cameras_by_state;
  // The database's main file and write-ahead log; absent files count 0.
  int64_t db_file_bytes = 0;
  int64_t db_wal_bytes = 0;
};

std::string Render(const ScrapeValues& scrape);

// A label value as the format writes it: backslash, double quote and line
// feed escaped.
std::string EscapeLabelValue(std::string_view v);

}  // namespace corvane::metrics
