// The pieces of the metrics page: histogram buckets, the route a request is
// counted under, and the whole text through Prometheus' parser.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/httpd/router.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/metrics/text.hpp"
#include "tests/metrics/promtool.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Each case uses a new histogram, so the cumulative counts hold exactly one observation. Bucket
// counts are cumulative, and the last entry is +Inf.
TEST(Histogram, EachObservationLandsInTheFirstBucketThatHoldsIt) {
  const std::array<double, 3> bounds = {0.001, 0.01, 0.1};
  struct Case {
    std::chrono::nanoseconds d;
    std::vector<uint64_t> cumulative;  // le 0.001, 0.01, 0.1, +Inf
  };
  const Case cases[] = {
      {0ns, {1, 1, 1, 1}},
      // A clock step backwards is not a huge duration.
      {-5ns, {1, 1, 1, 1}},
      {1ms, {1, 1, 1, 1}},  // a bound is inclusive ("le")
      {1ms + 1ns, {0, 1, 1, 1}},
      {10ms, {0, 1, 1, 1}},
      {100ms, {0, 0, 1, 1}},
      {101ms, {0, 0, 0, 1}},
      {1h, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    metrics::Histogram h(bounds);
    h.Observe(c.d);
    auto s = h.Read();
    EXPECT_EQ(s.cumulative, c.cumulative) << c.d.count() << "ns";
    EXPECT_EQ(s.count, 1u);
    // `bounds` holds only the finite bounds. +Inf is implied and appears only in `cumulative`.
    EXPECT_DOUBLE_EQ(s.bounds.back(), 0.1);
  }

  // Worked example: 2 ms and 3 ms fall first within 0.01 and 500 ms only within +Inf. That gives
  // cumulative {0, 2, 2, 3} and a sum of 0.002 + 0.003 + 0.5 = 0.505 s.
  metrics::Histogram h(bounds);
  h.Observe(2ms);
  h.Observe(3ms);
  h.Observe(500ms);
  auto s = h.Read();
  EXPECT_EQ(s.cumulative, (std::vector<uint64_t>{0, 2, 2, 3}));
  EXPECT_EQ(s.count, 3u);
  EXPECT_NEAR(s.sum_seconds, 0.505, 1e-9);
}

TEST(RouteCounters, CountsByStatusWithZeroAsTheDefault200) {
  metrics::RouteCounters r("GET", "/x");
  r.Observe(200, 1ms);
  // A status of 0 is counted as 200, so `Count(200)` is 2 and the total is 3.
  r.Observe(0, 1ms);
  r.Observe(404, 1ms);
  EXPECT_EQ(r.Count(200), 2u);
  EXPECT_EQ(r.Count(404), 1u);
  EXPECT_EQ(r.Count(500), 0u);
  EXPECT_EQ(r.Total(), 3u);
}

// The label is the pattern as seen from the root, whatever the raw path;
// answers the router gives itself count as "other".
TEST(RouterCounters, RequestsCountUnderTheirFullPattern) {
  auto api = std::make_shared<httpd::Router>();
  api->Handle("GET", "/cameras/{id}", [](httpd::Request&, httpd::Response&) {});
  api->Handle("GET", "/", [](httpd::Request&, httpd::Response&) {});
  // `HandleAll` takes every method, so the DELETE below keeps its own method in the label.
  api->HandleAll("/stream", [](httpd::Request&, httpd::Response&) {});
  auto nested = std::make_shared<httpd::Router>();
  nested->Handle("POST", "/jobs/{n}", [](httpd::Request&, httpd::Response&) {});
  api->Mount("/admin", nested);
  api->Mount("/files", [](httpd::Request&, httpd::Response&) {});

  httpd::Router root;
  root.Handle("GET", "/health", [](httpd::Request&, httpd::Response&) {});
  // When this filter refuses a request it sets 401 and returns false, and that request is counted
  // as "other".
  root.Mount("/api/v9", api, [](httpd::Request& req, httpd::Response& res) {
    if (req.headers.Get("X-Deny").empty()) return true;
    res.status = 401;
    return false;
  });
  root.Mount("/", [](httpd::Request&, httpd::Response&) {});

  struct Case {
    std::string method, path, deny;
    std::string want_method, want_route;
  };
  const Case cases[] = {
      {"GET", "/health", "", "GET", "/health"},
      {"GET", "/api/v9/cameras/cam-1", "", "GET", "/api/v9/cameras/{id}"},
      {"GET", "/api/v9/cameras/cam-2", "", "GET", "/api/v9/cameras/{id}"},
      {"GET", "/api/v9", "", "GET", "/api/v9"},
      {"DELETE", "/api/v9/stream", "", "DELETE", "/api/v9/stream"},
      {"POST", "/api/v9/admin/jobs/7", "", "POST", "/api/v9/admin/jobs/{n}"},
      {"PUT", "/api/v9/files/a/b.txt", "", "PUT", "/api/v9/files/*"},
      {"GET", "/index.html", "", "GET", "/*"},
      {"HEAD", "/assets/app-1234.js", "", "HEAD", "/*"},
      // Answered by the router itself: a wrong method, an unknown path
      // below a mount, the filter.
      {"POST", "/api/v9/cameras/cam-1", "", "other", "other"},
      {"GET", "/api/v9/nothing/here", "", "other", "other"},
      {"GET", "/api/v9/cameras/cam-1", "yes", "other", "other"},
  };
  for (const Case& c : cases) {
    httpd::Request req;
    req.method = c.method;
    req.path = c.path;
    if (!c.deny.empty()) req.headers.Add("X-Deny", c.deny);
    httpd::Endpoint ep = root.Resolve(req);
    // Every request must resolve to some counters, including those the router answers itself.
    ASSERT_NE(ep.counters, nullptr) << c.method << " " << c.path;
    EXPECT_EQ(ep.counters->method(), c.want_method) << c.method << " " << c.path;
    EXPECT_EQ(ep.counters->route(), c.want_route) << c.method << " " << c.path;
  }

  // Without a catch-all, an unknown path is "other" too.
  httpd::Router bare;
  bare.Handle("GET", "/only", [](httpd::Request&, httpd::Response&) {});
  httpd::Request req;
  req.method = "GET";
  req.path = "/missing";
  // With no catch-all, an unknown path gets the shared `HttpOther` counters; the same pointer is
  // compared.
  EXPECT_EQ(bare.Resolve(req).counters, metrics::HttpOther());
}

TEST(MetricsText, PromtoolAcceptsEveryFamilyAndOddRoutePatterns) {
  // A pattern with the three characters a label value must escape.
  metrics::HttpRoute("GET", "/odd/\"quoted\"/back\\slash/new\nline")->Observe(200, 3ms);
  // This registers a route without observing anything, which the last check uses to show that
  // unused routes stay off the page.
  metrics::HttpRoute("POST", "/never-used");
  metrics::HttpOther()->Observe(404, 1ms);
  metrics::CountMessage(metrics::MessageKind::kAnnounce, metrics::Outcome::kError);
  metrics::Events().dropped_frames.Inc();
  metrics::Store().write_seconds.Observe(2ms);

  // Values collected at scrape time are passed to `Render`, while the counters above are read from
  // the metrics registry.
  metrics::ScrapeValues scrape;
  scrape.event_stream_clients = 2;
  scrape.cameras_by_state = {{"online", 3}, {"offline", 1}, {"unknown", 2}};
  // Values partly known; an id with every character a label value escapes.
  scrape.cameras = {{.id = "two\nlines \"q\" \\", .battery_pct = 5, .online = false},
                    {.id = "cam-1",
                     .battery_pct = 80,
                     .video_remaining_sec = 600,
                     .recording = true,
                     .online = true,
                     .last_report_seconds = 1781000000.25}};
  scrape.take_running = true;
  scrape.db_file_bytes = 4096;
  scrape.db_wal_bytes = 0;
  const std::string text = metrics::Render(scrape);

  auto check = PromtoolCheck(text);
  EXPECT_EQ(check.exit_code, 0) << check.output << "\n" << text;

  auto s = Samples(text);
  EXPECT_EQ(
      s[R"(corvane_http_requests_total{method="GET",route="/odd/\"quoted\"/back\\slash/new\nline",status="200"})"],
      1);
  EXPECT_EQ(s[R"(corvane_http_requests_total{method="other",route="other",status="404"})"], 1);
  EXPECT_EQ(s[R"(corvane_mqtt_messages_total{kind="announce",outcome="error"})"], 1);
  EXPECT_EQ(s[R"(corvane_mqtt_messages_total{kind="status",outcome="stored"})"], 0);
  EXPECT_EQ(s["corvane_event_stream_dropped_frames_total"], 1);
  EXPECT_EQ(s["corvane_event_stream_clients"], 2);
  EXPECT_EQ(s[R"(corvane_cameras{state="offline"})"], 1);
  EXPECT_EQ(s[R"(corvane_camera_battery_percent{camera_id="two\nlines \"q\" \\"})"], 5);
  EXPECT_EQ(s[R"(corvane_camera_online{camera_id="two\nlines \"q\" \\"})"], 0);
  // The first camera has no recording value, so it has no recording series; its `online` of false
  // is shown as 0.
  EXPECT_EQ(s.count(R"(corvane_camera_recording{camera_id="two\nlines \"q\" \\"})"), 0);
  EXPECT_EQ(s[R"(corvane_camera_recording{camera_id="cam-1"})"], 1);
  EXPECT_EQ(s[R"(corvane_camera_video_remaining_seconds{camera_id="cam-1"})"], 600);
  EXPECT_EQ(s[R"(corvane_camera_last_report_timestamp_seconds{camera_id="cam-1"})"], 1781000000.25);
  EXPECT_EQ(s["corvane_take_running"], 1);
  EXPECT_EQ(s[R"(corvane_db_size_bytes{file="main"})"], 4096);
  EXPECT_EQ(s["corvane_db_write_duration_seconds_count"], 1);
  // A 2 ms write falls within the 0.0025 bucket but not the 0.001 one.
  EXPECT_EQ(s[R"(corvane_db_write_duration_seconds_bucket{le="0.0025"})"], 1);
  EXPECT_EQ(s[R"(corvane_db_write_duration_seconds_bucket{le="0.001"})"], 0);
  // A route that has answered nothing stays out of the page.
  EXPECT_THAT(text, Not(HasSubstr("/never-used")));
}

}  // namespace
}  // namespace corvane::testing
