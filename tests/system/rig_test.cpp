// The whole rig on one machine: the hub, a broker and simulated camera nodes.

#include <signal.h>

#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/support.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

class Rig : public ::testing::Test {
 protected:
  Broker broker_;
  Hub hub_{"port: {port}\ndb_path: hub.db\nmqtt:\n  broker: " + broker_.address() + "\n"};

  std::unique_ptr<Process> StartSim(std::vector<std::string> args) {
    args.insert(args.begin(), {CORVANE_SIM_PATH, "--broker", broker_.address()});
    return std::make_unique<Process>(args, hub_.dir().path());
  }
  std::string DB() const { return hub_.dir().File("hub.db"); }
};

TEST_F(Rig, SimulatedCamerasRegisterReportAndObeyCommands) {
  ASSERT_TRUE(broker_.WaitHubSubscribed()) << broker_.Log();
  auto sim = StartSim({"--cameras", "3", "--status", "1s", "--heartbeat", "1s"});
  ASSERT_TRUE(Eventually([&] { return Sql(DB(), "SELECT COUNT(*) FROM cameras") == "3\n"; }, 30s))
      << hub_.process().Stderr();

  // Each camera shows up in the list with a fresh sample.
  HttpResponse list;
  Eventually([&] {
    list = Http(hub_.port(), "GET", "/api/v1/cameras");
    return Count(list.body, "\"online\":true") == 3;
  });
  EXPECT_EQ(Count(list.body, "\"online\":true"), 3) << list.body;
  for (const char* id : {"cam-01", "cam-02", "cam-03"}) EXPECT_THAT(list.body, HasSubstr(id));
  EXPECT_EQ(
      Sql(DB(),
          "SELECT COUNT(*) > 0 FROM status_logs WHERE recorded_at > datetime('now', '-60 seconds') "
          "GROUP BY camera_id"),
      "1\n1\n1\n");

  // A start command reaches the node, whose next report says it records.
  auto start = Http(hub_.port(), "POST", "/api/v1/cameras/cam-02/start");
  EXPECT_EQ(start.status, 200) << start.body;
  EXPECT_TRUE(Eventually([&] {
    return Http(hub_.port(), "GET", "/api/v1/cameras/cam-02").body.find("\"recording_state\":1") !=
           std::string::npos;
  }));
  EXPECT_EQ(
      Sql(DB(), "SELECT reason FROM recording_events WHERE camera_id='cam-02' ORDER BY id LIMIT 1"),
      "manual\n");
}

TEST_F(Rig, ReplayedSamplesAreDeduplicatedAndEveryFreshOneIsStored) {
  ASSERT_TRUE(broker_.WaitHubSubscribed()) << broker_.Log();
  // Everything the node sends, as the broker hands it on, replays included.
  const std::string topic = "corvane/cameras/cam-01/status";
  const std::string port = std::to_string(broker_.port());
  Process sent(
      {"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", port, "-q", "1", "-v", "-t", topic},
      hub_.dir().path());
  ASSERT_TRUE(broker_.WaitSubscribed(topic)) << sent.Stderr();

  auto sim = StartSim({"--cameras", "1", "--status", "300ms", "--replay", "2"});
  ASSERT_TRUE(Eventually(
      [&] {
        return MetricValue(hub_.port(),
                           R"(corvane_mqtt_messages_total{kind="status",outcome="duplicate"})") >=
               2;
      },
      30s))
      << hub_.process().Stderr();
  // A few fresh reports after the replay, then the node stops; the broker
  // has acknowledged all it sent.
  ASSERT_TRUE(Eventually([&] { return Count(sent.Stdout(), topic + " ") >= 7; })) << sent.Stdout();
  sim->Signal(SIGTERM);
  ASSERT_EQ(sim->Wait(15s), 0) << sim->Stderr();

  // A last report published after all of the node's: once both the
  // subscriber and the database have it, they have everything before it.
  Process marker({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-q", "1", "-t", topic,
                  "-m", R"({"camera_id":"cam-01","mode":"rig-marker"})"},
                 hub_.dir().path());
  ASSERT_EQ(marker.Wait(15s), 0) << marker.Stderr();
  ASSERT_TRUE(Eventually([&] {
    return Count(sent.Stdout(), "rig-marker") == 1 &&
           Sql(DB(), "SELECT COUNT(*) FROM status_logs WHERE mode = 'rig-marker'") == "1\n";
  })) << hub_.process().Stderr();

  // The node's reports by their timestamps: each replayed one came twice.
  static const std::regex kTimestamp(R"re("timestamp":"([^"]+)")re");
  std::vector<std::string> times;
  const std::string out = sent.Stdout();
  for (std::sregex_iterator it(out.begin(), out.end(), kTimestamp), end; it != end; ++it) {
    times.push_back((*it)[1]);
  }
  const std::set<std::string> distinct(times.begin(), times.end());
  ASSERT_EQ(times.size(), distinct.size() + 2) << out;

  // Every distinct report is stored, once; each replay is logged as one.
  EXPECT_EQ(
      Sql(DB(),
          "SELECT COUNT(*) FROM status_logs WHERE camera_id = 'cam-01' AND mode <> 'rig-marker'"),
      std::to_string(distinct.size()) + "\n");
  const std::string dedup = "MQTT status deduplicated (camera_id=cam-01, recorded_at=";
  EXPECT_THAT(hub_.process().Stderr(), HasSubstr(") - replay from offline buffer"));
  EXPECT_EQ(Count(hub_.process().Stderr(), dedup), 2);
}

}  // namespace
}  // namespace corvane::testing
