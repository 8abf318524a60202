// Takes on the whole rig: the hub, a broker and simulated camera nodes, some
// of which ignore commands or stop recording by themselves.

#include <signal.h>

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/support.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
namespace bj = boost::json;

// Header list for every POST that carries a JSON body; bodiless POSTs and GETs pass no headers.
const std::vector<std::pair<std::string, std::string>> kJSON = {
    {"Content-Type", "application/json"}};

// Each test gets its own broker and hub; the hub's database file lives in the hub's directory,
// which is also the working directory of every node started here.
class Takes : public ::testing::Test {
 protected:
  // Declared before hub_ so that it is constructed first: the hub's configuration string reads
  // broker_.address() during construction.
  Broker broker_;
  // Commands settle within 2 s; battery and card are not checked (the
  // simulated cameras' charge is random).
  Hub hub_{"port: {port}\ndb_path: hub.db\nmqtt:\n  broker: " + broker_.address() +
           "\ncommands:\n  confirm_within: 2s\n"
           "readiness:\n  min_battery_pct: 0\n  min_video_sec: 0\n"};

  // Nodes whose periodic reports are far apart: only a report that answers
  // a command can confirm it in time.
  std::unique_ptr<Process> StartSim(int cameras, std::vector<std::string> more = {}) {
    // Heartbeats every second keep the nodes online, while status reports 30 s apart cannot fall
    // inside the 2 s confirmation window by chance.
    std::vector<std::string> args = {
        CORVANE_SIM_PATH, "--broker", broker_.address(), "--cameras", std::to_string(cameras),
        "--status",       "30s",      "--heartbeat",     "1s"};
    // Extra flags go after the defaults, e.g. {"--ignore-commands", "2"} or {"--stop-after",
    // "1s"}.
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<Process>(args, hub_.dir().path());
  }

  // Waits until the rig's `cameras` cameras are registered and ready.
  bool WaitReady(int cameras) {
    // Gives up after 30 s and returns false, so callers wrap it in ASSERT_TRUE.
    return Eventually(
        [&] {
          auto r = Http(hub_.port(), "GET", "/api/v1/readiness");
          // Both conditions are needed: the body must name camera_id exactly `cameras` times, so
          // an overall ready answer before every node has registered does not pass.
          return r.body.starts_with(R"({"ready":true)") && Count(r.body, "camera_id") == cameras;
        },
        30s);
  }

  // An empty object on any status other than 200 lets Eventually loops call it repeatedly without
  // throwing; callers check contains() before at().
  bj::object Take(int64_t id) {
    auto r = Http(hub_.port(), "GET", "/api/v1/takes/" + std::to_string(id));
    if (r.status != 200) return {};
    return bj::parse(r.body).as_object();
  }

  // Each camera's start (or stop) command state in the take: "cam-01 sent".
  static std::vector<std::string> Commands(const bj::object& take, const char* which) {
    std::vector<std::string> out;
    // An empty take gives an empty list, which never equals an expected list, so the surrounding
    // Eventually keeps polling.
    if (!take.contains("cameras")) return out;
    for (const auto& c : take.at("cameras").as_array()) {
      const auto& cam = c.as_object();
      const auto& cmd = cam.at(which);
      // A command not yet issued is JSON null and shows as "null", e.g. "cam-03 null" for a stop
      // before the take is stopped.
      out.push_back(std::string(cam.at("camera_id").as_string()) + " " +
                    (cmd.is_null() ? "null" : std::string(cmd.at("state").as_string())));
    }
    return out;
  }

  // Starts a take of every camera and returns its id.
  int64_t StartTake(const std::string& body) {
    auto r = Http(hub_.port(), "POST", "/api/v1/takes", kJSON, body);
    EXPECT_EQ(r.status, 201) << r.body;
    // On failure it returns 0, which the callers' ASSERT_GT(id, 0) turns into a stop of the test.
    if (r.status != 201) return 0;
    auto take = bj::parse(r.body).as_object();
    EXPECT_EQ(take.at("state").as_string(), "running");
    // The answer waits for the broker, not for the cameras.
    for (const auto& s : Commands(take, "start")) EXPECT_THAT(s, HasSubstr(" sent")) << r.body;
    return take.at("id").as_int64();
  }
};

