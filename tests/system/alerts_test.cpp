// Alerts through the whole hub: the executable, a broker, reports sent as a
// camera node sends them (mosquitto_pub) and simulated nodes.

#include <signal.h>

#include <boost/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/support.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
namespace bj = boost::json;

// Each test gets its own broker and a hub wired to it; the hub registers cameras it has not seen,
// raises a command alert when a command is not confirmed within 2 s, raises broker_down after 1 s
// without the broker, and publishes alert changes over MQTT.
class Alerts : public ::testing::Test {
 protected:
  // Declared before hub_ so it is built first, since hub_'s config needs its address; members end
  // in reverse, so the hub stops before the broker.
  Broker broker_;
  Hub hub_{"port: {port}\ndb_path: hub.db\nmqtt:\n  broker: " + broker_.address() +
           "\n  register_unknown_cameras: true\ncommands:\n  confirm_within: 2s\n"
           "alerts:\n  broker_down_after: 1s\n  mqtt: true\n"};

  // Publishes as a node does and waits until the broker has it.
  void Publish(const std::string& topic, const std::string& body, bool retain = false) {
    // QoS 1 and a zero exit status mean the broker took the message before the helper returns.
    std::vector<std::string> args = {
        "mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker_.port()), "-q", "1", "-t",
        topic,           "-m", body};
    if (retain) args.push_back("-r");
    Process pub(args, hub_.dir().path());
    // A fatal assertion here returns only from this helper; the calling test goes on with its next
    // step.
    ASSERT_EQ(pub.Wait(), 0) << pub.Stderr();
  }
  void Status(const std::string& camera, int battery, int video = 3600) {
    // Each report gets a later timestamp than the one before, across all cameras of the test: seq_
    // 75 gives minute 01, second 15.
    ++seq_;
    Publish("corvane/cameras/" + camera + "/status",
            fmt::format(R"({{"camera_id":"{}","timestamp":"2026-12-17T10:{:02}:{:02}Z",)"
                        R"("battery_pct":{},"video_remaining_sec":{},"recording":false}})",
                        camera, seq_ / 60, seq_ % 60, battery, video));
  }

  // The retained message on `topic`, "" when none comes.
  std::string Retained(const std::string& topic) {
    // -C 1 ends after one message and -W 5 after five seconds without one; a retained message
    // arrives right after subscribing, and Wait's ten seconds cover the limit.
    Process sub({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker_.port()), "-t",
                 topic, "-C", "1", "-W", "5"},
                hub_.dir().path());
    sub.Wait(10s);
    std::string out = sub.Stdout();
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  bj::array List(const std::string& query = "") {
    auto r = Http(hub_.port(), "GET", "/api/v1/alerts" + query);
    // EXPECT rather than ASSERT, so a failed request still hands the caller an empty array.
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return {};
    return bj::parse(r.body).as_array();
  }
  // The active alerts as "kind camera severity", newest first.
  std::vector<std::string> Active() {
    std::vector<std::string> out;
    for (const auto& v : List("?active=true")) {
      const auto& a = v.as_object();
      // A null camera_id, as broker_down has, shows as "-", giving "broker_down - critical".
      out.push_back(
          fmt::format("{} {} {}", a.at("kind").as_string().c_str(),
                      a.at("camera_id").is_null() ? "-" : a.at("camera_id").as_string().c_str(),
                      a.at("severity").as_string().c_str()));
    }
    return out;
  }
  bool WaitActive(const std::vector<std::string>& want) {
    // Polls for up to 20 s; the list must match exactly, in the API's newest-first order.
    return Eventually([&] { return Active() == want; }, 20s);
  }

  // The active alerts as the API lists them, oldest first: the summary's order.
  std::string ActiveOldestFirst() {
    auto list = List("?active=true");
    // The summary is compared as text, so it must be the same compact serialization of the same
    // objects, oldest first.
    bj::array reversed(list.rbegin(), list.rend());
    return bj::serialize(reversed);
  }

  int seq_ = 0;
};

