// The real executable against a real mosquitto: a test node publishes as a
// camera node would; the database file and the event stream show what the
// hub made of it.

#include <signal.h>

#include <sqlite3.h>

#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/timefmt/time.hpp"
#include "tests/mqtt/mqtt_support.hpp"
#include "tests/support/support.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

std::string hubConfig(const Broker& broker) {
  return "port: {port}\ndb_path: data/hub.db\nmqtt:\n  broker: " + broker.address() + "\n";
}

// A node's timestamp `offset_seconds` from now, in UTC with a fraction.
timefmt::Time nodeTime(int64_t offset_seconds) {
  return timefmt::Time::NowUTC().Add(std::chrono::seconds(offset_seconds));
}

// A hub connected to its own broker, a node, and an open event stream.
class HubMqttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_.emplace(hubConfig(broker_));
    ASSERT_TRUE(hub_->process().WaitForStderr("MQTT subscribed to 4 topics"))
        << hub_->process().Stderr();
    node_.emplace(broker_.port());
    stream_.emplace(hub_->port());
    ASSERT_TRUE(stream_->ReadConnected());
  }

  void TearDown() override {
    if (HasFailure() && hub_) std::cerr << "hub log:\n" << Log();
  }

  std::string Log() { return hub_->process().Stderr(); }
  std::string Sql(const std::string& q) { return testing::Sql(hub_->dir().File("data/hub.db"), q); }

  void Publish(const std::string& camera, const std::string& kind, const std::string& body) {
    node_->Publish("corvane/cameras/" + camera + "/" + kind, body, kind == "announce" ? 2 : 1);
  }
  void Announce(const std::string& camera, const std::string& mac, const std::string& name) {
    Publish(camera, "announce",
            R"({"mac_address":")" + mac + R"(","friendly_name":")" + name +
                R"(","firmware_version":"1.0.3","capabilities":["wifi","ble"]})");
  }

  // Waits for a log line to appear `count` times in all.
  ::testing::AssertionResult Logged(const std::string& text, int count = 1) {
    if (hub_->process().WaitForStderr(text, 15s, count)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not logged " << count << " times: " << text;
  }

  // The next event as "name payload"; "none" when nothing comes.
  // The next event other than an alert's (the low batteries some reports
  // carry raise alerts, which tests/system/alerts_test.cpp follows).
  std::string NextEvent() {
    auto ev = stream_->Next(10s);
    while (ev && ev->name.starts_with("alert_")) ev = stream_->Next(10s);
    return ev ? ev->name + " " + ev->payload : "none";
  }

  // Processing is strictly in order: once the last of several messages shows
  // an effect, the earlier ones are done. A status of "marker" (registered on
  // first use) gives that effect and one known event.
  std::string NextAfterMarker() {
    if (!marker_) {
      Announce("marker", "00:00:00:00:00:00", "Marker");
      if (NextEvent().rfind("camera_registered", 0) != 0) return "marker not registered";
      marker_ = true;
    }
    Publish("marker", "status", R"({"camera_id":"marker"})");
    std::string got = NextEvent();
    return got.starts_with("camera_status {\"camera_id\":\"marker\"") ? "nothing" : got;
  }

  Broker broker_;
  std::optional<Hub> hub_;
  std::optional<Node> node_;
  std::optional<StreamReader> stream_;
  bool marker_ = false;
};

