// corvane-sim as a process against a real mosquitto, watched by an MQTT
// subscriber that sees exactly what a hub would see.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mqtt/async_client.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "internal/json/decode.hpp"
#include "internal/timefmt/time.hpp"
#include "tests/support/certificates.hpp"
#include "tests/support/support.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

struct Message {
  std::string topic;
  std::string payload;
};

// A subscriber to everything under corvane/cameras/, commands included.
class Listener {
 public:
  explicit Listener(const std::string& address)
      : client_("tcp://" + address, "sim-test-listener-" + std::to_string(::getpid())) {
    client_.start_consuming();
    client_.connect(mqtt::connect_options_builder().clean_session(true).finalize())->wait();
    client_.subscribe("corvane/cameras/#", 2)->wait();
  }
  ~Listener() {
    try {
      client_.disconnect()->wait();
    } catch (const mqtt::exception&) {
    }
  }

  // Collects messages until `done` holds for all received so far, or the
  // timeout; returns whether it held.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      if (auto msg = client_.try_consume_message_for(20ms)) {
        messages_.push_back({msg->get_topic(), msg->get_payload_str()});
      }
    }
  }

  // Collects whatever arrives for `d`.
  void CollectFor(std::chrono::milliseconds d) {
    WaitFor([] { return false; }, d);
  }

  // Payloads of one camera's messages of one kind ("status", ...), in order,
  // optionally only those after the first `from` messages of all.
  std::vector<std::string> Of(const std::string& camera, const std::string& kind,
                              size_t from = 0) const {
    std::vector<std::string> out;
    const std::string topic = "corvane/cameras/" + camera + "/" + kind;
    for (size_t i = from; i < messages_.size(); ++i) {
      if (messages_[i].topic == topic) out.push_back(messages_[i].payload);
    }
    return out;
  }

  // Position of the first message on `topic`, or npos.
  size_t IndexOf(const std::string& topic) const {
    for (size_t i = 0; i < messages_.size(); ++i) {
      if (messages_[i].topic == topic) return i;
    }
    return std::string::npos;
  }

  size_t size() const { return messages_.size(); }

  // The camera ids that sent at least one message of `kind`.
  std::set<std::string> Cameras(const std::string& kind) const {
    std::set<std::string> out;
    constexpr std::string_view kPrefix = "corvane/cameras/";
    const std::string suffix = "/" + kind;
    for (const auto& m : messages_) {
      if (m.topic.starts_with(kPrefix) && m.topic.ends_with(suffix)) {
        out.insert(m.topic.substr(kPrefix.size(), m.topic.size() - kPrefix.size() - suffix.size()));
      }
    }
    return out;
  }

  void Publish(const std::string& topic, const std::string& payload) {
    client_.publish(topic, payload, 2, false)->wait();
  }

 private:
  mqtt::async_client client_;
  std::vector<Message> messages_;
};

boost::json::object parseObject(const std::string& payload) {
  return boost::json::parse(payload).as_object();
}

std::string timestamp(const std::string& status) {
  return std::string(parseObject(status).at("timestamp").as_string());
}

bool isRecording(const std::string& status) {
  return parseObject(status).at("recording").as_bool();
}

// Whether one of the reports says `recording`. A periodic report sent just
// before the command was handled may still carry the old state.
bool saysRecording(const std::vector<std::string>& statuses, bool recording) {
  return std::ranges::any_of(statuses, [&](const auto& s) { return isRecording(s) == recording; });
}

::testing::AssertionResult decoded(const Status& s) {
  if (s) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << s.error().text();
}

class SimTest : public ::testing::Test {
 protected:
  void StartSim(std::vector<std::string> args) {
    args.insert(args.begin(), {CORVANE_SIM_PATH, "--broker", broker_.address()});
    sim_.emplace(std::move(args), dir_.path());
  }

  Broker broker_;
  TempDir dir_;
  std::optional<Listener> listener_{std::in_place, broker_.address()};
  std::optional<Process> sim_;
};