TEST_F(Alerts, BatteryWalkRaisesOnceAckIsKeptAndTheMqttSummaryMatchesTheAPI) {
  // Reports are not retained, so any published before the hub subscribes would be lost.
  ASSERT_TRUE(broker_.WaitHubSubscribed()) << broker_.Log();
  // Started and confirmed subscribed before the first report, so no change message is missed.
  Process changes({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker_.port()), "-t",
                   "corvane/hub/alerts", "-q", "1"},
                  hub_.dir().path());
  ASSERT_TRUE(broker_.WaitSubscribed("corvane/hub/alerts"));
  EXPECT_TRUE(Eventually([&] { return Retained("corvane/hub/alerts/active") == "[]"; }));

  // The walk raises one warning and keeps it: the dips to 14 and 15 and the rise to 19 neither
  // raise a second alert nor clear the first.
  for (int b : {40, 15, 14, 16, 19, 15, 17}) Status("cam-b", b);
  ASSERT_TRUE(WaitActive({"battery_low cam-b warning"})) << hub_.process().Stderr();
  EXPECT_EQ(
      MetricValue(hub_.port(), R"(corvane_alerts_active{kind="battery_low",severity="warning"})"),
      1);
  // Newest first, so index 0 is the alert just raised; its message keeps the charge that raised
  // it.
  auto first = List("?camera=cam-b").at(0).as_object();
  const int64_t id = first.at("id").as_int64();
  EXPECT_EQ(first.at("message").as_string(), "cam-b: battery low at 15%");
  EXPECT_TRUE(first.at("acked_at").is_null());
  EXPECT_TRUE(Eventually([&] {
    return Retained("corvane/hub/alerts/active") == ActiveOldestFirst();
  })) << Retained("corvane/hub/alerts/active");

  // Acknowledged once, by the client's address; again changes nothing.
  const std::string ack = fmt::format("/api/v1/alerts/{}/ack", id);
  // No API key is sent; acked_by records the client's address.
  auto acked = Http(hub_.port(), "POST", ack);
  ASSERT_EQ(acked.status, 200) << acked.body;
  auto a = bj::parse(acked.body).as_object();
  EXPECT_EQ(a.at("acked_by").as_string(), "127.0.0.1");
  EXPECT_TRUE(a.at("acked_at").is_string());
  // A second ack returns the same body, so acked_at and acked_by stay as first set.
  auto again = Http(hub_.port(), "POST", ack);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, acked.body);
  EXPECT_EQ(Http(hub_.port(), "POST", "/api/v1/alerts/999/ack").status, 404);
  EXPECT_EQ(Http(hub_.port(), "POST", "/api/v1/alerts/x/ack").status, 404);
  // The ack changes the alert, so the summary must be published again to match.
  EXPECT_TRUE(Eventually([&] {
    return Retained("corvane/hub/alerts/active") == ActiveOldestFirst();
  })) << Retained("corvane/hub/alerts/active");

  // Critical in place, then cleared once.
  Status("cam-b", 4);
  // A charge of 4 turns the same alert critical rather than raising another, as the single row
  // below confirms.
  ASSERT_TRUE(WaitActive({"battery_low cam-b critical"}));
  for (int b : {19, 20, 30}) Status("cam-b", b);
  ASSERT_TRUE(WaitActive({}));
  // One row from raise to clear: warning, critical step and clear all update alert `id`, and the
  // acknowledgement outlives the clear.
  auto all = List("?camera=cam-b");
  ASSERT_EQ(all.size(), 1u) << bj::serialize(all);
  EXPECT_EQ(all.at(0).at("id").as_int64(), id);
  EXPECT_TRUE(all.at(0).at("cleared_at").is_string());
  EXPECT_EQ(all.at(0).at("acked_by").as_string(), "127.0.0.1");
  EXPECT_TRUE(Eventually([&] { return Retained("corvane/hub/alerts/active") == "[]"; }));

  // Each change went out on the changes topic: raised, acked, raised
  // (critical), cleared.
  EXPECT_TRUE(Eventually([&] { return Count(changes.Stdout(), "\"kind\":\"battery_low\"") == 4; }))
      << changes.Stdout();
  EXPECT_THAT(changes.Stdout(), HasSubstr(R"({"version":1,"event":"cleared","alert":{"id":)"));
  EXPECT_THAT(changes.Stdout(), HasSubstr(R"("camera":{"camera_id":"cam-b",)"));
  // A lower bound only; the exact number of MQTT publications is not pinned here.
  EXPECT_GE(
      MetricValue(hub_.port(), R"(corvane_notifications_total{channel="mqtt",outcome="sent"})")
          .value_or(0),
      8);
}

