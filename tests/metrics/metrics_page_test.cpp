// GET /metrics on the real executable, with a real broker: the page parses
// with Prometheus' promtool and its counters follow the traffic.

#include <csignal>
#include <ctime>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/metrics/promtool.hpp"
#include "tests/support/support.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// An RFC 3339 time `ago` seconds before now, in UTC.
std::string timeAgo(int ago) {
  // Subtracts `ago` seconds from the current epoch and formats the result in UTC with `gmtime_r`.
  // For example, `ago` = 60 gives a stamp one minute old. The 20-character result fits the 32-byte
  // buffer.
  std::time_t t = std::time(nullptr) - ago;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// `broker_` is declared before `hub_`, so it is constructed first and `broker_.address()` is ready
// when the hub's configuration text is built.
class MetricsPage : public ::testing::Test {
 protected:
  Broker broker_;
  Hub hub_{"port: {port}\ndb_path: hub.db\nmqtt:\n  broker: " + broker_.address() + "\n"};

  // Runs `mosquitto_pub` with QoS 1 against the test broker and prints its stderr if the exit code
  // is not 0. Because this function returns void, a failing ASSERT ends only `Publish`, not the
  // calling test.
  void Publish(const std::string& topic, const std::string& body) {
    Process pub({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker_.port()),
                 "-q", "1", "-t", topic, "-m", body},
                hub_.dir().path());
    ASSERT_EQ(pub.Wait(), 0) << pub.Stderr();
  }

  // Every scrape also checks the status, the Prometheus text-format content type and a promtool
  // parse. These checks use EXPECT, so a bad page still returns its parsed samples. Callers read
  // the map with `operator[]`, which gives 0 for a series that is absent. Where absence itself
  // matters, the tests use `count()`.
  std::map<std::string, double> Scrape() {
    auto res = Http(hub_.port(), "GET", "/metrics");
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    auto check = PromtoolCheck(res.body);
    EXPECT_EQ(check.exit_code, 0) << check.output << "\n" << res.body;
    return Samples(res.body);
  }
};

