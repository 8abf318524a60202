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
//   corvane_camera_battery_percent{camera_id}              gauge
//   corvane_camera_video_remaining_seconds{camera_id}      gauge
//   corvane_camera_recording{camera_id}                    gauge
//   corvane_camera_online{camera_id}                       gauge
//   corvane_camera_last_report_timestamp_seconds{camera_id} gauge
//   corvane_take_running                                   gauge
//   corvane_db_size_bytes{file}                            gauge
//   corvane_db_write_duration_seconds                      histogram
// A route shows up once it has answered a request; "route" is the pattern it
// was registered under ("/api/v1/cameras/{id}"), never the raw path. The
// per-camera families hold one series per registered camera that has a
// value: a camera without reports has no battery, video, recording or
// last-report series, one not heard from since start-up no online series.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::metrics {

inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// What only the scrape itself can find out.
struct ScrapeValues {
  int64_t event_stream_clients = 0;
  // Registered cameras per watchdog state ("online", "offline", "unknown"),
  // in order.
  std::vector<std::pair<std::string, int64_t>> cameras_by_state;
  // One registered camera's own values; an absent one leaves its series out.
  struct Camera {
    std::string id = {};
    std::optional<int64_t> battery_pct = {};
    std::optional<int64_t> video_remaining_sec = {};
    std::optional<bool> recording = {};              // none: no report known
    std::optional<bool> online = {};                 // none: not heard from since start-up
    std::optional<double> last_report_seconds = {};  // Unix time of the newest report
  };
  std::vector<Camera> cameras;
  // From a take's start until it has stopped.
  bool take_running = false;
  // The database's main file and write-ahead log; absent files count 0.
  int64_t db_file_bytes = 0;
  int64_t db_wal_bytes = 0;
};

std::string Render(const ScrapeValues& scrape);

// A label value as the format writes it: backslash, double quote and line
// feed escaped.
std::string EscapeLabelValue(std::string_view v);

}  // namespace corvane::metrics