TEST_F(Alerts, VideoRemainingRaisesOnceTurnsCriticalAndClearsPastItsMargin) {
  ASSERT_TRUE(broker_.WaitHubSubscribed()) << broker_.Log();
  // The walk raises a single warning that 310 and 400 do not clear.
  for (int v : {900, 300, 290, 310, 400}) Status("cam-v", 80, v);
  ASSERT_TRUE(WaitActive({"video_low cam-v warning"})) << hub_.process().Stderr();
  Status("cam-v", 80, 60);
  ASSERT_TRUE(WaitActive({"video_low cam-v critical"}));
  // 420 clears where 419 did not, so with the 120 s margin the threshold is 300 s: 300 + 120 =
  // 420.
  Status("cam-v", 80, 419);  // not yet 120 s above the threshold
  Status("cam-c", 4);        // handled after cam-v's report
  // cam-c's alert is newest and lists first; cam-v still critical beside it shows 419 did not
  // clear.
  ASSERT_TRUE(WaitActive({"battery_low cam-c critical", "video_low cam-v critical"}));
  Status("cam-v", 80, 420);
  ASSERT_TRUE(WaitActive({"battery_low cam-c critical"}));
  EXPECT_EQ(Sql(hub_.dir().File("hub.db"),
                "SELECT severity, cleared_at IS NOT NULL FROM alerts WHERE kind = 'video_low'"),
            "critical|1\n");
}

// The watchdog's fixed 120 s without a heartbeat, so this test waits two
// minutes.
TEST_F(Alerts, ACameraThatFallsSilentIsOfflineUntilItsNextHeartbeat) {
  ASSERT_TRUE(broker_.WaitHubSubscribed()) << broker_.Log();
  Status("cam-s", 80);  // registers it
  // The heartbeat the watchdog measures silence from.
  Publish("corvane/cameras/cam-s/heartbeat", R"({"camera_id":"cam-s","uptime_sec":1})");
  // 180 s leaves a margin over the 120 s of silence.
  ASSERT_TRUE(Eventually(
      [&] { return Active() == std::vector<std::string>{"camera_offline cam-s warning"}; }, 180s))
      << hub_.process().Stderr();
  EXPECT_THAT(std::string(List().at(0).at("message").as_string()),
              HasSubstr("cam-s is offline: no heartbeat since "));
  Publish("corvane/cameras/cam-s/heartbeat", R"({"camera_id":"cam-s","uptime_sec":200})");
  ASSERT_TRUE(WaitActive({}));
  // One row in all: the alert was raised once and cleared, not replaced.
  EXPECT_EQ(
      Sql(hub_.dir().File("hub.db"), "SELECT kind, camera_id, cleared_at IS NOT NULL FROM alerts"),
      "camera_offline|cam-s|1\n");
}

// The free space of the database's volume, measured at start: below the
// minimum raises disk_low; a restart with a minimum the volume meets clears it.
TEST(AlertDisk, LowFreeSpaceIsRaisedAtStartAndClearedWhenTheMinimumIsMet) {
  // Outside the fixture because the hub's config is rewritten between two starts.
  Broker broker;
  const std::string base = "port: 0\ndb_path: hub.db\nmqtt:\n  broker: " + broker.address() +
                           "\nalerts:\n  min_free_mb: ";
  // 1000000000 MB, a petabyte, more than a test volume has free.
  Hub hub(base + "1000000000\n");  // a petabyte
  auto active = [&] { return Http(hub.port(), "GET", "/api/v1/alerts?active=true").body; };
  ASSERT_TRUE(
      Eventually([&] { return active().find(R"("kind":"disk_low")") != std::string::npos; }, 20s))
      << hub.process().Stderr();
  // A graceful stop on SIGTERM exits 0; Start then reads the rewritten config.yaml.
  hub.process().Signal(SIGTERM);
  ASSERT_EQ(hub.process().Wait(), 0);
  WriteFile(hub.dir().File("config.yaml"), base + "1\n");
  hub.Start();
  // The API body ends with a newline after the empty array.
  ASSERT_TRUE(Eventually([&] { return active() == "[]\n"; }, 20s)) << hub.process().Stderr();
  // The clear updates the row the first run raised rather than adding one.
  EXPECT_EQ(Sql(hub.dir().File("hub.db"), "SELECT kind, cleared_at IS NOT NULL FROM alerts"),
            "disk_low|1\n");
}