TEST_F(MetricsPage, CountsFollowRequestsAndMessages) {
  // Waits for the subscription log line so that no published message arrives before the hub is
  // listening.
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics"));
  auto before = Scrape();
  EXPECT_EQ(before["corvane_mqtt_connected"], 1);
  EXPECT_EQ(before["corvane_mqtt_reconnects_total"], 0);
  EXPECT_EQ(before[R"(corvane_cameras{state="online"})"], 0);
  // The main database file and its WAL may each be empty at a given moment, so only their sum is
  // required to be positive.
  EXPECT_EQ(before[R"(corvane_db_size_bytes{file="wal"})"] +
                    before[R"(corvane_db_size_bytes{file="main"})"] >
                0,
            true);

  // HTTP: two cameras under one pattern, a 404 from the API, the dashboard.
  auto reg = Http(hub_.port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
                  R"({"camera_id":"cam-1","friendly_name":"Front"})");
  ASSERT_EQ(reg.status, 201) << reg.body;
  // This request and the next hit the same pattern with different ids, giving one 200 and one 404
  // under a single route label.
  EXPECT_EQ(Http(hub_.port(), "GET", "/api/v1/cameras/cam-1").status, 200);
  EXPECT_EQ(Http(hub_.port(), "GET", "/api/v1/cameras/no-such").status, 404);
  // A path no route matches is counted under method "other" and route "other".
  EXPECT_EQ(Http(hub_.port(), "GET", "/api/v1/no/such/route").status, 404);
  EXPECT_EQ(Http(hub_.port(), "GET", "/health").status, 200);

  // MQTT: a sample, its replay, one that does not decode, a heartbeat, a
  // command, which comes back to the hub unhandled and is not counted.
  const std::string sample = R"({"camera_id":"cam-1","timestamp":")" + timeAgo(60) +
                             R"(","battery_pct":80,"online":true})";
  Publish("corvane/cameras/cam-1/status", sample);
  // The same body published again is the replay, which is counted as a duplicate rather than
  // stored twice.
  Publish("corvane/cameras/cam-1/status", sample);
  Publish("corvane/cameras/cam-1/status", "{not json");
  Publish("corvane/cameras/cam-1/heartbeat", R"({"camera_id":"cam-1","uptime_sec":5})");
  // The command topic is published last. Waiting for its "unhandled topic" log line means the
  // messages published before it have been handled before the scrape.
  Publish("corvane/cameras/cam-1/command", R"({"command":"start"})");
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT: unhandled topic"));

  auto after = Scrape();
  const std::string cam = R"(route="/api/v1/cameras/{id}")";
  EXPECT_EQ(after[R"(corvane_http_requests_total{method="GET",)" + cam + R"(,status="200"})"], 1);
  EXPECT_EQ(after[R"(corvane_http_requests_total{method="GET",)" + cam + R"(,status="404"})"], 1);
  // The duration histogram has no status label, so its count of 2 covers both the 200 and the 404.
  EXPECT_EQ(after[R"(corvane_http_request_duration_seconds_count{method="GET",)" + cam + "}"], 2);
  EXPECT_EQ(
      after[R"(corvane_http_requests_total{method="POST",route="/api/v1/cameras",status="201"})"],
      1);
  EXPECT_EQ(after[R"(corvane_http_requests_total{method="GET",route="/health",status="200"})"], 1);
  EXPECT_EQ(after[R"(corvane_http_requests_total{method="other",route="other",status="404"})"], 1);
  // The first scrape itself is counted by the second.
  EXPECT_EQ(after[R"(corvane_http_requests_total{method="GET",route="/metrics",status="200"})"], 1);
  // Only the HTTP families are scanned. A camera id inside a route label would mean a raw path was
  // used instead of the pattern.
  for (const auto& [name, value] : after) {
    if (!name.starts_with("corvane_http_")) continue;
    EXPECT_THAT(name, ::testing::Not(HasSubstr("cam-1"))) << "a raw path leaked into a label";
  }

  EXPECT_EQ(after[R"(corvane_mqtt_messages_total{kind="status",outcome="stored"})"], 1);
  EXPECT_EQ(after[R"(corvane_mqtt_messages_total{kind="status",outcome="duplicate"})"], 1);
  EXPECT_EQ(after[R"(corvane_mqtt_messages_total{kind="status",outcome="rejected"})"], 1);
  EXPECT_EQ(after[R"(corvane_mqtt_messages_total{kind="heartbeat",outcome="stored"})"], 1);
  // The command that came back must not show up as a rejected message of kind "other".
  EXPECT_EQ(after[R"(corvane_mqtt_messages_total{kind="other",outcome="rejected"})"], 0);
  EXPECT_EQ(after["corvane_db_write_duration_seconds_count"], 2);  // the sample and its replay
  EXPECT_EQ(after[R"(corvane_cameras{state="online"})"], 1);
  EXPECT_EQ(after[R"(corvane_cameras{state="offline"})"], 0);
  EXPECT_EQ(after[R"(corvane_cameras{state="unknown"})"], 0);
}

