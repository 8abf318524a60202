// GET /metrics on the real executable, with a real broker: the page parses
// with Prometheus' promtool and its counters follow the traffic.

#include <ctime>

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
  std::time_t t = std::time(nullptr) - ago;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class MetricsPage : public ::testing::Test {
 protected:
  Broker broker_;
  Hub hub_{"port: {port}\ndb_path: hub.db\nmqtt:\n  broker: " + broker_.address() + "\n"};

  void Publish(const std::string& topic, const std::string& body) {
    Process pub({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker_.port()),
                 "-q", "1", "-t", topic, "-m", body},
                hub_.dir().path());
    ASSERT_EQ(pub.Wait(), 0) << pub.Stderr();
  }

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
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics"));
  auto before = Scrape();
  EXPECT_EQ(before["corvane_mqtt_connected"], 1);
  EXPECT_EQ(before["corvane_mqtt_reconnects_total"], 0);
  EXPECT_EQ(before[R"(corvane_cameras{state="online"})"], 0);
  EXPECT_EQ(before[R"(corvane_db_size_bytes{file="wal"})"] +
                    before[R"(corvane_db_size_bytes{file="main"})"] >
                0,
            true);

  // HTTP: two cameras under one pattern, a 404 from the API, the dashboard.
  auto reg = Http(hub_.port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
                  R"({"camera_id":"cam-1","friendly_name":"Front"})");
  ASSERT_EQ(reg.status, 201) << reg.body;
  EXPECT_EQ(Http(hub_.port(), "GET", "/api/v1/cameras/cam-1").status, 200);
  EXPECT_EQ(Http(hub_.port(), "GET", "/api/v1/cameras/no-such").status, 404);
  EXPECT_EQ(Http(hub_.port(), "GET", "/api/v1/no/such/route").status, 404);
  EXPECT_EQ(Http(hub_.port(), "GET", "/health").status, 200);

  // MQTT: a sample, its replay, one that does not decode, a heartbeat, a
  // command, which comes back to the hub unhandled.
  const std::string sample = R"({"camera_id":"cam-1","timestamp":")" + timeAgo(60) +
                             R"(","battery_pct":80,"online":true})";
  Publish("corvane/cameras/cam-1/status", sample);
  Publish("corvane/cameras/cam-1/status", sample);
  Publish("corvane/cameras/cam-1/status", "{not json");
  Publish("corvane/cameras/cam-1/heartbeat", R"({"camera_id":"cam-1","uptime_sec":5})");
  Publish("corvane/cameras/cam-1/command", R"({"command":"start"})");
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT: unhandled topic"));

  auto after = Scrape();
  const std::string cam = R"(route="/api/v1/cameras/{id}")";
  EXPECT_EQ(after[R"(corvane_http_requests_total{method="GET",)" + cam + R"(,status="200"})"], 1);
  EXPECT_EQ(after[R"(corvane_http_requests_total{method="GET",)" + cam + R"(,status="404"})"], 1);
  EXPECT_EQ(after[R"(corvane_http_request_duration_seconds_count{method="GET",)" + cam + "}"], 2);
  EXPECT_EQ(
      after[R"(corvane_http_requests_total{method="POST",route="/api/v1/cameras",status="201"})"],
      1);
  EXPECT_EQ(after[R"(corvane_http_requests_total{method="GET",route="/health",status="200"})"], 1);
  EXPECT_EQ(after[R"(corvane_http_requests_total{method="other",route="other",status="404"})"], 1);
  // The first scrape itself is counted by the second.
  EXPECT_EQ(after[R"(corvane_http_requests_total{method="GET",route="/metrics",status="200"})"], 1);
  for (const auto& [name, value] : after) {
    EXPECT_THAT(name, ::testing::Not(HasSubstr("cam-1"))) << "a raw path leaked into a label";
  }

  EXPECT_EQ(after[R"(corvane_mqtt_messages_total{kind="status",outcome="stored"})"], 1);
  EXPECT_EQ(after[R"(corvane_mqtt_messages_total{kind="status",outcome="duplicate"})"], 1);
  EXPECT_EQ(after[R"(corvane_mqtt_messages_total{kind="status",outcome="rejected"})"], 1);
  EXPECT_EQ(after[R"(corvane_mqtt_messages_total{kind="heartbeat",outcome="stored"})"], 1);
  EXPECT_EQ(after[R"(corvane_mqtt_messages_total{kind="other",outcome="rejected"})"], 1);
  EXPECT_EQ(after["corvane_db_write_duration_seconds_count"], 2);  // the sample and its replay
  EXPECT_EQ(after[R"(corvane_cameras{state="online"})"], 1);
  EXPECT_EQ(after[R"(corvane_cameras{state="offline"})"], 0);
}