TEST_F(SimTest, NodesAnnounceThenSendHeartbeatsAndStatus) {
  StartSim({"--cameras", "2", "--status", "200ms", "--heartbeat", "200ms"});
  Listener& l = *listener_;
  const std::map<std::string, std::string> macs = {{"cam-01", "02:c0:4a:00:00:01"},
                                                   {"cam-02", "02:c0:4a:00:00:02"}};
  ASSERT_TRUE(l.WaitFor([&] {
    for (const auto& [cam, mac] : macs) {
      if (l.Of(cam, "status").size() < 3 || l.Of(cam, "heartbeat").size() < 3) return false;
    }
    return true;
  })) << sim_->Stdout()
      << sim_->Stderr();

  for (const auto& [cam, mac] : macs) {
    SCOPED_TRACE(cam);
    // Announce, decoded by the same strict rules the hub applies.
    auto announces = l.Of(cam, "announce");
    ASSERT_EQ(announces.size(), 1u);
    std::string mac_address, firmware, name;
    std::vector<std::string> capabilities;
    ASSERT_TRUE(decoded(json::DecodeObject(announces[0], {{"mac_address", &mac_address},
                                                          {"firmware_version", &firmware},
                                                          {"capabilities", &capabilities},
                                                          {"friendly_name", &name}})));
    EXPECT_EQ(mac_address, mac);
    EXPECT_FALSE(firmware.empty());
    EXPECT_FALSE(capabilities.empty());
    EXPECT_FALSE(name.empty());
    // The hub can only store status reports of a registered camera.
    EXPECT_LT(l.IndexOf("corvane/cameras/" + cam + "/announce"),
              l.IndexOf("corvane/cameras/" + cam + "/status"));

    for (const auto& hb : l.Of(cam, "heartbeat")) {
      std::string camera_id;
      std::optional<int64_t> uptime, free_heap;
      ASSERT_TRUE(decoded(json::DecodeObject(
          hb, {{"camera_id", &camera_id}, {"uptime_sec", &uptime}, {"free_heap", &free_heap}})))
          << hb;
      EXPECT_EQ(camera_id, cam);
      EXPECT_TRUE(uptime.has_value() && free_heap.has_value()) << hb;
    }

    std::string previous;
    for (const auto& status : l.Of(cam, "status")) {
      SCOPED_TRACE(status);
      auto o = parseObject(status);
      const struct {
        const char* key;
        bool (boost::json::value::*is)() const noexcept;
      } fields[] = {
          {"camera_id", &boost::json::value::is_string},
          {"timestamp", &boost::json::value::is_string},
          {"battery_pct", &boost::json::value::is_int64},
          {"battery_raw", &boost::json::value::is_int64},
          {"video_remaining_sec", &boost::json::value::is_int64},
          {"recording", &boost::json::value::is_bool},
          {"mode", &boost::json::value::is_string},
          {"resolution", &boost::json::value::is_string},
          {"fps", &boost::json::value::is_int64},
          {"online", &boost::json::value::is_bool},
          {"rssi", &boost::json::value::is_int64},
          {"uptime_sec", &boost::json::value::is_int64},
      };
      for (const auto& f : fields) {
        ASSERT_TRUE(o.contains(f.key) && (o.at(f.key).*f.is)()) << f.key;
      }
      EXPECT_EQ(o.at("camera_id").as_string(), cam);
      EXPECT_THAT(o.at("battery_pct").as_int64(),
                  ::testing::AllOf(::testing::Ge(0), ::testing::Le(100)));
      EXPECT_EQ(o.at("mode").as_string(), "video");
      EXPECT_THAT(std::string(o.at("resolution").as_string()),
                  ::testing::AnyOf("4K", "2.7K", "1080p"));
      EXPECT_THAT(o.at("fps").as_int64(), ::testing::AnyOf(30, 60, 120));
      EXPECT_TRUE(o.at("online").as_bool());
      EXPECT_FALSE(o.at("recording").as_bool());

      const std::string ts = timestamp(status);
      EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
          << ts;
      auto parsed = timefmt::ParseNodeTimestamp(ts);
      ASSERT_TRUE(parsed.has_value()) << ts;
      EXPECT_NEAR(parsed->UnixSeconds(), timefmt::Time::NowUTC().UnixSeconds(), 60);
      // The text form is fixed-width, so text order is time order.
      EXPECT_GT(ts, previous);
      previous = ts;
    }
    EXPECT_THAT(sim_->Stdout(), HasSubstr(cam + ": connected"));
  }
}