TEST_F(HubMqttTest, AnnounceRegistersThenRefreshesTheName) {
  Announce("cam-1", "AA:BB:CC:00:00:01", "Front");
  EXPECT_THAT(NextEvent(),
              MatchesRegex(R"(camera_registered \{"camera_id":"cam-1","friendly_name":"Front",)"
                           R"("mac_address":"AA:BB:CC:00:00:01","created_at":"[-0-9]+T[:0-9]+Z",)"
                           R"("updated_at":"[-0-9]+T[:0-9]+Z"\})"));
  EXPECT_TRUE(Logged("MQTT announce: new camera registered as cam-1 (Front)"));
  const std::string created = Sql("SELECT created_at FROM cameras WHERE camera_id='cam-1'");
  // datetime('now'): UTC, whole seconds, no zone.
  EXPECT_THAT(created, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"));

  // The same node again: a new name, no event.
  Announce("cam-1", "AA:BB:CC:00:00:01", "Front Left");
  EXPECT_EQ(NextAfterMarker(), "nothing");
  EXPECT_TRUE(Logged("MQTT announce: camera cam-1 (Front Left) re-connected"));
  EXPECT_EQ(
      Sql("SELECT camera_id, friendly_name, mac_address FROM cameras WHERE camera_id='cam-1'"),
      "cam-1|Front Left|AA:BB:CC:00:00:01\n");
  EXPECT_EQ(Sql("SELECT created_at FROM cameras WHERE camera_id='cam-1'"), created);

  // An empty name is a name.
  Announce("cam-1", "AA:BB:CC:00:00:01", "");
  // A QoS 2 announcement can be overtaken by the marker's QoS 1 status.
  ASSERT_TRUE(Logged("MQTT announce: camera cam-1 () re-connected"));
  EXPECT_EQ(NextAfterMarker(), "nothing");
  EXPECT_EQ(Sql("SELECT friendly_name FROM cameras WHERE camera_id='cam-1'"), "\n");
  EXPECT_EQ(Count(Log(), "new camera registered as cam-1"), 1);
}

TEST_F(HubMqttTest, AnnounceMovesACameraToANewIdWithItsHistory) {
  const struct {
    std::string name;
    // "announce <id> <mac>", "rest <id>", "status <id>" (not recording) or
    // "recording <id>" (a later sample, recording)
    std::vector<std::string> setup;
    std::string id, mac;  // the announcement under test
    std::vector<std::string> logged;
    bool moved;           // camera_removed for cam-1, then camera_registered
    bool registered;      // a camera_registered event follows
    std::string cameras;  // the whole registry afterwards: id|mac|samples|periods
  } cases[] = {
      {"old id without history moves",
       {"announce cam-1 M1"},
       "cam-2",
       "M1",
       {"MQTT announce: camera cam-1 moved to cam-2 (Moved) with 0 status samples and 0 "
        "recording periods"},
       true,
       true,
       "cam-2|M1|0|0\n"},
      {"old id with samples and a period moves with them",
       {"announce cam-1 M1", "status cam-1", "recording cam-1"},
       "cam-2",
       "M1",
       {"MQTT announce: camera cam-1 moved to cam-2 (Moved) with 2 status samples and 1 "
        "recording periods"},
       true,
       true,
       "cam-2|M1|2|1\n"},
      {"new id belongs to another camera: nothing changes",
       {"announce cam-1 M1", "status cam-1", "announce cam-2 M2"},
       "cam-2",
       "M1",
       {"MQTT announce: cannot move cam-1 to cam-2: cam-2 belongs to another camera"},
       false,
       false,
       "cam-1|M1|1|0\ncam-2|M2|0|0\n"},
      {"new MAC under a taken id",
       {"announce cam-1 M1"},
       "cam-1",
       "M9",
       {"MQTT announce insert error for M9: constraint failed: UNIQUE constraint failed: "
        "cameras.camera_id (1555)"},
       false,
       false,
       "cam-1|M1|0|0\n"},
      {"camera registered over REST without a MAC takes the announced one",
       {"rest cam-4"},
       "cam-4",
       "CC:01",
       {"MQTT announce: MAC address CC:01 attached to camera cam-4 (Moved)"},
       false,
       false,
       "cam-4|CC:01|0|0\n"},
      {"camera registered over REST without a MAC takes in the one that moves there",
       {"announce cam-1 M1", "status cam-1", "rest cam-4"},
       "cam-4",
       "M1",
       {"MQTT announce: camera cam-1 moved to cam-4 (Moved) with 1 status samples and 0 "
        "recording periods"},
       true,
       true,
       "cam-4|M1|1|0\n"},
      {"MAC addresses compare as exact text",
       {"announce cam-1 aa:bb"},
       "cam-2",
       "AA:BB",
       {"MQTT announce: new camera registered as cam-2 (Moved)"},
       false,
       true,
       "cam-1|aa:bb|0|0\ncam-2|AA:BB|0|0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry, minus the marker camera.
    Sql("DELETE FROM status_logs WHERE camera_id != 'marker'; "
        "DELETE FROM recording_events WHERE camera_id != 'marker'; "
        "DELETE FROM cameras WHERE camera_id != 'marker';");
    for (const auto& step : c.setup) {
      std::istringstream in(step);
      std::string what, id, mac;
      in >> what >> id >> mac;
      if (what == "announce") {
        Announce(id, mac, "Old");
        ASSERT_THAT(NextEvent(), HasSubstr("camera_registered {\"camera_id\":\"" + id + "\""));
      } else if (what == "rest") {
        ASSERT_EQ(
            Http(hub_->port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
                 R"({"camera_id":")" + id + R"(","friendly_name":"Old"})")
                .status,
            201);
      } else {
        const bool recording = what == "recording";
        Publish(id, "status",
                R"({"camera_id":")" + id + R"(","recording":)" + (recording ? "true" : "false") +
                    R"(,"timestamp":")" + nodeTime(recording ? -10 : -20).RFC3339() + "\"}");
        ASSERT_THAT(NextEvent(), HasSubstr("camera_status"));
      }
    }
    const std::string before = Log();
    Announce(c.id, c.mac, "Moved");
    // The announcement (QoS 2) may be handled after a later status (QoS 1),
    // so wait for its last line before using the marker.
    hub_->process().WaitForStderr(c.logged.back(), 10s, Count(before, c.logged.back()) + 1);
    if (c.moved) {
      EXPECT_EQ(NextEvent(), R"(camera_removed {"camera_id":"cam-1"})");
    }
    if (c.registered) {
      EXPECT_THAT(NextEvent(),
                  HasSubstr("camera_registered {\"camera_id\":\"" + c.id +
                            "\",\"friendly_name\":\"Moved\",\"mac_address\":\"" + c.mac + "\""));
    }
    EXPECT_EQ(NextAfterMarker(), "nothing");
    std::string lines = Log().substr(before.size());
    size_t at = 0;
    for (const auto& want : c.logged) {
      size_t found = lines.find(want, at);
      EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << want << "\n" << lines;
      if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(Sql("SELECT camera_id, mac_address, "
                  "(SELECT COUNT(*) FROM status_logs s WHERE s.camera_id = c.camera_id), "
                  "(SELECT COUNT(*) FROM recording_events r WHERE r.camera_id = c.camera_id) "
                  "FROM cameras c WHERE camera_id != 'marker' ORDER BY camera_id"),
              c.cameras);
  }
}

TEST_F(HubMqttTest, AnnounceAttachesTheMacToACameraRegisteredWithout) {
  ASSERT_EQ(Http(hub_->port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
                 R"({"camera_id":"cam-4","friendly_name":"Typed In"})")
                .status,
            201);
  const std::string created = Sql("SELECT created_at FROM cameras WHERE camera_id='cam-4'");
  Announce("cam-4", "CC:01", "Porch");
  EXPECT_EQ(NextAfterMarker(), "nothing");  // no camera_registered: it was registered
  EXPECT_TRUE(Logged("MQTT announce: MAC address CC:01 attached to camera cam-4 (Porch)"));
  EXPECT_EQ(
      Sql("SELECT friendly_name, mac_address, created_at FROM cameras WHERE camera_id='cam-4'"),
      "Porch|CC:01|" + created);

  // From now on it is a known camera.
  Announce("cam-4", "CC:01", "Porch Left");
  EXPECT_EQ(NextAfterMarker(), "nothing");
  EXPECT_TRUE(Logged("MQTT announce: camera cam-4 (Porch Left) re-connected"));
  EXPECT_THAT(Log(), Not(HasSubstr("MQTT announce insert error")));
}

// A client that goes away while its recording command waits for the
// database gets no command sent: the statement is interrupted, or, when it
// had already got through, the command is held back.
TEST_F(HubMqttTest, NoCommandIsSentForAClientThatWentAway) {
  Announce("cam-1", "M1", "Front");
  ASSERT_THAT(NextEvent(), HasSubstr("camera_registered"));
  node_->Subscribe("corvane/cameras/cam-1/command", 2);

  // The database's write lock, held elsewhere, keeps the command's write
  // waiting while the client leaves.
  const std::string db_path = hub_->dir().File("data/hub.db");
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &lock), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    Connection client(hub_->port());
    ASSERT_TRUE(
        client.Send("POST /api/v1/cameras/cam-1/start HTTP/1.1\r\nHost: localhost\r\n"
                    "Content-Length: 0\r\n\r\n"));
    client.Close();
  }
  // Interrupted before its write, the request ends at once; a write already
  // waiting for the lock goes on once it is free.
  hub_->process().WaitForStdout("/api/v1/cameras/cam-1/start HTTP/1.1\" from", 2s);
  sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(lock);
  ASSERT_TRUE(hub_->process().WaitForStdout("/api/v1/cameras/cam-1/start HTTP/1.1\" from"))
      << hub_->process().Stdout();

  // On a busy machine the hub can take the request and publish before it
  // sees the client leave: the command then went out now, and its row must
  // follow as for any confirmed command.
  if (std::regex_search(hub_->process().Stdout(),
                        std::regex(R"(/start HTTP/1.1" from \S+ - 200 )"))) {
    EXPECT_TRUE(node_->Receive(5s)) << "answered 200 without a command";
    EXPECT_TRUE(Eventually([&] { return Sql("SELECT COUNT(*) FROM recording_events") == "1\n"; }));
    return;
  }
  EXPECT_THAT(hub_->process().Stdout(), MatchesRegex(".*/start HTTP/1.1\" from [^ ]+ - 50[02] .*"));
  const std::string log = Log();
  const bool interrupted = log.find("interrupted (9)") != std::string::npos;
  const bool held_back =
      log.find("Not sending start_recording to cam-1: the client went away") != std::string::npos;
  EXPECT_TRUE(interrupted != held_back) << log;
  // The row is written only for a command the broker confirmed.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM recording_events"), "0\n");
  auto command = node_->Receive(1s);
  EXPECT_FALSE(command) << "sent: " << command->body;
}

TEST_F(HubMqttTest, StatusIsStoredAndAnnounced) {
  Announce("cam-1", "M1", "Front");
  ASSERT_THAT(NextEvent(), HasSubstr("camera_registered"));

  const struct {
    std::string fields;  // besides camera_id and timestamp
    std::string row;     // battery_pct .. online
    std::string event;   // payload from battery_pct to online
  } cases[] = {
      {R"("battery_pct":-5,"battery_raw":3712,"video_remaining_sec":3600,"recording":false,)"
       R"("mode":"","resolution":"4K","fps":0,"online":true,"rssi":-61,"uptime_sec":99)",
       "0|3600|0|NULL|4K|0|1|NULL",
       R"("battery_pct":0,"video_remaining_sec":3600,"recording":false,"mode":"",)"
       R"("resolution":"4K","fps":0,"online":true)"},
      {R"("battery_pct":250,"recording":true,"mode":"video","fps":60)",
       "100|NULL|1|video|NULL|60|0|NULL",
       R"("battery_pct":100,"video_remaining_sec":null,"recording":true,"mode":"video",)"
       R"("resolution":"","fps":60,"online":false)"},
      {R"("battery_pct":null,"mode":null,"online":true)", "NULL|NULL|0|NULL|NULL|NULL|1|NULL",
       R"("battery_pct":null,"video_remaining_sec":null,"recording":false,"mode":"",)"
       R"("resolution":"","fps":0,"online":true)"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    // A node's own time, kept to the nanosecond in its own zone.
    const timefmt::Time at = nodeTime(-60 + i++);
    // The body's camera_id is only checked for presence: the topic decides.
    Publish(
        "cam-1", "status",
        R"({"camera_id":"someone-else","timestamp":")" + at.RFC3339() + R"(",)" + c.fields + "}");
    EXPECT_EQ(NextEvent(), "camera_status {\"camera_id\":\"cam-1\",\"friendly_name\":\"Front\"," +
                               c.event + ",\"last_seen\":\"" + at.RFC3339() + "\"}");
    EXPECT_EQ(Sql("SELECT battery_pct, video_remaining_sec, recording_state, mode, resolution, "
                  "fps, online, raw_battery_pct FROM status_logs WHERE camera_id='cam-1' AND "
                  "recorded_at='" +
                  at.DBText() + "'"),
              c.row + "\n");
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM status_logs WHERE camera_id != 'cam-1'"), "0\n");
}

TEST_F(HubMqttTest, ReplayedSamplesAreDeduplicated) {
  Announce("cam-1", "M1", "Front");
  ASSERT_THAT(NextEvent(), HasSubstr("camera_registered"));
  const timefmt::Time at = timefmt::Time::FromUnix(nodeTime(-30).UnixSeconds(), 0);
  const std::string body = R"({"camera_id":"cam-1","timestamp":")" + at.RFC3339() + "\"}";

  Publish("cam-1", "status", body);
  ASSERT_THAT(NextEvent(), HasSubstr("camera_status"));
  Publish("cam-1", "status", body);
  EXPECT_EQ(NextAfterMarker(), "nothing");
  EXPECT_TRUE(Logged("MQTT status deduplicated (camera_id=cam-1, recorded_at=" + at.DateTimeText() +
                     ") - replay from offline buffer"));

  // The same instant written in another zone is the same time: times are
  // stored in UTC.
  auto shifted = timefmt::Time::FromUnix(at.UnixSeconds(), 0, 3600, "");
  Publish("cam-1", "status", R"({"camera_id":"cam-1","timestamp":")" + shifted.RFC3339() + "\"}");
  EXPECT_EQ(NextAfterMarker(), "nothing");
  EXPECT_EQ(Count(Log(), "MQTT status deduplicated (camera_id=cam-1"), 2);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM status_logs WHERE camera_id='cam-1'"), "1\n");
}

// Nodes may write their times with any offset; stored in UTC, the text order
// of the stored times is their order in time.
TEST_F(HubMqttTest, TimesWithOffsetsAreStoredInUTC) {
  Announce("cam-1", "M1", "East");
  ASSERT_THAT(NextEvent(), HasSubstr("camera_registered"));
  Announce("cam-2", "M2", "West");
  ASSERT_THAT(NextEvent(), HasSubstr("camera_registered"));
  auto inZone = [](const timefmt::Time& t, int offset) {
    return timefmt::Time::FromUnix(t.UnixSeconds(), t.Nanos(), offset, "");
  };
  auto status = [&](const std::string& camera, const timefmt::Time& at, const std::string& fields) {
    Publish(
        camera, "status",
        R"({"camera_id":")" + camera + R"(","timestamp":")" + at.RFC3339() + "\"," + fields + "}");
    return NextEvent();
  };

  // One hour east of UTC, then a second later in UTC: the later one is the
  // newest, though the first one's own-zone text sorts after it.
  const timefmt::Time early = nodeTime(-60), late = early.Add(std::chrono::seconds(1));
  ASSERT_THAT(status("cam-1", inZone(early, 3600), R"("battery_pct":11)"),
              HasSubstr("\"last_seen\":\"" + inZone(early, 3600).RFC3339() + "\""));
  ASSERT_THAT(status("cam-1", late, R"("battery_pct":22)"), HasSubstr("camera_status"));
  EXPECT_EQ(Sql("SELECT recorded_at FROM status_logs WHERE camera_id='cam-1' ORDER BY id"),
            early.DBText() + "\n" + late.DBText() + "\n");
  const HttpResponse detail = Http(hub_->port(), "GET", "/api/v1/cameras/cam-1");
  EXPECT_THAT(detail.body,
              HasSubstr("\"last_status\":{\"id\":2,\"camera_id\":\"cam-1\",\"recorded_at\":\"" +
                        late.RFC3339() + "\",\"battery_pct\":22"));
  EXPECT_THAT(detail.body, HasSubstr("\"history\":[{\"id\":2,"));
  EXPECT_THAT(Http(hub_->port(), "GET", "/api/v1/cameras").body,
              HasSubstr("{\"camera_id\":\"cam-1\",\"friendly_name\":\"East\",\"battery_pct\":22,"));

  // Five hours west of UTC, ten seconds ago: still inside the 120-second
  // window, so the next sample sees it as the previous state.
  ASSERT_THAT(status("cam-2", inZone(nodeTime(-10), -5 * 3600), R"("recording":false)"),
              HasSubstr("camera_status"));
  ASSERT_THAT(status("cam-2", nodeTime(-5), R"("recording":true)"), HasSubstr("camera_status"));
  EXPECT_EQ(Sql("SELECT reason, stopped_at IS NULL FROM recording_events WHERE camera_id='cam-2'"),
            "mqtt|1\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM status_logs WHERE recorded_at NOT LIKE '% +0000 UTC'"),
            "0\n");
}

