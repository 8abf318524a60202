/*
 * Render builds the whole /metrics page as one string, reading the process-wide counters, gauges
 * and histograms of metrics.hpp together with the ScrapeValues gathered for this scrape. Each
 * family is written as a HELP and TYPE line from family, then its samples through sample, or
 * through histogram for bucketed durations. Label values that come from data (method, route
 * pattern, camera id, watchdog state) pass through EscapeLabelValue, while the fixed name tables
 * are written as they are. Families appear in a fixed order, and each histogram is read once
 * through its Snapshot.
 */
#include "internal/metrics/text.hpp"

#include <fmt/format.h>

#include "internal/metrics/metrics.hpp"

namespace corvane::metrics {

// Works one character at a time; every other character, control characters included, is copied
// unchanged. Example: a"b\c becomes a\"b\\c. The reserve is only the lower bound, since each
// escape adds a byte.
std::string EscapeLabelValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// The help text is written unescaped; every caller here passes a constant text without backslash
// or line feed.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// `labels` is already written: `a="x",b="y"` or empty.
template <typename V>
void sample(std::string& out, std::string_view name, std::string_view labels, V value) {
  // Without labels the name stands alone, as in corvane_mqtt_connected 1; with labels the result
  // is name{a="x"} 1. The doubled braces in the format string are fmt's escape for literal braces.
  if (labels.empty()) {
    fmt::format_to(std::back_inserter(out), "{} {}\n", name, value);
  } else {
    fmt::format_to(std::back_inserter(out), "{}{{{}}} {}\n", name, labels, value);
  }
}

void histogram(std::string& out, std::string_view name, std::string_view labels,
               const Histogram::Snapshot& h) {
  // The comma is added only when there are labels, so le follows them. With
  // method="GET",route="/x" a bucket gets method="GET",route="/x",le="0.005"; with no labels it is
  // just le="0.005".
  const std::string sep = labels.empty() ? "" : std::string(labels) + ",";
  for (size_t i = 0; i < h.bounds.size(); ++i) {
    sample(out, fmt::format("{}_bucket", name), fmt::format("{}le=\"{}\"", sep, h.bounds[i]),
           h.cumulative[i]);
  }
  // The +Inf bucket is written from h.count, not from the last cumulative entry; the loop above
  // uses only the first bounds.size() entries.
  sample(out, fmt::format("{}_bucket", name), fmt::format("{}le=\"+Inf\"", sep), h.count);
  // _sum and _count take the caller's labels without le.
  sample(out, fmt::format("{}_sum", name), labels, h.sum_seconds);
  sample(out, fmt::format("{}_count", name), labels, h.count);
}

std::string routeLabels(const RouteCounters& r) {
  return fmt::format("method=\"{}\",route=\"{}\"", EscapeLabelValue(r.method()),
                     EscapeLabelValue(r.route()));
}

// One family of the per-camera gauges: a series for each camera that has
// the value.
template <typename Get>
void cameraFamily(std::string& out, std::string_view name, std::string_view help,
                  const std::vector<ScrapeValues::Camera>& cameras,
                  const std::vector<std::string>& labels, Get get) {
  // The header is written even when no camera has the value, so the family can appear with no
  // samples. An empty optional from get skips that camera, and labels[i] pairs each camera with
  // its own prebuilt label.
  family(out, name, "gauge", help);
  for (size_t i = 0; i < cameras.size(); ++i) {
    if (auto v = get(cameras[i])) sample(out, name, labels[i], *v);
  }
}

void writeCameras(std::string& out, const std::vector<ScrapeValues::Camera>& cameras) {
  // Built once and shared by all five families, so each camera id is escaped once, not five times.
  std::vector<std::string> labels;
  labels.reserve(cameras.size());
  for (const auto& c : cameras) {
    labels.push_back(fmt::format("camera_id=\"{}\"", EscapeLabelValue(c.id)));
  }
  // Turns optional<bool> into optional<int>, so an absent value stays absent and true or false
  // prints as 1 or 0 rather than as fmt's words.
  auto flag = [](const std::optional<bool>& b) -> std::optional<int> {
    if (!b) return std::nullopt;
    return *b ? 1 : 0;
  };
  cameraFamily(out, "corvane_camera_battery_percent",
               "Battery charge in the camera's newest report, in percent.", cameras, labels,
               [](const auto& c) { return c.battery_pct; });
  cameraFamily(out, "corvane_camera_video_remaining_seconds",
               "Recording time left on the camera's card in its newest report.", cameras, labels,
               [](const auto& c) { return c.video_remaining_sec; });
  cameraFamily(out, "corvane_camera_recording",
               "1 when the camera's newest report says it records.", cameras, labels,
               [&](const auto& c) { return flag(c.recording); });
  cameraFamily(out, "corvane_camera_online",
               "1 while the camera's heartbeats come, 0 once they stopped; none before its first "
               "heartbeat since the hub started.",
               cameras, labels, [&](const auto& c) { return flag(c.online); });
  cameraFamily(out, "corvane_camera_last_report_timestamp_seconds",
               "Time of the camera's newest status report, in seconds since the Unix epoch.",
               cameras, labels, [](const auto& c) { return c.last_report_seconds; });
}

}  // namespace