TEST_F(MetricsPage, StreamClientsAndBrokerLossAreSeen) {
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics"));
  {
    Connection stream(hub_.port());
    ASSERT_TRUE(stream.Send("GET /api/v1/events/stream HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    ASSERT_TRUE(stream.ReadUntil("event: connected"));
    EXPECT_EQ(Scrape()["corvane_event_stream_clients"], 1);
  }
  EXPECT_TRUE(Eventually([&] { return Scrape()["corvane_event_stream_clients"] == 0; }));

  broker_.Stop();
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT connection lost"));
  EXPECT_EQ(Scrape()["corvane_mqtt_connected"], 0);
  broker_.Start();
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics", 30s, 2));
  EXPECT_TRUE(Eventually([&] { return Scrape()["corvane_mqtt_connected"] == 1; }));
  EXPECT_EQ(Scrape()["corvane_mqtt_reconnects_total"], 1);
}

TEST(MetricsPageKey, GuardedByTheApiKeyWhenOneIsSet) {
  Broker broker;
  Hub hub("port: {port}\ndb_path: hub.db\napi_key: s3cret\nmqtt:\n  broker: " + broker.address() +
          "\n");
  auto denied = Http(hub.port(), "GET", "/metrics");
  EXPECT_EQ(denied.status, 401);
  EXPECT_THAT(denied.body, HasSubstr(R"({"error":"unauthorized"})"));
  EXPECT_EQ(Http(hub.port(), "GET", "/metrics", {{"X-API-Key", "wrong"}}).status, 401);

  auto ok = Http(hub.port(), "GET", "/metrics", {{"X-API-Key", "s3cret"}});
  ASSERT_EQ(ok.status, 200);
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
  EXPECT_EQ(Http(hub.port(), "GET", "/metrics", {{"Authorization", "Bearer wrong"}}).status, 401);
  EXPECT_EQ(Http(hub.port(), "GET", "/metrics", {{"Authorization", "Basic czNjcmV0"}}).status, 401);
  EXPECT_EQ(Http(hub.port(), "GET", "/metrics", {{"Authorization", "bearer s3cret"}}).status, 200);
  // The API itself keeps to X-API-Key.
  EXPECT_EQ(Http(hub.port(), "GET", "/api/v1/cameras", {{"Authorization", "Bearer s3cret"}}).status,
            401);

  std::string snippet = ReadmeSnippet("prometheus.yml");
  ASSERT_THAT(snippet, HasSubstr("hub.local:8080"));
  ASSERT_THAT(snippet, HasSubstr("your-api-key"));
  TempDir dir;
  WriteFile(dir.File("documented.yml"), snippet);
  Process check({"promtool", "check", "config", dir.File("documented.yml")}, dir.path());
  EXPECT_EQ(check.Wait(30s), 0) << check.Stdout() << check.Stderr();

  snippet.replace(snippet.find("hub.local:8080"), 14, "127.0.0.1:" + std::to_string(hub.port()));
  snippet.replace(snippet.find("your-api-key"), 12, "s3cret");
  WriteFile(dir.File("prometheus.yml"), "global:\n  scrape_interval: 1s\n" + snippet);
  Process prometheus({"prometheus", "--config.file=" + dir.File("prometheus.yml"),
                      "--storage.tsdb.path=" + dir.File("data"),
                      "--web.listen-address=127.0.0.1:" + std::to_string(FreePort())},
                     dir.path());
  // The three probes above, then Prometheus' first scrape: answered 200.
  const std::string request = "/metrics HTTP/1.1\" from 127.0.0.1";
  ASSERT_TRUE(hub.process().WaitForStdout(request, 30s, 4)) << prometheus.Stderr();
  const std::string log = hub.process().Stdout();
  size_t scrape = 0;
  for (int i = 0; i < 4; ++i) scrape = log.find(request, i == 0 ? 0 : scrape + 1);
  EXPECT_THAT(log.substr(scrape, log.find('\n', scrape) - scrape), HasSubstr(" - 200 "));
}

}  // namespace
}  // namespace corvane::testing