TEST_F(HubMqttTest, ImplausibleTimestampsAreReplacedByTheHubsTime) {
  Announce("cam-1", "M1", "Front");
  ASSERT_THAT(NextEvent(), HasSubstr("camera_registered"));
  const std::string old_sample = nodeTime(-25 * 3600).RFC3339();
  const struct {
    std::string timestamp;  // "" leaves the key out
    std::string logged;     // the line's start, "" for none
    bool kept;              // the node's time is stored
  } cases[] = {
      {nodeTime(600).RFC3339(), "MQTT status timestamp too far in future (", false},
      {old_sample, "MQTT status timestamp too far in past (", false},
      // Replayed from an old buffer: timed anew, so never a duplicate.
      {old_sample, "MQTT status timestamp too far in past (", false},
      {nodeTime(240).RFC3339(), "", true},
      {nodeTime(-23 * 3600).RFC3339(), "", true},
      {"", "", false},
      {"2025-01-01 10:00:00", "", false},
  };
  int battery = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp);
    const std::string before = Log();
    const auto from = timefmt::Time::NowUTC();
    std::string body = R"({"camera_id":"cam-1","battery_pct":)" + std::to_string(++battery);
    if (!c.timestamp.empty()) body += R"(,"timestamp":")" + c.timestamp + "\"";
    Publish("cam-1", "status", body + "}");
    ASSERT_THAT(NextEvent(), HasSubstr("camera_status"));
    const auto to = timefmt::Time::NowUTC();

    std::string stored =
        Sql("SELECT recorded_at FROM status_logs WHERE battery_pct=" + std::to_string(battery));
    ASSERT_FALSE(stored.empty());
    stored.pop_back();
    auto t = timefmt::ParseDBText(stored);
    ASSERT_TRUE(t) << stored;
    if (c.kept) {
      EXPECT_TRUE(t->SameInstant(*timefmt::ParseNodeTimestamp(c.timestamp))) << stored;
    } else {
      // The hub's clock at receipt, stored in UTC.
      EXPECT_FALSE(t->Before(from)) << stored;
      EXPECT_FALSE(t->After(to)) << stored;
      EXPECT_THAT(stored, HasSubstr(" +0000 UTC"));
    }
    std::string lines = Log().substr(before.size());
    if (c.logged.empty()) {
      EXPECT_THAT(lines, Not(HasSubstr("MQTT status timestamp")));
    } else {
      // The node's time as time text, an em dash, the camera.
      auto node = timefmt::ParseNodeTimestamp(c.timestamp);
      EXPECT_THAT(lines, HasSubstr(c.logged + node->DBText() + ") from cam-1 \u2014 using now"));
    }
  }
}

