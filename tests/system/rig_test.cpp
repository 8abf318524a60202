// The whole rig on one machine: the hub, a broker and simulated camera nodes.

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
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics"));
  auto sim = StartSim({"--cameras", "3", "--status", "1s", "--heartbeat", "1s"});
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT announce: new camera registered as", 30s, 3));

  // Each camera shows up in the list with a fresh sample.
  HttpResponse list;
  for (int i = 0; i < 100; ++i) {
    list = Http(hub_.port(), "GET", "/api/v1/cameras");
    if (Count(list.body, "\"online\":true") == 3) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(Count(list.body, "\"online\":true"), 3) << list.body;
  for (const char* id : {"cam-01", "cam-02", "cam-03"}) EXPECT_THAT(list.body, HasSubstr(id));
  EXPECT_EQ(Sql(DB(), "SELECT COUNT(*) > 0 FROM status_logs WHERE recorded_at > datetime('now', '-60 seconds') "
                      "GROUP BY camera_id"),
            "1\n1\n1\n");

  // A start command reaches the node, whose next report says it records.
  auto start = Http(hub_.port(), "POST", "/api/v1/cameras/cam-02/start");
  EXPECT_EQ(start.status, 200) << start.body;
  bool recording = false;
  for (int i = 0; i < 100 && !recording; ++i) {
    recording = Http(hub_.port(), "GET", "/api/v1/cameras/cam-02").body.find(
                    "\"recording_state\":1") != std::string::npos;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(recording);
  EXPECT_EQ(Sql(DB(), "SELECT reason FROM recording_events WHERE camera_id='cam-02' ORDER BY id LIMIT 1"),
            "manual\n");
}

TEST_F(Rig, ReplayedSamplesAreDeduplicated) {
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT subscribed to 4 topics"));
  auto sim = StartSim({"--cameras", "1", "--status", "300ms", "--replay", "2"});
  ASSERT_TRUE(hub_.process().WaitForStderr("MQTT status deduplicated (camera_id=cam-01, recorded_at=", 30s, 2));
  EXPECT_THAT(hub_.process().Stderr(), HasSubstr(") - replay from offline buffer"));
  // Each timestamp is stored once.
  EXPECT_EQ(Sql(DB(), "SELECT COUNT(*) FROM (SELECT recorded_at FROM status_logs GROUP BY recorded_at "
                      "HAVING COUNT(*) > 1)"),
            "0\n");
}

}  // namespace
}  // namespace corvane::testing