TEST_F(SimTest, RecordingCommandsShowInTheNextStatus) {
  // Periodic reports are far apart: only the report that answers a command
  // can arrive in time.
  StartSim({"--cameras", "2", "--status", "10s"});
  Listener& l = *listener_;
  ASSERT_TRUE(l.WaitFor([&] { return !l.Of("cam-01", "status").empty(); }));
  const std::string before = l.Of("cam-01", "status").back();

  const struct {
    const char* command;
    bool recording;
  } cases[] = {{"start_recording", true}, {"stop_recording", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const size_t mark = l.size();
    l.Publish("corvane/cameras/cam-01/command",
              std::string(R"({"command":")") + c.command + R"("})");
    ASSERT_TRUE(
        l.WaitFor([&] { return saysRecording(l.Of("cam-01", "status", mark), c.recording); }, 1s));
    EXPECT_TRUE(sim_->WaitForStdout(std::string("cam-01: command ") + c.command));
    if (c.recording) {
      // Let it record for a while; the card fills up meanwhile. The time
      // passing is what the check below measures, so this wait stays.
      l.CollectFor(1500ms);
    }
  }
  const std::string after = l.Of("cam-01", "status").back();
  EXPECT_LT(parseObject(after).at("video_remaining_sec").as_int64(),
            parseObject(before).at("video_remaining_sec").as_int64());
  for (const auto& status : l.Of("cam-02", "status")) EXPECT_FALSE(isRecording(status)) << status;
}

TEST_F(SimTest, IgnoringNodesStayIdleWhileOthersObey) {
  StartSim({"--cameras", "3", "--status", "10s", "--ignore-commands", "2"});
  Listener& l = *listener_;
  ASSERT_TRUE(l.WaitFor([&] { return !l.Of("cam-03", "status").empty(); }));
  for (const char* id : {"cam-01", "cam-02", "cam-03"}) {
    l.Publish(std::string("corvane/cameras/") + id + "/command",
              R"({"command":"start_recording"})");
  }
  ASSERT_TRUE(l.WaitFor([&] { return saysRecording(l.Of("cam-03", "status"), true); }));
  EXPECT_TRUE(sim_->WaitForStdout("cam-02: command start_recording received, ignored"));
  for (const char* id : {"cam-01", "cam-02"}) {
    for (const auto& status : l.Of(id, "status")) EXPECT_FALSE(isRecording(status)) << status;
  }
}

TEST_F(SimTest, StopAfterEndsTheFirstNodesRecordingByItself) {
  StartSim({"--cameras", "2", "--status", "10s", "--stop-after", "500ms"});
  Listener& l = *listener_;
  ASSERT_TRUE(l.WaitFor([&] { return !l.Of("cam-02", "status").empty(); }));
  for (const char* id : {"cam-01", "cam-02"}) {
    l.Publish(std::string("corvane/cameras/") + id + "/command",
              R"({"command":"start_recording"})");
  }
  // cam-01 reports recording, then (with no command) not recording again;
  // cam-02 goes on recording.
  ASSERT_TRUE(l.WaitFor(
      [&] {
        auto s = l.Of("cam-01", "status");
        auto started = std::ranges::find_if(s, isRecording);
        return started != s.end() &&
               std::any_of(started, s.end(), [](const auto& x) { return !isRecording(x); });
      },
      15s));
  EXPECT_TRUE(sim_->WaitForStdout("cam-01: recording stopped by itself (--stop-after)"));
  ASSERT_TRUE(l.WaitFor([&] { return saysRecording(l.Of("cam-02", "status"), true); }));
  EXPECT_TRUE(isRecording(l.Of("cam-02", "status").back()));
}

TEST_F(SimTest, ReplayResendsTheFirstReportsWithTheirTimestamps) {
  StartSim({"--cameras", "1", "--status", "200ms", "--replay", "2"});
  Listener& l = *listener_;
  ASSERT_TRUE(l.WaitFor([&] { return l.Of("cam-01", "status").size() >= 6; }));
  auto statuses = l.Of("cam-01", "status");
  // Two reports, the same two again byte for byte, then fresh ones.
  EXPECT_EQ(statuses[2], statuses[0]);
  EXPECT_EQ(statuses[3], statuses[1]);
  EXPECT_NE(statuses[0], statuses[1]);
  std::multiset<std::string> times;
  for (const auto& s : statuses) times.insert(timestamp(s));
  EXPECT_EQ(times.count(timestamp(statuses[0])), 2u);
  EXPECT_EQ(times.count(timestamp(statuses[1])), 2u);
  EXPECT_EQ(std::set<std::string>(times.begin(), times.end()).size(), statuses.size() - 2);
}

TEST_F(SimTest, SilentAfterStopsOnlyTheFirstNodesHeartbeats) {
  StartSim(
      {"--cameras", "2", "--status", "100ms", "--heartbeat", "100ms", "--silent-after", "1500ms"});
  Listener& l = *listener_;
  // The silence counts from the simulator's start: 1.5 s leaves room for a
  // slow start (under emulation the nodes take most of a second to connect).
  ASSERT_TRUE(sim_->WaitForStdout("cam-01: heartbeats stop"));
  // Timed on purpose: heartbeats already on their way drain for 300 ms, then
  // for 700 ms none may come from cam-01 while the others go on.
  l.CollectFor(300ms);
  const size_t mark = l.size();
  l.CollectFor(700ms);
  EXPECT_THAT(l.Of("cam-01", "heartbeat").size(),
              ::testing::AllOf(::testing::Ge(2u), ::testing::Le(17u)));
  EXPECT_TRUE(l.Of("cam-01", "heartbeat", mark).empty());
  EXPECT_GE(l.Of("cam-01", "status", mark).size(), 3u);
  EXPECT_GE(l.Of("cam-02", "heartbeat", mark).size(), 3u);
}

TEST_F(SimTest, KeepsTryingUntilTheBrokerIsBack) {
  // Down at start: the nodes must keep trying, not give up.
  listener_.reset();
  broker_.Stop();
  StartSim({"--cameras", "1", "--status", "200ms", "--heartbeat", "200ms"});
  ASSERT_TRUE(sim_->WaitForStdout("cam-01: cannot connect"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first connection" : "after a broker restart");
    broker_.Start();
    listener_.emplace(broker_.address());
    Listener& l = *listener_;
    ASSERT_TRUE(l.WaitFor([&] { return !l.Of("cam-01", "announce").empty(); }, 15s))
        << sim_->Stdout();
    // A clean session forgets the subscription: the node must subscribe again.
    const bool start = round == 0;
    const size_t mark = l.size();
    l.Publish("corvane/cameras/cam-01/command",
              start ? R"({"command":"start_recording"})" : R"({"command":"stop_recording"})");
    EXPECT_TRUE(
        l.WaitFor([&] { return saysRecording(l.Of("cam-01", "status", mark), start); }, 1s));
    listener_.reset();
    broker_.Stop();
  }
  EXPECT_THAT(sim_->Stdout(), HasSubstr("cam-01: reconnected"));
}

TEST_F(SimTest, StopSignalsDisconnectAndExitZero) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Listener& l = *listener_;
    const size_t mark = l.size();
    StartSim({"--cameras", "2"});
    // A node announces itself once connected and subscribed.
    ASSERT_TRUE(l.WaitFor([&] {
      return !l.Of("cam-01", "announce", mark).empty() && !l.Of("cam-02", "announce", mark).empty();
    })) << sim_->Stdout();
    sim_->Signal(sig);
    EXPECT_EQ(sim_->Wait(10s), 0);
    EXPECT_EQ(Count(sim_->Stdout(), ": disconnected"), 2) << sim_->Stdout();
  }
}

TEST_F(SimTest, LoadModePublishesAtTheRequestedRateAndExits) {
  const struct {
    const char* cameras;
    const char* rate;
    const char* duration;
    size_t min, max;  // expected count
  } cases[] = {
      {"2", "200", "1s", 200, 200},
      // Several reports of one camera per millisecond.
      {"1", "3000", "500ms", 1, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " msg/s");
    listener_.emplace(broker_.address());
    StartSim({"--cameras", c.cameras, "--rate", c.rate, "--duration", c.duration});
    ASSERT_EQ(sim_->Wait(30s), 0) << sim_->Stderr();
    std::smatch m;
    const std::string out = sim_->Stdout();
    ASSERT_TRUE(std::regex_search(
        out, m, std::regex(R"(load: published (\d+) status messages in \S+: ([\d.]+) msg/s)")))
        << out;
    const size_t count = std::stoul(m[1]);
    EXPECT_THAT(count, ::testing::AllOf(::testing::Ge(c.min), ::testing::Le(c.max)));
    EXPECT_GE(std::stod(m[2]), 0.75 * c.min);

    Listener& l = *listener_;
    ASSERT_TRUE(l.WaitFor([&] {
      return l.Of("cam-01", "status").size() + l.Of("cam-02", "status").size() >= count;
    }));
    const auto a = l.Of("cam-01", "status"), b = l.Of("cam-02", "status");
    EXPECT_EQ(a.size() + b.size(), count);
    if (std::string_view(c.cameras) == "2") {
      // Round robin: the cameras share the reports evenly.
      EXPECT_LE(std::max(a.size(), b.size()) - std::min(a.size(), b.size()), 1u);
    }
    // Every report must survive the hub's replay check.
    for (const auto* reports : {&a, &b}) {
      std::set<std::string> times;
      for (const auto& s : *reports) times.insert(timestamp(s));
      EXPECT_EQ(times.size(), reports->size());
    }
  }
}

// A rig whose broker takes only known users over TLS: the simulated node
// and the hub both log in, and the node's reports end up in the hub's
// database.
TEST(SimSecureBroker, NodeReportsReachTheHubThroughAnAuthenticatedTlsBroker) {
  Authority rig("rig-ca");
  const auto server = rig.Issue("localhost", "DNS:localhost,IP:127.0.0.1");
  TempDir files;
  WritePasswordFile(files.File("passwords"), "rig", "Sh4red-Secret");
  WriteFile(files.File("secret"), "Sh4red-Secret\n");
  Broker broker("allow_anonymous false\npassword_file " + files.File("passwords") + "\ncafile " +
                rig.Cert() + "\ncertfile " + server.cert + "\nkeyfile " + server.key + "\n");
  Hub hub("port: {port}\ndb_path: data/hub.db\nmqtt:\n  broker: " + broker.address() +
          "\n  username: rig\n  password_file: " + files.File("secret") +
          "\n  tls:\n    enabled: true\n    ca_file: " + rig.Cert() + "\n");
  ASSERT_TRUE(broker.WaitHubSubscribed()) << hub.process().Stderr();

  Process sim({CORVANE_SIM_PATH, "--broker", broker.address(), "--cameras", "1", "--status",
               "200ms", "--heartbeat", "200ms", "--username", "rig", "--password-file",
               files.File("secret"), "--tls-ca", rig.Cert()},
              files.path());
  const std::string db = hub.dir().File("data/hub.db");
  EXPECT_TRUE(Eventually([&] {
    return Sql(db, "SELECT count(*) >= 3 FROM status_logs WHERE camera_id = 'cam-01'") == "1\n";
  })) << "sim:\n"
      << sim.Stderr() << "\nhub:\n"
      << hub.process().Stderr();
  EXPECT_EQ(Sql(db, "SELECT camera_id FROM cameras"), "cam-01\n");
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(10s), 0) << sim.Stderr();
}