// Each command the hub sends comes back on the command topic: it is the
// hub's own message, not one turned away.
TEST_F(MetricsPage, TheHubsOwnCommandsAreNotRejectedMessages) {
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics"));
  ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
                 R"({"camera_id":"cam-1","friendly_name":"Front"})")
                .status,
            201);
  // Start and stop each publish a command that the hub then receives back on the command topic.
  ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/cameras/cam-1/start").status, 200);
  ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/cameras/cam-1/stop").status, 200);
  // The last argument is the number of times the line must appear. Only one is needed, because the
  // second echo is counted in the throttled line rather than logged.
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT: unhandled topic", 15s, 1));
  // Both came back (the second unlogged, counted in the throttled line);
  // a heartbeat published after them is handled after them.
  Publish("corvane/cameras/cam-1/heartbeat", R"({"camera_id":"cam-1","uptime_sec":5})");
  // Polls until the heartbeat is stored. Since it was published after both commands, they have
  // been handled by then.
  ASSERT_TRUE(Eventually([&] {
    return Scrape()[R"(corvane_mqtt_messages_total{kind="heartbeat",outcome="stored"})"] == 1;
  }));
  auto s = Scrape();
  // The doubled braces in the format string become literal braces in the label set. No outcome for
  // kind "other" may be above zero.
  for (const char* outcome : {"stored", "duplicate", "rejected", "error"}) {
    EXPECT_EQ(
        s[fmt::format(R"(corvane_mqtt_messages_total{{kind="other",outcome="{}"}})", outcome)], 0)
        << outcome;
  }
}

// Series of one camera on the page: `family{camera_id="<id as escaped>"}`.
std::string cameraSeries(const std::string& family, const std::string& escaped_id) {
  // Builds the sample key exactly as `Samples` stores it, so it can be looked up directly in the
  // scrape map.
  return family + R"({camera_id=")" + escaped_id + R"("})";
}