TEST_F(Alerts, QueryValuesAreChecked) {
  // Each gets 400: a non-boolean active, a limit outside 1 to 1000, a negative before and an empty
  // camera.
  for (const char* bad : {"?active=yes", "?limit=0", "?limit=1001", "?before=-1", "?camera="}) {
    auto r = Http(hub_.port(), "GET", std::string("/api/v1/alerts") + bad);
    EXPECT_EQ(r.status, 400) << bad << " " << r.body;
  }
  // The accepted edges: limit 1000 and active=false pass, and an unknown camera gives an empty
  // list.
  EXPECT_EQ(Http(hub_.port(), "GET", "/api/v1/alerts?camera=cam-z&limit=1000&active=false").body,
            "[]\n");
}

TEST_F(Alerts, BrokerDownIsRaisedAfterItsDelayAndAnActiveAlertSurvivesARestart) {
  ASSERT_TRUE(broker_.WaitHubSubscribed()) << broker_.Log();
  // A charge of 10 is low but not critical: a warning.
  Status("cam-b", 10);
  ASSERT_TRUE(WaitActive({"battery_low cam-b warning"}));

  broker_.Stop();
  // broker_down has no camera and, being newest, lists first.
  ASSERT_TRUE(WaitActive({"broker_down - critical", "battery_low cam-b warning"}))
      << hub_.process().Stderr();
  broker_.Start();
  ASSERT_TRUE(WaitActive({"battery_low cam-b warning"})) << hub_.process().Stderr();
  // The summary published again once the broker is back (it kept nothing).
  EXPECT_TRUE(Eventually([&] {
    return Retained("corvane/hub/alerts/active") == ActiveOldestFirst();
  })) << Retained("corvane/hub/alerts/active");

  // Restarting the hub checks that cam-b's alert lives on in the database.
  hub_.process().Signal(SIGTERM);
  ASSERT_EQ(hub_.process().Wait(), 0);
  hub_.Start();
  ASSERT_TRUE(WaitForBrokerLink(hub_.port(), true)) << hub_.process().Stderr();
  // A low report after the restart must not raise a second cam-b alert.
  Status("cam-b", 9);  // still low
  // Reports are handled in order: once cam-c's alert is up, cam-b's report
  // was handled before it.
  Status("cam-c", 5);
  ASSERT_TRUE(WaitActive({"battery_low cam-c critical", "battery_low cam-b warning"}))
      << hub_.process().Stderr();
  // cleared_at IS NULL is 1 for active rows: cam-b's first alert is still the active one,
  // broker_down is cleared and cam-c's alert follows.
  EXPECT_EQ(Sql(hub_.dir().File("hub.db"),
                "SELECT kind, camera_id, cleared_at IS NULL FROM alerts ORDER BY id"),
            "battery_low|cam-b|1\nbroker_down|NULL|0\nbattery_low|cam-c|1\n");
  EXPECT_THAT(hub_.process().Stderr(), ::testing::Not(HasSubstr("cam-b: battery")));
}

TEST_F(Alerts, AnUnconfirmedCommandClearsWhenTheNextOneIsConfirmed) {
  ASSERT_TRUE(broker_.WaitHubSubscribed()) << broker_.Log();
  // One simulated camera, cam-01, reporting every second and ignoring commands, so the start below
  // is never confirmed.
  Process sim({CORVANE_SIM_PATH, "--broker", broker_.address(), "--cameras", "1", "--status", "1s",
               "--heartbeat", "1s", "--ignore-commands", "1"},
              hub_.dir().path());
  ASSERT_TRUE(Eventually([&] {
    return Http(hub_.port(), "GET", "/api/v1/cameras/cam-01").status == 200;
  })) << hub_.process().Stderr();
  // The simulated camera's charge is random: only the command's alert counts.
  auto commandAlerts = [&] {
    std::vector<std::string> out;
    for (const auto& s : Active()) {
      if (s.starts_with("command_unconfirmed")) out.push_back(s);
    }
    return out;
  };
  // With confirm_within at 2 s, the unconfirmed start raises a warning for cam-01.
  ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/cameras/cam-01/start").status, 200);
  ASSERT_TRUE(Eventually(
      [&] {
        return commandAlerts() == std::vector<std::string>{"command_unconfirmed cam-01 warning"};
      },
      20s))
      << hub_.process().Stderr();
  bool worded = false;
  for (const auto& v : List("?camera=cam-01&active=true")) {
    if (v.at("kind").as_string() != "command_unconfirmed") continue;
    EXPECT_THAT(std::string(v.at("message").as_string()),
                HasSubstr("the start command was not confirmed"));
    worded = true;
  }
  EXPECT_TRUE(worded);
  // The camera ignores the stop too, but its reports show it not recording.
  ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/cameras/cam-01/stop").status, 200);
  EXPECT_TRUE(Eventually([&] { return commandAlerts().empty(); }, 20s)) << hub_.process().Stderr();
  EXPECT_TRUE(List("?camera=cam-02").empty());
}