TEST_F(HubMqttTest, MalformedBodiesAreRejectedWhole) {
  Announce("cam-1", "M1", "Front");
  ASSERT_THAT(NextEvent(), HasSubstr("camera_registered"));
  const struct {
    std::string kind, body, logged;
  } cases[] = {
      {"status", R"({"camera_id":"cam-1","recording":1})", "MQTT status parse error for cam-1: "},
      {"status", R"({"camera_id":"cam-1","battery_pct":85.5})",
       "MQTT status parse error for cam-1: "},
      {"status", R"({"camera_id":"cam-1","timestamp":1735725600})",
       "MQTT status parse error for cam-1: "},
      {"status", R"({"camera_id":"cam-1","uptime_sec":"12"})",
       "MQTT status parse error for cam-1: "},
      {"status", R"({"camera_id":"cam-1"}x)", "MQTT status parse error for cam-1: "},
      {"status", "", "MQTT status parse error for cam-1: "},
      {"status", "null", "MQTT status missing camera_id from cam-1"},
      {"status", R"({"battery_pct":50})", "MQTT status missing camera_id from cam-1"},
      {"heartbeat", R"({"uptime_sec":1.5})", "MQTT heartbeat parse error for cam-1: "},
      {"heartbeat", R"({"free_heap":"1000"})", "MQTT heartbeat parse error for cam-1: "},
      {"announce", R"({"mac_address":"M2","capabilities":"wifi"})",
       "MQTT announce parse error for cam-1: "},
      {"announce", R"({"friendly_name":"No MAC"})", "MQTT announce missing mac_address from cam-1"},
      {"announce", "null", "MQTT announce missing mac_address from cam-1"},
  };
  // Each under an id of its own: lines of one camera and reason after its
  // first are only counted.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.body);
    const std::string id = "bad-" + std::to_string(++n);
    auto with_id = [&](std::string text) {
      if (size_t at = text.find("cam-1"); at != std::string::npos) text.replace(at, 5, id);
      return text;
    };
    Publish(id, c.kind, with_id(c.body));
    EXPECT_EQ(NextAfterMarker(), "nothing");
    EXPECT_TRUE(Logged(with_id(c.logged)));
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM status_logs WHERE camera_id='cam-1'"), "0\n");
  EXPECT_EQ(Sql("SELECT camera_id, friendly_name, mac_address FROM cameras ORDER BY camera_id"),
            "cam-1|Front|M1\nmarker|Marker|00:00:00:00:00:00\n");

  // What is accepted: keys in any case, nulls, heartbeats with any fields.
  Publish("cam-1", "status", R"({"Camera_ID":"cam-1","BATTERY_PCT":null,"Recording":true})");
  EXPECT_THAT(NextEvent(),
              HasSubstr(R"("battery_pct":null,"video_remaining_sec":null,"recording":true)"));
  for (const char* body : {"null", "{}", R"({"free_heap":1000})"}) {
    Publish("cam-1", "heartbeat", body);
  }
  EXPECT_EQ(NextAfterMarker(), "nothing");
  EXPECT_EQ(Count(Log(), "MQTT heartbeat parse error"), 2);
}