TEST_F(MetricsPage, PerCameraGaugesFollowReportsAndRemoval) {
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics"));
  // The second id holds double quotes and a backslash, the characters a Prometheus label value
  // must escape.
  for (const char* body : {R"({"camera_id":"cam-1","friendly_name":"Front"})",
                           R"({"camera_id":"odd \"q\" \\b","friendly_name":"Odd"})"}) {
    ASSERT_EQ(
        Http(hub_.port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}}, body)
            .status,
        201)
        << body;
  }
  const std::string odd = R"(odd \"q\" \\b)";  // as the page escapes it
  // A registered camera with no report and no heartbeat has no values yet.
  auto empty = Scrape();
  // Neither camera has sent a heartbeat yet, so both are counted as unknown.
  EXPECT_EQ(empty[R"(corvane_cameras{state="unknown"})"], 2);
  EXPECT_EQ(empty["corvane_take_running"], 0);
  // `count` is used here because `operator[]` would insert a 0 and hide an absent series.
  EXPECT_EQ(empty.count(cameraSeries("corvane_camera_battery_percent", "cam-1")), 0);
  EXPECT_EQ(empty.count(cameraSeries("corvane_camera_online", "cam-1")), 0);

  // cam-1 over MQTT: a report, then an older one from its offline buffer,
  // which does not replace it; the odd one pushed over the API.
  const std::string at = timeAgo(60);
  Publish("corvane/cameras/cam-1/status",
          R"({"camera_id":"cam-1","timestamp":")" + at +
              R"(","battery_pct":42,"video_remaining_sec":900,"recording":false,"online":true})");
  // This report carries a time 120 s ago, older than the 60 s one, so it must not replace it. The
  // checks below still see battery 42, not 90.
  Publish("corvane/cameras/cam-1/status",
          R"({"camera_id":"cam-1","timestamp":")" + timeAgo(120) +
              R"(","battery_pct":90,"video_remaining_sec":5000,"recording":true,"online":true})");
  Publish("corvane/cameras/cam-1/heartbeat", R"({"camera_id":"cam-1","uptime_sec":5})");
  // `pushed_after` and `pushed_before` bracket the push in whole seconds. The `+1` covers the part
  // of a second that `std::time` truncates.
  const auto pushed_after = std::time(nullptr);
  // The id in the URL is percent-encoded: %20 is a space, %22 a double quote and %5C a backslash.
  ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/cameras/odd%20%22q%22%20%5Cb/status",
                 {{"Content-Type", "application/json"}},
                 R"({"battery_pct":7,"recording":true,"online":true})")
                .status,
            200);
  const auto pushed_before = std::time(nullptr) + 1;
  // The heartbeat was published after both reports, so once it is counted the reports have been
  // handled as well.
  ASSERT_TRUE(Eventually([&] {
    return Scrape()[R"(corvane_mqtt_messages_total{kind="heartbeat",outcome="stored"})"] == 1;
  }));
  auto s = Scrape();
  EXPECT_EQ(s[cameraSeries("corvane_camera_battery_percent", "cam-1")], 42);
  EXPECT_EQ(s[cameraSeries("corvane_camera_video_remaining_seconds", "cam-1")], 900);
  EXPECT_EQ(s[cameraSeries("corvane_camera_recording", "cam-1")], 0);
  EXPECT_EQ(s[cameraSeries("corvane_camera_online", "cam-1")], 1);
  struct tm tm {};
  // Parses `at` back and converts it with `timegm`, so the expected value is the UTC epoch second
  // of the newer report.
  ASSERT_NE(strptime(at.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr);
  EXPECT_EQ(s[cameraSeries("corvane_camera_last_report_timestamp_seconds", "cam-1")],
            static_cast<double>(timegm(&tm)));

  EXPECT_EQ(s[cameraSeries("corvane_camera_battery_percent", odd)], 7);
  // The pushed body had no video field, so that series stays absent rather than appearing as 0.
  EXPECT_EQ(s.count(cameraSeries("corvane_camera_video_remaining_seconds", odd)), 0);
  EXPECT_EQ(s[cameraSeries("corvane_camera_recording", odd)], 1);
  EXPECT_EQ(s.count(cameraSeries("corvane_camera_online", odd)), 0);  // no heartbeat yet
  const double pushed_at = s[cameraSeries("corvane_camera_last_report_timestamp_seconds", odd)];
  EXPECT_GE(pushed_at, static_cast<double>(pushed_after));
  EXPECT_LE(pushed_at, static_cast<double>(pushed_before));
  // cam-1 has had a heartbeat and the odd camera has not, so there is one online camera and one
  // unknown.
  EXPECT_EQ(s[R"(corvane_cameras{state="online"})"], 1);
  EXPECT_EQ(s[R"(corvane_cameras{state="unknown"})"], 1);

  // `force` is set in the request that starts a take with cam-1. The gauge below must then read 1.
  ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/takes", {{"Content-Type", "application/json"}},
                 R"({"name":"Scene 1","cameras":["cam-1"],"force":true})")
                .status,
            201);
  EXPECT_EQ(Scrape()["corvane_take_running"], 1);

  // A removed camera's series go; registered again, it starts without values.
  ASSERT_EQ(Http(hub_.port(), "DELETE", "/api/v1/cameras/odd%20%22q%22%20%5Cb").status, 204);
  // The same id is registered again straight after its removal. Its old values must not come back.
  ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
                 R"({"camera_id":"odd \"q\" \\b","friendly_name":"Odd again"})")
                .status,
            201);
  auto gone = Scrape();
  for (const char* family : {"corvane_camera_battery_percent", "corvane_camera_recording",
                             "corvane_camera_last_report_timestamp_seconds"}) {
    EXPECT_EQ(gone.count(cameraSeries(family, odd)), 0) << family;
  }
  // After the second removal, no series name may contain the id at all, in any family.
  ASSERT_EQ(Http(hub_.port(), "DELETE", "/api/v1/cameras/odd%20%22q%22%20%5Cb").status, 204);
  for (const auto& [name, value] : Scrape()) {
    EXPECT_THAT(name, ::testing::Not(HasSubstr("odd"))) << "a removed camera's series stayed";
  }
}