// Reads a field such as "Threads" of /proc/<pid>/status; -1 when absent.
long procStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// More nodes than select() can watch, in one process: each is its own client
// with its own connection, all share a few threads, and when stopped the
// simulator counts every status report it sent as acknowledged.
TEST_F(SimTest, ManyNodesShareAFewThreadsAndEveryReportIsAcknowledged) {
  constexpr int kNodes = 1100;
  StartSim({"--cameras", std::to_string(kNodes), "--status", "2s", "--heartbeat", "30s",
            "--connect-rate", "2000", "--prefix", "many"});
  Listener& l = *listener_;
  ASSERT_TRUE(l.WaitFor([&] { return l.size() >= 3 * kNodes; }, 90s))
      << l.size() << " messages\n"
      << sim_->Stdout().substr(0, 4000);
  // The first messages of each node are its announce, heartbeat and status.
  l.CollectFor(500ms);
  const auto reporting = l.Cameras("status");
  EXPECT_EQ(reporting.size(), static_cast<size_t>(kNodes));
  EXPECT_TRUE(reporting.contains("many-0001"));
  EXPECT_TRUE(reporting.contains("many-1100"));
  EXPECT_EQ(l.Cameras("announce").size(), static_cast<size_t>(kNodes));

  // A thread per node would be over a thousand.
  const long threads = procStatus(sim_->pid(), "Threads");
  EXPECT_GT(threads, 0);
  EXPECT_LT(threads, 32);

  sim_->Signal(SIGTERM);
  ASSERT_EQ(sim_->Wait(60s), 0) << sim_->Stderr();
  const std::string out = sim_->Stdout();
  const size_t at = out.rfind("status reports sent");
  ASSERT_NE(at, std::string::npos) << out.substr(out.size() - 2000);
  const std::string line = out.substr(at, out.find('\n', at) - at);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      line, m, std::regex(R"(status reports sent (\d+), acknowledged by the broker (\d+))")))
      << line;
  EXPECT_GE(std::stoul(m[1]), static_cast<unsigned long>(kNodes));
  EXPECT_EQ(m[1], m[2]);
}