TEST_F(HubMqttTest, RecordingEventsFollowReportedChanges) {
  Announce("cam-1", "M1", "Front");
  Announce("cam-2", "M2", "Back");
  ASSERT_THAT(NextEvent(), HasSubstr("camera_registered"));
  ASSERT_THAT(NextEvent(), HasSubstr("camera_registered"));
  auto status = [&](const std::string& cam, bool recording, const timefmt::Time& at) {
    Publish(cam, "status",
            R"({"camera_id":")" + cam + R"(","recording":)" + (recording ? "true" : "false") +
                R"(,"timestamp":")" + at.RFC3339() + "\"}");
    ASSERT_THAT(NextEvent(), HasSubstr("camera_status"));
  };
  auto events = [&](const std::string& cam) {
    return Sql(
        "SELECT started_at, COALESCE(stopped_at, 'open'), reason, "
        "COALESCE(duration, 'none') FROM recording_events WHERE camera_id='" +
        cam + "' ORDER BY id");
  };

  // The first sample opens nothing, whatever it says.
  const auto t1 = nodeTime(-40), t2 = nodeTime(-30), t3 = nodeTime(-20), t4 = nodeTime(-10);
  status("cam-1", true, t1);
  EXPECT_EQ(events("cam-1"), "");
  status("cam-1", false, t2);
  EXPECT_EQ(events("cam-1"), "");
  status("cam-1", true, t3);
  EXPECT_EQ(events("cam-1"), t3.DBText() + "|open|mqtt|none\n");
  status("cam-1", false, t4);
  EXPECT_EQ(events("cam-1"), t3.DBText() + "|" + t4.DBText() + "|mqtt|none\n");

  // Only samples of the last 120 s count as the previous state: a camera
  // silent for longer that reports a stop closes nothing.
  Sql("INSERT INTO recording_events (camera_id, started_at, reason) VALUES "
      "('cam-2', '2000-01-01 00:00:00', 'manual')");
  status("cam-2", true, nodeTime(-300));
  status("cam-2", false, nodeTime(-5));
  EXPECT_EQ(events("cam-2"), "2000-01-01 00:00:00|open|manual|none\n");

  // A stop closes the newest open period only, whoever opened it.
  const auto t5 = nodeTime(-4), t6 = nodeTime(-2), t7 = nodeTime(-1);
  status("cam-2", true, t5);
  Sql("INSERT INTO recording_events (camera_id, started_at, reason) VALUES ('cam-2', '" +
      t6.DBText() + "', 'manual')");
  status("cam-2", false, t7);
  EXPECT_EQ(events("cam-2"), "2000-01-01 00:00:00|open|manual|none\n" + t5.DBText() +
                                 "|open|mqtt|none\n" + t6.DBText() + "|" + t7.DBText() +
                                 "|manual|none\n");
}

// Off by default: the reports are dropped, with one line per camera that
// says what to do (the counts follow at most every 10 minutes).
TEST_F(HubMqttTest, ReportsOfUnregisteredCamerasAreDroppedAndLoggedOncePerCamera) {
  for (int round = 0; round < 3; ++round) {
    for (int i = 1; i <= 5; ++i) {
      const std::string id = "ghost-" + std::to_string(i);
      Publish(id, "status", R"({"camera_id":")" + id + R"(","battery_pct":50})");
      Publish(id, "heartbeat", R"({"camera_id":")" + id + R"("})");
    }
  }
  EXPECT_EQ(NextAfterMarker(), "nothing");
  const std::string log = Log();
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(Count(log, "MQTT: camera ghost-" + std::to_string(i) +
                             " is not registered: its reports are dropped; register it (POST "
                             "/api/v1/cameras) or turn on mqtt.register_unknown_cameras"),
              1)
        << log;
  }
  EXPECT_THAT(log, Not(HasSubstr("FOREIGN KEY")));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM cameras WHERE camera_id != 'marker'"), "0\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM status_logs WHERE camera_id != 'marker'"), "0\n");
}