// After a restart no heartbeat has come yet: the cameras are unknown, not
// offline, until their first one; their values are there from the start.
TEST_F(MetricsPage, CamerasAreUnknownNotOfflineUntilTheirFirstHeartbeatAfterARestart) {
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics"));
  for (const char* id : {"cam-1", "cam-2"}) {
    ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
                   fmt::format(R"({{"camera_id":"{}","friendly_name":"{}"}})", id, id))
                  .status,
              201);
    // The status body has no timestamp field. The value 55 is later expected to survive the
    // restart.
    Publish(fmt::format("corvane/cameras/{}/status", id),
            fmt::format(R"({{"camera_id":"{}","battery_pct":55,"recording":false,"online":true}})",
                        id));
    Publish(fmt::format("corvane/cameras/{}/heartbeat", id),
            fmt::format(R"({{"camera_id":"{}","uptime_sec":5}})", id));
  }
  // Polls because reports are handled asynchronously. Both cameras must be online before the
  // restart.
  ASSERT_TRUE(Eventually([&] { return Scrape()[R"(corvane_cameras{state="online"})"] == 2; }));

  // SIGTERM must lead to exit code 0 before the hub is started again with the same configuration.
  hub_.process().Signal(SIGTERM);
  ASSERT_EQ(hub_.process().Wait(), 0);
  hub_.Start();
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics"));
  auto restarted = Scrape();
  // Online state comes only from heartbeats after start, so both cameras are unknown. The stored
  // battery value is still shown.
  EXPECT_EQ(restarted[R"(corvane_cameras{state="unknown"})"], 2);
  EXPECT_EQ(restarted[R"(corvane_cameras{state="offline"})"], 0);
  EXPECT_EQ(restarted[R"(corvane_cameras{state="online"})"], 0);
  EXPECT_EQ(restarted.count(cameraSeries("corvane_camera_online", "cam-1")), 0);
  EXPECT_EQ(restarted[cameraSeries("corvane_camera_battery_percent", "cam-1")], 55);

  // A heartbeat for cam-1 alone moves it to online and leaves cam-2 unknown.
  Publish("corvane/cameras/cam-1/heartbeat", R"({"camera_id":"cam-1","uptime_sec":6})");
  ASSERT_TRUE(Eventually([&] { return Scrape()[R"(corvane_cameras{state="online"})"] == 1; }));
  auto heard = Scrape();
  EXPECT_EQ(heard[R"(corvane_cameras{state="unknown"})"], 1);
  EXPECT_EQ(heard[cameraSeries("corvane_camera_online", "cam-1")], 1);
}