TEST_F(Takes, CamerasThatIgnoreTheStartAreUnconfirmedAndTheRestConfirmed) {
  ASSERT_TRUE(broker_.WaitHubSubscribed()) << broker_.Log();
  // A registered camera never heard from is not ready: the take is refused.
  ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/cameras", kJSON,
                 R"({"camera_id":"cam-x","friendly_name":"Spare"})")
                .status,
            201);
  // Four simulated cameras plus the hand-registered cam-x make the five rows awaited next; from
  // the settled states below, the ignoring two are cam-01 and cam-02.
  auto sim = StartSim(4, {"--ignore-commands", "2"});
  ASSERT_TRUE(Eventually(
      [&] { return Sql(hub_.dir().File("hub.db"), "SELECT COUNT(*) FROM cameras") == "5\n"; }, 30s))
      << hub_.process().Stderr();
  // An empty body means every camera, cam-x included, so the take is refused with the readiness
  // report.
  auto refused = Http(hub_.port(), "POST", "/api/v1/takes", kJSON, "{}");
  EXPECT_EQ(refused.status, 409);
  EXPECT_THAT(refused.body, HasSubstr(R"({"error":"cameras not ready","code":409,"readiness":)"));
  EXPECT_THAT(refused.body,
              HasSubstr(R"({"camera_id":"cam-x","ready":false,"problems":[{"check":"online",)"
                        R"("text":"no heartbeat since the hub started"})"));

  const std::string cams = R"(["cam-01","cam-02","cam-03","cam-04"])";
  // Readiness is asked only for the four simulated cameras, since cam-x stays not ready for the
  // whole test.
  ASSERT_TRUE(Eventually(
      [&] {
        auto r = Http(hub_.port(), "GET", "/api/v1/readiness?cameras=cam-01,cam-02,cam-03,cam-04");
        return r.body.starts_with(R"({"ready":true)");
      },
      30s));
  const int64_t id = StartTake(R"({"name":"Scene 1","cameras":)" + cams + "}");
  ASSERT_GT(id, 0);
  // Even with force, a second take is refused while one runs, and the answer names the running
  // take's id.
  auto second = Http(hub_.port(), "POST", "/api/v1/takes", kJSON, R"({"force":true})");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body,
            R"({"error":"a take is running","code":409,"take_id":)" + std::to_string(id) + "}\n");

  // Cameras appear in id order; the two that ignore the start have no report within confirm_within
  // and become unconfirmed, the others confirm with their answering report.
  const std::vector<std::string> settled = {"cam-01 unconfirmed", "cam-02 unconfirmed",
                                            "cam-03 confirmed", "cam-04 confirmed"};
  bj::object take;
  ASSERT_TRUE(Eventually([&] {
    take = Take(id);
    return Commands(take, "start") == settled;
  })) << bj::serialize(take);
  EXPECT_EQ(take.at("name").as_string(), "Scene 1");
  for (const auto& c : take.at("cameras").as_array()) {
    const auto& start = c.at("start").as_object();
    const bool confirmed = start.at("state").as_string() == "confirmed";
    // latency_ms is an integer and confirmed_at a string exactly when the start was confirmed.
    EXPECT_EQ(start.at("latency_ms").is_int64(), confirmed) << bj::serialize(c);
    EXPECT_EQ(start.at("confirmed_at").is_string(), confirmed) << bj::serialize(c);
  }
  // Two unconfirmed starts, and one confirmation-time sample for each of the two confirmed ones.
  EXPECT_EQ(MetricValue(hub_.port(), "corvane_commands_unconfirmed_total"), 2);
  EXPECT_EQ(MetricValue(hub_.port(), "corvane_command_confirmation_seconds_count"), 2);
  // The hub's camera entries carry each camera's last command.
  auto hub = Http(hub_.port(), "GET", "/api/v1/hub");
  EXPECT_THAT(hub.body, HasSubstr(R"("command":{"word":"start","state":"unconfirmed",)"));
  EXPECT_THAT(hub.body, HasSubstr(R"("command":{"word":"start","state":"confirmed",)"));
  // cam-x was never sent anything, so its last command is null.
  EXPECT_THAT(hub.body, HasSubstr(R"("camera_id":"cam-x","last_heartbeat":null,"state":"unknown",)"
                                  R"("command":null})"));

  auto stop = Http(hub_.port(), "POST", "/api/v1/takes/" + std::to_string(id) + "/stop");
  ASSERT_EQ(stop.status, 200) << stop.body;
  // The stop answer comes at once in the stopping state; stopped is reached later and polled for
  // below.
  EXPECT_THAT(stop.body, HasSubstr(R"("state":"stopping")"));
  ASSERT_TRUE(Eventually([&] {
    take = Take(id);
    return take.contains("state") && take.at("state").as_string() == "stopped";
  })) << bj::serialize(take);
  auto stops = Commands(take, "stop");
  // Only the cameras that obey are checked; the ignoring ones' stop state is not asserted.
  EXPECT_EQ(stops[2], "cam-03 confirmed");
  EXPECT_EQ(stops[3], "cam-04 confirmed");
  // Stopping a take that has already stopped is refused.
  EXPECT_EQ(Http(hub_.port(), "POST", "/api/v1/takes/" + std::to_string(id) + "/stop").status, 409);

  auto csv = Http(hub_.port(), "GET", "/api/v1/takes/" + std::to_string(id) + ".csv");
  EXPECT_EQ(csv.status, 200);
  EXPECT_THAT(
      csv.body,
      ::testing::StartsWith(
          "camera_id,start_state,start_latency_ms,stop_state,recorded_sec,coverage,gaps,"
          "battery_start,battery_end,video_start_sec,video_end_sec\r\ncam-01,unconfirmed,,"));
  // One header row and one row per camera of the take, each ended by CRLF: 1 + 4 = 5.
  EXPECT_EQ(Count(csv.body, "\r\n"), 5);
  auto list = Http(hub_.port(), "GET", "/api/v1/takes?limit=1");
  // The only take of this test must lead the list.
  EXPECT_THAT(list.body, ::testing::StartsWith("[{\"id\":" + std::to_string(id) + ","));

  // A camera removed and registered again under its id has no last command.
  ASSERT_EQ(Http(hub_.port(), "DELETE", "/api/v1/cameras/cam-01").status, 204);
  ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/cameras", kJSON,
                 R"({"camera_id":"cam-01","friendly_name":"Again"})")
                .status,
            201);
  // After removal and registration again, cam-01 is listed once and without the earlier take's
  // command.
  auto again = bj::parse(Http(hub_.port(), "GET", "/api/v1/hub").body).as_object();
  int listed = 0;
  for (const auto& c : again.at("cameras").as_array()) {
    if (c.at("camera_id").as_string() != "cam-01") continue;
    ++listed;
    EXPECT_TRUE(c.at("command").is_null()) << bj::serialize(c);
  }
  EXPECT_EQ(listed, 1) << bj::serialize(again);
}