// Nodes that announced before the hub came (or before its database was
// new) are found from their reports; their next announcement completes them.
TEST(HubMqtt, UnknownCamerasAreRegisteredFromTheirReportsWhenAsked) {
  Broker broker;
  Hub hub(hubConfig(broker) + "  register_unknown_cameras: true\n");
  ASSERT_TRUE(broker.WaitHubSubscribed());
  Node node(broker.port());
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "cam-" + std::to_string(i);
    node.Publish("corvane/cameras/" + id + "/status",
                 R"({"camera_id":")" + id + R"(","battery_pct":80})");
  }
  node.Publish("corvane/cameras/cam-6/heartbeat", R"({"camera_id":"cam-6"})");
  const std::string db = hub.dir().File("data/hub.db");
  EXPECT_TRUE(Eventually([&] {
    return Sql(db, "SELECT COUNT(*) FROM status_logs") == "5\n" &&
           Sql(db, "SELECT COUNT(*) FROM cameras") == "6\n";
  })) << hub.process().Stderr();
  auto list = Http(hub.port(), "GET", "/api/v1/cameras");
  ASSERT_EQ(list.status, 200);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_THAT(list.body, HasSubstr("\"camera_id\":\"cam-" + std::to_string(i) + "\""));
  }
  EXPECT_THAT(hub.process().Stderr(),
              HasSubstr("MQTT: camera cam-1 registered from its first status report (named "
                        "cam-1; its announcement adds the MAC address and name)"));
  EXPECT_THAT(hub.process().Stderr(), HasSubstr("MQTT: camera cam-6 registered from its first "
                                                "heartbeat"));

  node.Publish("corvane/cameras/cam-1/announce",
               R"({"mac_address":"AA:01","friendly_name":"Front"})", 2);
  EXPECT_TRUE(Eventually([&] {
    return Sql(db, "SELECT friendly_name, mac_address FROM cameras WHERE camera_id='cam-1'") ==
           "Front|AA:01\n";
  }));
  EXPECT_EQ(Sql(db,
                "SELECT friendly_name, COALESCE(mac_address, 'none') FROM cameras WHERE "
                "camera_id='cam-2'"),
            "cam-2|none\n");
}

TEST_F(HubMqttTest, TopicsWithoutACameraOrOfAnotherKind) {
  Publish("", "status", R"({"camera_id":"cam-1"})");
  // A command, as the hub itself would send one: it comes back and is left.
  node_->Publish("corvane/cameras/cam-1/command", R"({"command":"start_recording"})", 2);
  EXPECT_EQ(NextAfterMarker(), "nothing");
  EXPECT_TRUE(Logged(R"(MQTT: could not extract camera_id from topic "corvane/cameras//status")"));
  EXPECT_TRUE(Logged(R"(MQTT: unhandled topic "corvane/cameras/cam-1/command")"));
}

TEST(HubMqtt, HubTimedSamplesAreStoredInUTCWhateverTheLocalZone) {
  // Five hours behind UTC: a local time text would fall outside the
  // 120-second window, which compares against datetime('now') in UTC.
  Broker broker;
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", "EST5", 1);
  std::optional<Hub> hub;
  hub.emplace(hubConfig(broker));
  saved ? ::setenv("TZ", previous.c_str(), 1) : ::unsetenv("TZ");
  ASSERT_TRUE(hub->process().WaitForStderr("MQTT subscribed to 4 topics"));

  Node node(broker.port());
  node.Publish("corvane/cameras/cam-1/announce", R"({"mac_address":"M1","friendly_name":"Front"})",
               2);
  // An announcement (QoS 2) may be handed over after later reports (QoS 1).
  const std::string db = hub->dir().File("data/hub.db");
  ASSERT_TRUE(Eventually([&] { return Sql(db, "SELECT camera_id FROM cameras") == "cam-1\n"; }));
  node.Publish("corvane/cameras/cam-1/status", R"({"camera_id":"cam-1","recording":false})");
  node.Publish("corvane/cameras/cam-1/status", R"({"camera_id":"cam-1","recording":true})");
  ASSERT_TRUE(Eventually([&] { return Sql(db, "SELECT COUNT(*) FROM status_logs") == "2\n"; }))
      << hub->process().Stderr();
  EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM status_logs WHERE recorded_at LIKE '% +0000 UTC'"),
            "2\n");
  // The second sample saw the first as its previous state.
  EXPECT_TRUE(Eventually([&] {
    return Sql(db, "SELECT reason, stopped_at IS NULL FROM recording_events") == "mqtt|1\n";
  })) << hub->process().Stderr();
}

// Messages are acknowledged once queued, so the broker will not send them
// again: at shutdown the hub stores what is still queued.
TEST(HubMqtt, QueuedMessagesAreStoredAtShutdown) {
  // A broker that logs every packet: "Received PUBACK from drain-hub" shows
  // that the hub has queued a status message.
  TempDir dir;
  const int port = FreePort();
  WriteFile(dir.File("mosquitto.conf"), "listener " + std::to_string(port) +
                                            " 127.0.0.1\nallow_anonymous true\nlog_type all\n");
  Process broker({"/usr/sbin/mosquitto", "-c", dir.File("mosquitto.conf")}, dir.path());
  ASSERT_TRUE(WaitForPort(port, 10s));
  Hub hub("port: {port}\ndb_path: hub.db\nmqtt:\n  broker: 127.0.0.1:" + std::to_string(port) +
          "\n  client_id: drain-hub\n");
  ASSERT_TRUE(hub.process().WaitForStderr("MQTT subscribed to 4 topics")) << hub.process().Stderr();
  Node node(port);
  node.Publish("corvane/cameras/cam-1/announce", R"({"mac_address":"M1","friendly_name":"Front"})",
               2);
  const std::string db_path = hub.dir().File("hub.db");
  ASSERT_TRUE(
      Eventually([&] { return Sql(db_path, "SELECT camera_id FROM cameras") == "cam-1\n"; }));

  // With the database's write lock held elsewhere, the first status waits
  // in the handler and the others stay queued.
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &lock), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  constexpr int kMessages = 40;
  const timefmt::Time first = nodeTime(-100);
  for (int i = 0; i < kMessages; ++i) {
    node.Publish("corvane/cameras/cam-1/status",
                 R"({"camera_id":"cam-1","timestamp":")" +
                     first.Add(std::chrono::milliseconds(i)).RFC3339() + "\"}");
  }
  const bool all_queued = broker.WaitForStderr("Received PUBACK from drain-hub", 15s, kMessages);

  hub.process().Signal(SIGTERM);
  const bool disconnected = hub.process().WaitForStderr("MQTT disconnected");
  sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(lock);
  ASSERT_TRUE(all_queued) << broker.Stderr();
  ASSERT_TRUE(disconnected) << hub.process().Stderr();
  EXPECT_EQ(hub.process().Wait(20s), 0);

  // The batch in the handler may have given up on the lock; none of the
  // queued ones is lost.
  const std::string log = hub.process().Stderr();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(log, m, std::regex(R"(MQTT shutdown: handled (\d+) queued messages\n)")))
      << log;
  const int handled = std::stoi(m[1]);
  EXPECT_GE(handled, 1);
  EXPECT_LT(handled, kMessages);
  const int stored = std::stoi(Sql(
      db_path, "SELECT COUNT(*) FROM status_logs WHERE recorded_at >= '" + first.DBText() + "'"));
  EXPECT_GE(stored, handled);
  EXPECT_LE(stored, kMessages);
}