// README's webhook receiver on a loopback port, as a site would run it: the
// hub's signed bodies for a raise, its critical step and the clear reach it
// in order, each with the camera's status.
TEST(AlertWebhooks, TheReadmeReceiverGetsSignedRaisedAndClearedBodies) {
  std::string script = ReadmeSnippet("A receiver that checks the signature");
  // The snippet listens on all interfaces at port 9000; it is moved to loopback on a free port,
  // and the assertion stops the test if the README writes it otherwise.
  const std::string listen = "((\"\", 9000)";
  ASSERT_NE(std::string::npos, script.find(listen)) << script;
  TempDir dir;
  const int port = FreePort();
  script.replace(script.find(listen), listen.size(),
                 "((\"127.0.0.1\", " + std::to_string(port) + ")");
  WriteFile(dir.File("receiver.py"), script);
  Process receiver({"python3", dir.File("receiver.py")}, dir.path());
  ASSERT_TRUE(WaitForPort(port, 10s)) << receiver.Stderr();

  Broker broker;
  // Only battery_low alerts go to this webhook, each body signed with this secret.
  Hub hub("port: {port}\ndb_path: hub.db\nmqtt:\n  broker: " + broker.address() +
          "\n  register_unknown_cameras: true\nalerts:\n  webhooks:\n"
          "    - url: http://127.0.0.1:" +
          std::to_string(port) +
          "/hook\n"
          "      secret: a-long-random-string\n      kinds: [battery_low]\n");
  ASSERT_TRUE(broker.WaitHubSubscribed()) << broker.Log();
  int seq = 0;
  // 40 raises nothing, 10 a warning, 4 makes it critical and 30 clears it: three webhook bodies.
  for (int battery : {40, 10, 4, 30}) {
    ++seq;
    Process pub({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-q", "1",
                 "-t", "corvane/cameras/cam-w/status", "-m",
                 fmt::format(R"({{"camera_id":"cam-w","timestamp":"2026-12-17T10:00:{:02}Z",)"
                             R"("battery_pct":{},"video_remaining_sec":3600,"recording":false}})",
                             seq, battery)},
                hub.dir().path());
    ASSERT_EQ(pub.Wait(), 0) << pub.Stderr();
  }

  // The metric reaching 3 means all three were delivered before the receiver's output is read.
  ASSERT_TRUE(Eventually(
      [&] {
        return MetricValue(hub.port(),
                           R"(corvane_notifications_total{channel="webhook",outcome="sent"})") == 3;
      },
      20s))
      << hub.process().Stderr() << receiver.Stderr();
  std::vector<std::string> seen;
  std::istringstream lines(receiver.Stdout());
  for (std::string line; std::getline(lines, line);) {
    auto body = bj::parse(line).as_object();
    EXPECT_EQ(body.at("version").as_int64(), 1);
    EXPECT_EQ(body.at("camera").as_object().at("camera_id").as_string(), "cam-w");
    const auto& alert = body.at("alert").as_object();
    seen.push_back(fmt::format("{} {} {}", body.at("event").as_string().c_str(),
                               alert.at("kind").as_string().c_str(),
                               alert.at("severity").as_string().c_str()));
  }
  // The clear carries the severity the alert last had, critical.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"raised battery_low warning", "raised battery_low critical",
                                      "cleared battery_low critical"}));
}

}  // namespace
}  // namespace corvane::testing