TEST_F(MetricsPage, StreamClientsAndBrokerLossAreSeen) {
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics"));
  {
    Connection stream(hub_.port());
    ASSERT_TRUE(stream.Send("GET /api/v1/events/stream HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    ASSERT_TRUE(stream.ReadUntil("event: connected"));
    EXPECT_EQ(Scrape()["corvane_event_stream_clients"], 1);
  }
  // Polls because the hub sees the closed client only after some delay.
  EXPECT_TRUE(Eventually([&] { return Scrape()["corvane_event_stream_clients"] == 0; }));

  broker_.Stop();
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT connection lost"));
  EXPECT_EQ(Scrape()["corvane_mqtt_connected"], 0);
  broker_.Start();
  // The count of 2 waits for the second subscription line: the first was at startup, this one
  // follows the reconnect.
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics", 30s, 2));
  EXPECT_TRUE(Eventually([&] { return Scrape()["corvane_mqtt_connected"] == 1; }));
  // One lost connection followed by one reconnect gives exactly 1.
  EXPECT_EQ(Scrape()["corvane_mqtt_reconnects_total"], 1);
}

TEST(MetricsPageKey, GuardedByTheApiKeyWhenOneIsSet) {
  Broker broker;
  Hub hub("port: {port}\ndb_path: hub.db\napi_key: s3cret\nmqtt:\n  broker: " + broker.address() +
          "\n");
  // No key at all is refused with a JSON error body.
  auto denied = Http(hub.port(), "GET", "/metrics");
  EXPECT_EQ(denied.status, 401);
  EXPECT_THAT(denied.body, HasSubstr(R"({"error":"unauthorized"})"));
  EXPECT_EQ(Http(hub.port(), "GET", "/metrics", {{"X-API-Key", "wrong"}}).status, 401);

  auto ok = Http(hub.port(), "GET", "/metrics", {{"X-API-Key", "s3cret"}});
  ASSERT_EQ(ok.status, 200);
  // A page let through starts with a HELP line and passes promtool.
  EXPECT_THAT(ok.body, StartsWith("# HELP "));
  EXPECT_EQ(PromtoolCheck(ok.body).exit_code, 0);
  // The refused scrapes are on the page too, under their route.
  EXPECT_EQ(
      Samples(
          ok.body)[R"(corvane_http_requests_total{method="GET",route="/metrics",status="401"})"],
      2);
}

// A stock Prometheus sends no custom header: the key goes as a bearer token,
// with the scrape configuration README shows.
TEST(MetricsPageKey, PrometheusScrapesWithABearerToken) {
  Broker broker;
  Hub hub("port: {port}\ndb_path: hub.db\napi_key: s3cret\nmqtt:\n  broker: " + broker.address() +
          "\n");
  // A wrong bearer token and a Basic credential are refused. The "bearer" scheme is accepted in
  // lower case.
  EXPECT_EQ(Http(hub.port(), "GET", "/metrics", {{"Authorization", "Bearer wrong"}}).status, 401);
  EXPECT_EQ(Http(hub.port(), "GET", "/metrics", {{"Authorization", "Basic czNjcmV0"}}).status, 401);
  EXPECT_EQ(Http(hub.port(), "GET", "/metrics", {{"Authorization", "bearer s3cret"}}).status, 200);
  // The API itself keeps to X-API-Key.
  EXPECT_EQ(Http(hub.port(), "GET", "/api/v1/cameras", {{"Authorization", "Bearer s3cret"}}).status,
            401);

  // The scrape configuration is taken from the README and must pass `promtool check config` before
  // it is used.
  std::string snippet = ReadmeSnippet("prometheus.yml");
  ASSERT_THAT(snippet, HasSubstr("hub.local:8080"));
  ASSERT_THAT(snippet, HasSubstr("your-api-key"));
  TempDir dir;
  WriteFile(dir.File("documented.yml"), snippet);
  Process check({"promtool", "check", "config", dir.File("documented.yml")}, dir.path());
  EXPECT_EQ(check.Wait(30s), 0) << check.Stdout() << check.Stderr();

  // The lengths 14 and 12 are the character counts of "hub.local:8080" and "your-api-key". Each
  // placeholder is swapped for the live address and the real key.
  snippet.replace(snippet.find("hub.local:8080"), 14, "127.0.0.1:" + std::to_string(hub.port()));
  snippet.replace(snippet.find("your-api-key"), 12, "s3cret");
  // A 1-second global scrape interval makes Prometheus scrape soon after it starts.
  WriteFile(dir.File("prometheus.yml"), "global:\n  scrape_interval: 1s\n" + snippet);
  Process prometheus({"prometheus", "--config.file=" + dir.File("prometheus.yml"),
                      "--storage.tsdb.path=" + dir.File("data"),
                      "--web.listen-address=127.0.0.1:" + std::to_string(FreePort())},
                     dir.path());
  // The three probes above, then Prometheus' first scrape: answered 200.
  const std::string request = "/metrics HTTP/1.1\" from 127.0.0.1";
  // Waits for the fourth /metrics line in the hub's access log, because the three probes above
  // produced the first three.
  ASSERT_TRUE(hub.process().WaitForStdout(request, 30s, 4)) << prometheus.Stderr();
  const std::string log = hub.process().Stdout();
  size_t scrape = 0;
  // The first search starts at 0 and each later one starts just past the previous match, so after
  // four rounds `scrape` points at the fourth request.
  for (int i = 0; i < 4; ++i) scrape = log.find(request, i == 0 ? 0 : scrape + 1);
  // Only that one log line, up to its newline, is checked for the 200 status.
  EXPECT_THAT(log.substr(scrape, log.find('\n', scrape) - scrape), HasSubstr(" - 200 "));
}

}  // namespace
}  // namespace corvane::testing