TEST(HubMqtt, ReconnectsAndSubscribesAgainAfterABrokerRestart) {
  Broker broker;
  Hub hub(hubConfig(broker));
  ASSERT_TRUE(hub.process().WaitForStderr("MQTT subscribed to 4 topics"));
  EXPECT_TRUE(
      hub.process().WaitForStderr("MQTT connected to " + broker.address() + " as corvane-hub"));

  broker.Stop();
  ASSERT_TRUE(hub.process().WaitForStderr("MQTT connection lost: "));
  EXPECT_THAT(hub.process().Stderr(), HasSubstr(" (will auto-reconnect)\n"));
  // Long enough for a doubling back-off to wait many seconds between
  // probes; the hub's waits stay near a second, so it is back soon after
  // the broker is.
  std::this_thread::sleep_for(8s);
  broker.Start();
  const auto back = Clock::now();
  ASSERT_TRUE(hub.process().WaitForStderr("MQTT subscribed to 4 topics", 45s, 2))
      << hub.process().Stderr();
  EXPECT_LT(Clock::now() - back, 5s);

  // Messages flow again.
  Node node(broker.port());
  node.Publish("corvane/cameras/cam-1/announce", R"({"mac_address":"M1","friendly_name":"Front"})",
               2);
  EXPECT_TRUE(Eventually([&] {
    return Sql(hub.dir().File("data/hub.db"), "SELECT camera_id, friendly_name FROM cameras") ==
           "cam-1|Front\n";
  }));
}

// With a persistent session the broker keeps the reports sent while the
// hub is down (killed here) and delivers them when it is back; with the
// default clean session they are gone.
TEST(HubMqtt, APersistentSessionKeepsTheReportsSentWhileTheHubIsDown) {
  Broker broker;
  for (const bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent session" : "clean session");
    const std::string cam = persistent ? "kept" : "lost";
    Hub hub(hubConfig(broker) + (persistent ? "  persistent_session: true\n" : ""));
    ASSERT_TRUE(hub.process().WaitForStderr("MQTT subscribed to 4 topics"));
    const std::string db = hub.dir().File("data/hub.db");
    Sql(db, "INSERT INTO cameras (camera_id, friendly_name) VALUES ('" + cam + "', 'x')");
    hub.process().Signal(SIGKILL);
    ASSERT_TRUE(hub.process().Wait());

    Node node(broker.port());
    constexpr int kReports = 20;
    for (int i = 0; i < kReports; ++i) {
      node.Publish("corvane/cameras/" + cam + "/status",
                   R"({"camera_id":")" + cam + R"(","battery_pct":)" + std::to_string(i) +
                       R"(,"timestamp":")" + nodeTime(i - kReports).RFC3339() + "\"}",
                   1);
    }
    hub.Start();
    ASSERT_TRUE(hub.process().WaitForStderr("MQTT subscribed to 4 topics"));
    // One report after the hub is back closes the count.
    node.Publish("corvane/cameras/" + cam + "/status",
                 R"({"camera_id":")" + cam + R"(","battery_pct":99})", 1);
    ASSERT_TRUE(Eventually([&] {
      return Sql(db, "SELECT COUNT(*) FROM status_logs WHERE battery_pct = 99") == "1\n";
    }));
    EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM status_logs"),
              std::to_string(persistent ? kReports + 1 : 1) + "\n");
  }
}

TEST(HubMqtt, ACommandRefusedWhileTheBrokerIsDownIsNeverDelivered) {
  Broker broker;
  Hub hub(hubConfig(broker));
  ASSERT_TRUE(hub.process().WaitForStderr("MQTT subscribed to 4 topics"));
  const std::string db = hub.dir().File("data/hub.db");
  ASSERT_EQ(Http(hub.port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
                 R"({"camera_id":"cam-1","friendly_name":"Front"})")
                .status,
            201);
  StreamReader stream(hub.port());
  ASSERT_TRUE(stream.ReadConnected());
  auto mqttState = [&] {
    std::string body = Http(hub.port(), "GET", "/api/v1/hub").body;
    auto at = body.find("\"mqtt\":");
    return at == std::string::npos ? body : body.substr(at, body.find('}', at) - at + 1);
  };
  EXPECT_THAT(mqttState(),
              HasSubstr("\"mqtt\":{\"connected\":true,\"broker\":\"" + broker.address()));

  broker.Stop();
  auto lost = stream.Next(15s);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->name, "mqtt_disconnected");
  EXPECT_THAT(lost->payload,
              HasSubstr("{\"connected\":false,\"broker\":\"" + broker.address() + "\","));
  // The same object as the hub state's, across requests.
  EXPECT_EQ(mqttState(), "\"mqtt\":" + lost->payload);
  EXPECT_EQ(mqttState(), "\"mqtt\":" + lost->payload);

  const auto asked = Clock::now();
  auto refused = Http(hub.port(), "POST", "/api/v1/cameras/cam-1/start");
  EXPECT_LT(Clock::now() - asked, 1s);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body,
            "{\"error\":\"failed to send command to camera\",\"code\":502,"
            "\"details\":\"broker not connected\"}\n");
  EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM recording_events"), "0\n");

  // The broker returns; a listener waits for the command that must not come.
  broker.Start();
  Node listener(broker.port());
  listener.Subscribe("corvane/cameras/+/command", 2);
  auto back = stream.Next(40s);
  ASSERT_TRUE(back) << hub.process().Stderr();
  EXPECT_EQ(back->name, "mqtt_connected");
  EXPECT_THAT(back->payload, HasSubstr("{\"connected\":true,"));
  ASSERT_TRUE(hub.process().WaitForStderr("MQTT subscribed to 4 topics", 15s, 2));
  auto late = listener.Receive(5s);
  EXPECT_FALSE(late) << late->body;
  EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM recording_events"), "0\n");

  // Once connected, a command is delivered and recorded.
  auto started = Http(hub.port(), "POST", "/api/v1/cameras/cam-1/start");
  EXPECT_EQ(started.status, 200) << started.body;
  auto msg = listener.Receive();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->body, R"({"command":"start_recording"})");
  EXPECT_EQ(Sql(db, "SELECT reason, stopped_at IS NULL FROM recording_events"), "manual|1\n");
  EXPECT_TRUE(hub.process().WaitForStderr("Recording started on cam-1 (1 rows affected)"));
}