TEST_F(Takes, ACameraThatStopsByItselfShowsAGap) {
  ASSERT_TRUE(broker_.WaitHubSubscribed()) << broker_.Log();
  // Only cam-01 is expected to stop by itself; cam-02 keeps recording and shows no gap.
  auto sim = StartSim(2, {"--stop-after", "1s"});
  ASSERT_TRUE(WaitReady(2)) << hub_.process().Stderr();
  const int64_t id = StartTake("{}");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(sim->WaitForStdout("cam-01: recording stopped by itself")) << sim->Stdout();

  bj::object take;
  // Reads the take captured by reference, so it sees whatever the last poll stored.
  auto gapsOf = [&](size_t i) { return take.at("cameras").as_array()[i].at("gaps").as_array(); };
  ASSERT_TRUE(Eventually([&] {
    take = Take(id);
    if (!take.contains("cameras")) return false;
    auto gaps = gapsOf(0);
    return !gaps.empty() && gaps.back().at("kind").as_string() == "stopped_on_its_own";
  })) << bj::serialize(take);
  // The gap's end stays null while the take runs.
  EXPECT_TRUE(gapsOf(0).back().at("to").is_null());  // open while the take runs
  EXPECT_TRUE(gapsOf(1).empty()) << bj::serialize(take);
  EXPECT_EQ(Commands(take, "start"),
            (std::vector<std::string>{"cam-01 confirmed", "cam-02 confirmed"}));
  EXPECT_THAT(hub_.process().Stderr(), HasSubstr("cam-01 stopped recording on its own"));

  // The operator is alerted, until the take ends.
  auto stopped = [&]() -> std::optional<bj::object> {
    // Queries the alerts again on each call, returning the first stopped_on_its_own alert for
    // cam-01 or nothing.
    const bj::value list = bj::parse(Http(hub_.port(), "GET", "/api/v1/alerts?camera=cam-01").body);
    for (const auto& a : list.as_array()) {
      if (a.at("kind").as_string() == "stopped_on_its_own") return a.as_object();
    }
    return std::nullopt;
  };
  ASSERT_TRUE(Eventually([&] { return stopped().has_value(); })) << hub_.process().Stderr();
  EXPECT_EQ(stopped()->at("severity").as_string(), "critical");
  EXPECT_TRUE(stopped()->at("cleared_at").is_null());
  ASSERT_EQ(Http(hub_.port(), "POST", "/api/v1/takes/" + std::to_string(id) + "/stop").status, 200);
  // Stopping the take clears the alert, which then carries a cleared_at string.
  EXPECT_TRUE(Eventually([&] { return stopped()->at("cleared_at").is_string(); }))
      << bj::serialize(*stopped());
}