std::string Render(const ScrapeValues& scrape) {
  std::string out;
  // A size guess: 16384 bytes for the fixed families plus 400 per camera. A larger page only
  // reallocates.
  out.reserve(16384 + scrape.cameras.size() * 400);

  std::vector<const RouteCounters*> routes = HttpRoutes();
  // The unmatched-request counters go last, after the registered routes. Any route with no
  // answered request is then dropped, so a route appears only once it has served something.
  routes.push_back(HttpOther());
  std::erase_if(routes, [](const RouteCounters* r) { return r->Total() == 0; });

  family(out, "corvane_http_requests_total", "counter",
         "HTTP requests answered, by method, route pattern and status.");
  for (const RouteCounters* r : routes) {
    const std::string labels = routeLabels(*r);
    // Checks every status from 100 to 599 for each route and writes only the non-zero ones, so
    // that is 500 Count reads per route.
    for (int status = 100; status < 600; ++status) {
      if (uint64_t n = r->Count(status)) {
        sample(out, "corvane_http_requests_total", fmt::format("{},status=\"{}\"", labels, status),
               n);
      }
    }
  }
  family(out, "corvane_http_request_duration_seconds", "histogram",
         "Time from a request's arrival to its answer's last byte, by method and route pattern.");
  for (const RouteCounters* r : routes) {
    // Uses the same filtered route list as the counters above, so both families cover the same
    // routes.
    histogram(out, "corvane_http_request_duration_seconds", routeLabels(*r), r->latency().Read());
  }

  family(out, "corvane_mqtt_messages_total", "counter",
         "MQTT messages received, by kind and outcome.");
  // Unlike HTTP statuses, every kind and outcome pair is written, zeros included. The alert and
  // notification tables below work the same way.
  for (size_t k = 0; k < kMessageKindNames.size(); ++k) {
    for (size_t o = 0; o < kOutcomeNames.size(); ++o) {
      sample(out, "corvane_mqtt_messages_total",
             fmt::format("kind=\"{}\",outcome=\"{}\"", kMessageKindNames[k], kOutcomeNames[o]),
             Mqtt().messages[k][o].Value());
    }
  }
  family(out, "corvane_mqtt_connected", "gauge", "1 while the hub is connected to the broker.");
  sample(out, "corvane_mqtt_connected", "", Mqtt().connected.Value());
  family(out, "corvane_mqtt_reconnects_total", "counter",
         "Connections to the broker regained after a loss.");
  sample(out, "corvane_mqtt_reconnects_total", "", Mqtt().reconnects.Value());

  family(out, "corvane_command_confirmation_seconds", "histogram",
         "Time from the broker's confirmation of a recording command to the status report that "
         "showed it done.");
  histogram(out, "corvane_command_confirmation_seconds", "",
            Commands().confirmation_seconds.Read());
  family(out, "corvane_commands_unconfirmed_total", "counter",
         "Recording commands that no status report confirmed in time.");
  sample(out, "corvane_commands_unconfirmed_total", "", Commands().unconfirmed.Value());

  family(out, "corvane_alerts_active", "gauge", "Active alerts, by kind and severity.");
  for (size_t k = 0; k < kAlertKindNames.size(); ++k) {
    for (size_t v = 0; v < kAlertSeverityNames.size(); ++v) {
      sample(out, "corvane_alerts_active",
             fmt::format("kind=\"{}\",severity=\"{}\"", kAlertKindNames[k], kAlertSeverityNames[v]),
             Alerts().active[k][v].Value());
    }
  }
  family(out, "corvane_notifications_total", "counter",
         "Alert notifications delivered (sent) or given up (failed), by channel.");
  for (size_t c = 0; c < kChannelNames.size(); ++c) {
    for (size_t d = 0; d < kDeliveryNames.size(); ++d) {
      sample(out, "corvane_notifications_total",
             fmt::format("channel=\"{}\",outcome=\"{}\"", kChannelNames[c], kDeliveryNames[d]),
             Alerts().notifications[c][d].Value());
    }
  }

  family(out, "corvane_event_stream_clients", "gauge", "Event streams open now.");
  sample(out, "corvane_event_stream_clients", "", scrape.event_stream_clients);
  family(out, "corvane_event_stream_dropped_frames_total", "counter",
         "Events lost by a stream whose queue was full.");
  sample(out, "corvane_event_stream_dropped_frames_total", "", Events().dropped_frames.Value());

  family(out, "corvane_cameras", "gauge",
         "Registered cameras, by watchdog state (unknown: not heard from since the hub started).");
  // Follows the order the scrape gave; the state is escaped because it comes from data.
  for (const auto& [state, n] : scrape.cameras_by_state) {
    sample(out, "corvane_cameras", fmt::format("state=\"{}\"", EscapeLabelValue(state)), n);
  }

  writeCameras(out, scrape.cameras);
  family(out, "corvane_take_running", "gauge", "1 from a take's start until it has stopped.");
  // The bool is written explicitly as 1 or 0.
  sample(out, "corvane_take_running", "", scrape.take_running ? 1 : 0);

  family(out, "corvane_db_size_bytes", "gauge",
         "Size of the database's main file and write-ahead log.");
  // The main file and the write-ahead log are two series of one family, told apart by the file
  // label.
  sample(out, "corvane_db_size_bytes", "file=\"main\"", scrape.db_file_bytes);
  sample(out, "corvane_db_size_bytes", "file=\"wal\"", scrape.db_wal_bytes);
  family(out, "corvane_db_write_duration_seconds", "histogram",
         "Time to store one status sample (duplicate check and insert).");
  histogram(out, "corvane_db_write_duration_seconds", "", Store().write_seconds.Read());
  return out;
}

}  // namespace corvane::metrics