// A wildcard in a published topic makes the broker drop the hub's whole
// connection, and a NUL cuts the topic short: such ids are refused at
// registration, and rows from before are never published to.
TEST(HubMqtt, CameraIdsThatCannotBeTopicLevelsNeverReachTheBroker) {
  Broker broker;
  Hub hub(hubConfig(broker));
  ASSERT_TRUE(hub.process().WaitForStderr("MQTT subscribed to 4 topics"));
  const std::string wildcard = "camera_id must not contain '#', '+' or '/'";
  const std::string control = "camera_id must not contain control characters";
  const struct {
    const char* json_id;
    const std::string& error;
  } refused[] = {
      {"a#", wildcard},       {"+", wildcard},       {"a/b", wildcard},     {"a\\u0000b", control},
      {"a\\u001fb", control}, {"a\\u007f", control}, {"a\\u0085", control},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.json_id);
    auto res = Http(hub.port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
                    std::string(R"({"camera_id":")") + c.json_id + R"(","friendly_name":"x"})");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "{\"error\":\"" + c.error + "\",\"code\":400}\n");
  }
  // Still a topic level: a dot, spaces, non-ASCII letters.
  EXPECT_EQ(Http(hub.port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
                 R"({"camera_id":"cam 1.\u00e9","friendly_name":"x"})")
                .status,
            201);
  EXPECT_EQ(Sql(hub.dir().File("data/hub.db"), "SELECT COUNT(*) FROM cameras"), "1\n");

  // Rows written before ids had to be topic levels: the hub names them at
  // start-up and refuses their commands, and its connection stays up.
  hub.process().Signal(SIGTERM);
  ASSERT_TRUE(hub.process().Wait());
  Sql(hub.dir().File("data/hub.db"),
      "INSERT INTO cameras (camera_id, friendly_name) VALUES ('wild#', 'W'), ('plus+', 'P'), "
      "('ok-1', 'O')");
  hub.Start();
  ASSERT_TRUE(hub.process().WaitForStderr("MQTT subscribed to 4 topics"));
  EXPECT_THAT(hub.process().Stderr(),
              HasSubstr("WARNING: camera \"wild#\" cannot receive commands: " + wildcard));
  EXPECT_THAT(hub.process().Stderr(),
              HasSubstr("WARNING: camera \"plus+\" cannot receive commands: " + wildcard));
  Node listener(broker.port());
  listener.Subscribe("corvane/cameras/+/command", 2);
  for (const char* target : {"/api/v1/cameras/wild%23/start", "/api/v1/cameras/plus+/stop"}) {
    SCOPED_TRACE(target);
    auto res = Http(hub.port(), "POST", target);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "{\"error\":\"" + wildcard + "\",\"code\":400}\n");
  }
  auto sent = Http(hub.port(), "POST", "/api/v1/cameras/ok-1/start");
  EXPECT_EQ(sent.status, 200) << sent.body;
  auto msg = listener.Receive();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->topic, "corvane/cameras/ok-1/command");
  EXPECT_FALSE(listener.Receive(1s));
  EXPECT_THAT(hub.process().Stderr(), Not(HasSubstr("MQTT connection lost")));
  EXPECT_EQ(Sql(hub.dir().File("data/hub.db"), "SELECT camera_id FROM recording_events"), "ok-1\n");
}

// The listener does not wait for the broker: a hub started while its broker
// is down serves at once, answers commands 502 and connects later.
TEST(HubMqtt, ServesBeforeTheBrokerAnswersAndConnectsWhenItComes) {
  Broker broker;
  broker.Freeze();  // takes the connection, never answers
  Hub hub(hubConfig(broker) + "  connect_timeout: 1s\n");
  std::string log = hub.process().Stderr();
  EXPECT_THAT(log, Not(HasSubstr("MQTT connected")));
  EXPECT_EQ(Http(hub.port(), "GET", "/health").status, 200);
  ASSERT_EQ(Http(hub.port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
                 R"({"camera_id":"cam-1","friendly_name":"Front"})")
                .status,
            201);
  EXPECT_EQ(Http(hub.port(), "POST", "/api/v1/cameras/cam-1/start").status, 502);
  ASSERT_TRUE(hub.process().WaitForStderr(
      "WARNING: MQTT connect to " + broker.address() +
      " failed: no answer from the broker in time (timeout) (the hub serves meanwhile and tries "
      "again every 5s)"))
      << hub.process().Stderr();

  // The client keeps trying every 5 s and, once in, subscribes and handles
  // messages.
  broker.Kill();
  broker.Start();
  ASSERT_TRUE(hub.process().WaitForStderr("MQTT subscribed to 4 topics", 30s));
  EXPECT_THAT(hub.process().Stderr(),
              HasSubstr("MQTT connected to " + broker.address() + " as corvane-hub"));
  Node node(broker.port());
  node.Publish("corvane/cameras/cam-2/announce", R"({"mac_address":"M2","friendly_name":"Back"})",
               2);
  EXPECT_TRUE(Eventually([&] {
    return Sql(hub.dir().File("data/hub.db"),
               "SELECT friendly_name FROM cameras WHERE camera_id='cam-2'") == "Back\n";
  }));

  hub.process().Signal(SIGTERM);
  EXPECT_EQ(hub.process().Wait(), 0);
  log = hub.process().Stderr();
  EXPECT_THAT(log, HasSubstr("MQTT disconnected"));
  EXPECT_LT(log.find("Shutting down server..."), log.find("MQTT disconnected"));
}

}  // namespace
}  // namespace corvane::testing