TEST(SimOptions, BadOptionsExitWithStatus2AndSayWhy) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"--cameras", "0"}, "--cameras"},
      {{"--cameras", "two"}, "--cameras"},
      {{"--broker", "localhost"}, "--broker"},
      {{"--broker", "localhost:70000"}, "--broker"},
      {{"--heartbeat", "30"}, "--heartbeat"},
      {{"--status", "-1s"}, "--status"},
      {{"--prefix", "a/b"}, "--prefix"},
      {{"--rate", "100"}, "--duration"},
      {{"--replay"}, "--replay"},
      {{"--ignore-commands", "-1"}, "--ignore-commands"},
      {{"--stop-after", "0s"}, "--stop-after"},
      {{"--frobnicate", "1"}, "unknown option --frobnicate"},
      {{"--password-file", "/dev/null"}, "--password-file needs --username"},
      {{"--username", "u", "--password-file", "/nonexistent/secret"},
       "cannot read password file /nonexistent/secret"},
      {{"--tls-key", "/k.pem"}, "--tls-key needs --tls-cert"},
      {{"--tls-ca", ""}, "--tls-ca"},
      {{"--cameras", "10001"}, "--cameras"},
      {{"--ignore-commands", "10001"}, "--ignore-commands"},
      {{"--connect-rate", "0"}, "--connect-rate"},
      {{"--connect-rate", "fast"}, "--connect-rate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> argv = {CORVANE_SIM_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process sim(argv, dir.path());
    EXPECT_EQ(sim.Wait(10s), 2);
    EXPECT_THAT(sim.Stderr(), HasSubstr(c.want));
  }
}

}  // namespace
}  // namespace corvane::testing