TEST_F(Takes, ARunningTakeAndItsConfirmationsOutliveAHubRestart) {
  ASSERT_TRUE(broker_.WaitHubSubscribed()) << broker_.Log();
  auto sim = StartSim(2, {"--ignore-commands", "1"});
  ASSERT_TRUE(WaitReady(2)) << hub_.process().Stderr();
  const int64_t id = StartTake(R"({"name":"Before the restart"})");
  ASSERT_GT(id, 0);
  bj::object before;
  ASSERT_TRUE(Eventually([&] {
    before = Take(id);
    // cam-02's confirmation is awaited before the kill, so it is recorded before the hub goes
    // down.
    return Commands(before, "start")[1] == "cam-02 confirmed";
  })) << bj::serialize(before);

  // Killed outright: cam-01's command may still wait for its report; its
  // time runs out while the hub is down or after it is back.
  hub_.process().Signal(SIGKILL);
  ASSERT_TRUE(hub_.process().Wait(15s));
  // Restarts the hub in the same directory, so it reopens the same hub.db.
  hub_.Start();
  bj::object after;
  ASSERT_TRUE(Eventually([&] {
    after = Take(id);
    return Commands(after, "start") ==
           std::vector<std::string>{"cam-01 unconfirmed", "cam-02 confirmed"};
  })) << bj::serialize(after);
  EXPECT_EQ(after.at("state").as_string(), "running");
  EXPECT_EQ(after.at("name").as_string(), "Before the restart");
  // cam-02's start entry must be identical after the restart, latency and confirmation time
  // included.
  EXPECT_EQ(after.at("cameras").as_array()[1].at("start"),
            before.at("cameras").as_array()[1].at("start"));

  // It can be stopped after the restart.
  ASSERT_TRUE(broker_.WaitHubSubscribed("corvane-hub", 2)) << broker_.Log();
  auto stop = Http(hub_.port(), "POST", "/api/v1/takes/" + std::to_string(id) + "/stop");
  ASSERT_EQ(stop.status, 200) << stop.body;
  ASSERT_TRUE(Eventually([&] {
    after = Take(id);
    return after.contains("state") && after.at("state").as_string() == "stopped";
  })) << bj::serialize(after);
  // Only cam-02 is checked, since cam-01 ignores commands.
  EXPECT_EQ(Commands(after, "stop")[1], "cam-02 confirmed");
}

}  // namespace
}  // namespace corvane::testing
