// The MQTT side as a library: ingestion and the offline watchdog's scan
// driven without a broker on the test's own clock, and the subscriber's
// connection and command publishing against a real mosquitto. Events are
// read from a real event stream.

#include "internal/mqtt/subscriber.hpp"

#include <algorithm>
#include <atomic>

#include <future>
#include <latch>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/httpd/server.hpp"
#include "tests/mqtt/mqtt_support.hpp"
#include "tests/support/support.hpp"
#include "tests/support/test_server.hpp"

namespace corvane::mqtt {

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using Clock = std::chrono::steady_clock;
namespace t = corvane::testing;

// A database file, a hub behind a real HTTP server, and a stream reading it.
class SubscriberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Open(dir_.File("hub.db"));
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
    hub_ = events::NewHub();
    auto api = std::make_shared<httpd::Router>();
    api->HandleAll("/events/stream", hub_->Handler());
    auto root = std::make_shared<httpd::Router>();
    root->Mount("/api/v1", api);
    server_ = std::make_unique<corvane::testing::TestServer>(root);
    stream_.emplace(server_->port());
    sink_ = NewHubSink(*hub_);
    ingest_ = std::make_unique<Ingest>(*db_, *sink_, [this] { return now_; });
    ASSERT_TRUE(stream_->ReadConnected());
  }

  void TearDown() override {
    sub_.reset();
    ingest_.reset();
    stream_.reset();
    server_->Shutdown(1s);
  }

  std::unique_ptr<Subscriber> NewSub(const std::string& broker) {
    return NewSubscriber(broker, "corvane-hub-test", *db_, *hub_);
  }

  void Register(const std::string& id, const std::string& name) {
    ASSERT_TRUE(
        db_->Exec("INSERT INTO cameras (camera_id, friendly_name) VALUES (?, ?)", id, name));
  }

  // The next event's name and payload, or "none". A marker event sent first
  // makes "nothing was sent before it" checkable without waiting.
  std::string NextEvent() {
    auto ev = stream_->Next(5s);
    return ev ? ev->name + " " + ev->payload : "none";
  }
  std::string NextAfterMarker() {
    hub_->Broadcast("marker", models::Camera{});
    std::string got = NextEvent();
    return got.starts_with("marker ") ? "nothing" : got;
  }
  // Reads events until one named `name`; false when none comes in time.
  bool NextEventNamed(const std::string& name, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      auto ev = stream_->Next(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
      if (!ev) return false;
      if (ev->name == name) return true;
    }
    return false;
  }

  t::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  std::shared_ptr<events::Hub> hub_;
  std::unique_ptr<corvane::testing::TestServer> server_;
  std::optional<t::StreamReader> stream_;
  std::unique_ptr<Subscriber> sub_;

  // Ingestion without a broker, on the test's clock.
  void Deliver(std::string_view topic, std::string_view body) { ingest_->onMessage(topic, body); }
  void ScanAt(Clock::time_point now) {
    now_ = now;
    ingest_->ScanOnce();
  }
  Clock::time_point now_ = Clock::now();
  std::unique_ptr<EventSink> sink_;
  std::unique_ptr<Ingest> ingest_;
};

TEST_F(SubscriberTest, WatchdogReportsASilentCameraOnce) {
  Register("cam-1", "Front");

  const auto before = now_;
  Deliver("corvane/cameras/cam-1/heartbeat", "null");
  Deliver("corvane/cameras/ghost/heartbeat", "{}");
  // A status is no heartbeat: cam-2 is never tracked.
  Register("cam-2", "Back");
  Deliver("corvane/cameras/cam-2/status", R"({"camera_id":"cam-2"})");
  ASSERT_THAT(NextEvent(), HasSubstr("camera_status"));
  const auto after = now_;

  // 120 s of silence is not yet too long.
  ScanAt(before + kOfflineAfter);
  EXPECT_EQ(NextAfterMarker(), "nothing");

  ScanAt(after + kOfflineAfter + 1ms);
  auto offline = stream_->Next(5s);
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->name, "camera_offline");
  EXPECT_THAT(
      offline->payload,
      MatchesRegex(R"(\{"camera_id":"cam-1","friendly_name":"Front","battery_pct":null,)"
                   R"("video_remaining_sec":null,"recording":false,"mode":"","resolution":"",)"
                   R"("fps":0,"online":false,"last_seen":"[0-9]{4}-[^"]+"\})"));
  // The unregistered camera went silently; nobody is reported twice.
  EXPECT_EQ(NextAfterMarker(), "nothing");
  ScanAt(after + 10 * kOfflineAfter);
  EXPECT_EQ(NextAfterMarker(), "nothing");

  // A camera that comes back is announced, and can be reported again.
  Deliver("corvane/cameras/cam-1/heartbeat", "{}");
  auto online = stream_->Next(5s);
  ASSERT_TRUE(online);
  EXPECT_EQ(online->name, "camera_online");
  EXPECT_THAT(online->payload, MatchesRegex(R"(\{"camera_id":"cam-1","friendly_name":"Front",.*)"
                                            R"("last_seen":"[0-9]{4}-[^"]+"\})"));
  EXPECT_NE(online->payload, offline->payload);  // the new heartbeat's time
  ScanAt(now_ + kOfflineAfter + 1s);
  EXPECT_THAT(NextEvent(), HasSubstr("camera_offline {\"camera_id\":\"cam-1\""));
  // Only a return from offline is announced.
  Deliver("corvane/cameras/cam-1/heartbeat", "{}");
  EXPECT_THAT(NextEvent(), HasSubstr("camera_online {\"camera_id\":\"cam-1\""));
  Deliver("corvane/cameras/cam-1/heartbeat", "{}");
  EXPECT_EQ(NextAfterMarker(), "nothing");
}

TEST_F(SubscriberTest, HeardCamerasStayOfflineUntilTheirNextHeartbeat) {
  Register("cam-1", "Front");
  Register("cam-2", "Back");
  auto heard = [&] {
    std::vector<std::string> out;
    for (const HeardCamera& h : ingest_->Heard()) {
      out.push_back(h.camera_id + (h.offline ? " offline" : " alive"));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_THAT(heard(), ::testing::IsEmpty());
  const auto start = now_;
  Deliver("corvane/cameras/cam-1/heartbeat", "{}");
  Deliver("corvane/cameras/cam-2/heartbeat", "{}");
  Deliver("corvane/cameras/ghost/heartbeat", "{}");
  EXPECT_THAT(heard(), ::testing::ElementsAre("cam-1 alive", "cam-2 alive", "ghost alive"));

  ScanAt(start + kOfflineAfter + 1s);
  // Every later scan leaves the state as it is.
  ScanAt(start + 5 * kOfflineAfter);
  EXPECT_THAT(heard(), ::testing::ElementsAre("cam-1 offline", "cam-2 offline"));
  Deliver("corvane/cameras/cam-2/heartbeat", "{}");
  EXPECT_THAT(heard(), ::testing::ElementsAre("cam-1 offline", "cam-2 alive"));
}

TEST_F(SubscriberTest, OnlyGoodHeartbeatsKeepACameraOnline) {
  Register("cam-1", "Front");
  auto beat = now_;
  for (int i = 0; i < 3; ++i) {
    Deliver("corvane/cameras/cam-1/heartbeat", "{}");
    // What the ticks see in the 30 s until the next heartbeat.
    ScanAt(beat + 30s);
    beat = now_;
  }
  EXPECT_EQ(NextAfterMarker(), "nothing");

  // A heartbeat that does not decode refreshes nothing.
  now_ += 50ms;
  Deliver("corvane/cameras/cam-1/heartbeat", R"({"free_heap":"1000"})");
  ScanAt(beat + kOfflineAfter + 1ms);
  EXPECT_THAT(NextEvent(), HasSubstr("camera_offline"));
}

TEST_F(SubscriberTest, TheSubscriberTimesHeartbeatsOnItsInjectedClock) {
  Register("cam-1", "Front");
  std::atomic<int64_t> offset_s{0};
  const auto start = Clock::now();
  sub_ = NewSubscriber("127.0.0.1:1", "corvane-hub-test", *db_, *hub_,
                       [&] { return start + std::chrono::seconds(offset_s.load()); });
  sub_->Handlers().onMessage("corvane/cameras/cam-1/heartbeat", "{}");
  offset_s = 120;
  sub_->Handlers().ScanOnce();
  EXPECT_EQ(NextAfterMarker(), "nothing");
  offset_s = 121;
  sub_->Handlers().ScanOnce();
  EXPECT_THAT(NextEvent(), HasSubstr("camera_offline"));
}

// A camera that cannot be read costs its events, not its report, and the
// log says why.
TEST_F(SubscriberTest, AnUnreadableCameraCostsItsEventsWithTheReasonLogged) {
  Register("cam-1", "Front");
  Deliver("corvane/cameras/cam-1/heartbeat", "{}");
  ASSERT_TRUE(db_->Exec("ALTER TABLE cameras RENAME COLUMN friendly_name TO label"));
  t::StderrCapture log;
  Deliver("corvane/cameras/cam-1/status", R"({"camera_id":"cam-1","battery_pct":50})");
  ScanAt(now_ + kOfflineAfter + 1s);
  EXPECT_EQ(NextAfterMarker(), "nothing");
  EXPECT_EQ(t::Sql(dir_.File("hub.db"), "SELECT battery_pct FROM status_logs"), "50\n");
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("MQTT camera_status event for cam-1 not sent: "));
  EXPECT_THAT(text, HasSubstr("no such column: friendly_name"));
  EXPECT_THAT(text, HasSubstr("MQTT watchdog: camera cam-1 could not be read"));
  EXPECT_THAT(ingest_->Heard(), ::testing::IsEmpty());
}

// The heartbeat map is not held while the watchdog reads the database or
// broadcasts: a broadcast that stalls holds up no heartbeat and no reader
// of the map. (Were it held, this test would never end.)
TEST_F(SubscriberTest, AStalledWatchdogEventHoldsUpNoHeartbeat) {
  Register("cam-1", "Front");
  struct StallingSink final : EventSink {
    std::latch stalled{1};
    std::latch release{1};
    void Broadcast(std::string_view name, const models::CameraStatus&) override {
      if (name != events::kEventCameraOffline) return;
      stalled.count_down();
      release.wait();
    }
    void Broadcast(std::string_view, const models::Camera&) override {}
    void Broadcast(std::string_view, const models::RemovedCamera&) override {}
  } sink;
  const auto start = Clock::now();
  std::atomic<int64_t> offset_s{0};
  Ingest ingest(*db_, sink, [&] { return start + std::chrono::seconds(offset_s.load()); });
  ingest.onMessage("corvane/cameras/cam-1/heartbeat", "{}");
  offset_s = 121;
  std::thread scan([&] { ingest.ScanOnce(); });
  sink.stalled.wait();

  ingest.onMessage("corvane/cameras/cam-2/heartbeat", "{}");
  std::vector<std::string> heard;
  for (const HeardCamera& h : ingest.Heard()) {
    heard.push_back(h.camera_id + (h.offline ? " offline" : " alive"));
  }
  std::sort(heard.begin(), heard.end());
  EXPECT_THAT(heard, ::testing::ElementsAre("cam-1 offline", "cam-2 alive"));
  EXPECT_EQ(ingest.ViewForMetrics({"cam-1", "cam-2"}).online, 1);

  sink.release.count_down();
  scan.join();
}

// A full database fails every report: logged when the run of failures
// starts and when a report is stored again, not once per report.
TEST_F(SubscriberTest, AFullDatabaseIsLoggedOncePerRunOfFailures) {
  Register("cam-1", "Front");
  // The pool's idle connections (the ones ingestion uses, one at a time)
  // may grow the file by `pages` at most.
  auto limitGrowth = [&](int64_t pages) {
    std::vector<db::Conn> leases;
    for (int i = 0; i < db::kMaxIdleConnections; ++i) {
      auto conn = db_->Acquire();
      ASSERT_TRUE(conn);
      auto count = conn->QueryRow("PRAGMA page_count");
      ASSERT_TRUE(count);
      ASSERT_TRUE(conn->Exec(fmt::format("PRAGMA max_page_count={}", *count->Int64(0) + pages)));
      leases.push_back(std::move(*conn));
    }
  };
  auto report = [&](int n) {
    Deliver("corvane/cameras/cam-1/status",
            fmt::format(R"({{"camera_id":"cam-1","battery_pct":{},"mode":"{}"}})", n % 100,
                        std::string(30, 'm')));
  };
  t::StderrCapture log;
  limitGrowth(0);
  for (int i = 0; i < 200; ++i) report(i);
  const auto stored = db_->QueryRow("SELECT COUNT(*) FROM status_logs");
  ASSERT_TRUE(stored);
  const int64_t failed = 200 - *stored->Int64(0);
  EXPECT_GT(failed, 100);
  limitGrowth(1'000'000);
  report(200);

  // A failed insert can leave a free page that a later report fits in, so
  // a run may end early; each run is one line at its start and one with
  // its count at its end, and the counts add up.
  const std::string text = log.Text();
  const int runs = t::Count(text,
                            "database or disk is full (13) (not logged again until a report "
                            "is stored)\n");
  EXPECT_GE(runs, 1);
  EXPECT_LE(runs, 5) << text;
  EXPECT_EQ(t::Count(text, "database or disk is full"), runs);
  int64_t counted = 0;
  int ends = 0;
  static const std::regex kEnd(R"(stored again, after (\d+) failed for a full disk\n)");
  for (std::sregex_iterator it(text.begin(), text.end(), kEnd), end; it != end; ++it) {
    counted += std::stoll((*it)[1]);
    ++ends;
  }
  EXPECT_EQ(ends, runs);
  EXPECT_EQ(counted, failed) << text;
}

// A batch is stored in one transaction: later reports see earlier ones (a
// replay in the batch is a duplicate, a change of recording state opens one
// period), a bad report fails alone, and every event goes out only after the
// commit, in order.
TEST_F(SubscriberTest, ABatchIsStoredTogetherAndItsEventsFollowTheCommit) {
  Register("cam-1", "Front");
  // Tells, at each event, how many samples a separate connection can see.
  struct CommitWatcher final : EventSink {
    std::string db_path;
    std::vector<std::string> seen;
    void Broadcast(std::string_view name, const models::CameraStatus& p) override {
      seen.push_back(fmt::format("{} {} {} {} rows={}", name, p.camera_id, p.friendly_name,
                                 p.battery_pct.value_or(-1),
                                 t::Sql(db_path, "SELECT COUNT(*) FROM status_logs")));
    }
    void Broadcast(std::string_view name, const models::Camera& p) override {
      seen.push_back(fmt::format("{} {}", name, p.camera_id));
    }
    void Broadcast(std::string_view name, const models::RemovedCamera& p) override {
      seen.push_back(fmt::format("{} {}", name, p.camera_id));
    }
  } watcher;
  watcher.db_path = dir_.File("hub.db");
  Ingest ingest(*db_, watcher, [this] { return now_; });

  const auto now = timefmt::Time::NowUTC();
  auto status = [&now](const std::string& cam, int battery, bool recording, int64_t ago) {
    return Ingest::Message{
        "corvane/cameras/" + cam + "/status",
        fmt::format(R"({{"camera_id":"{}","battery_pct":{},"recording":{},"timestamp":"{}"}})", cam,
                    battery, recording, now.Add(-std::chrono::seconds(ago)).RFC3339())};
  };
  std::vector<Ingest::Message> batch = {
      status("cam-1", 50, false, 30),
      status("cam-1", 49, true, 20),
      status("cam-1", 49, true, 20),  // a replay
      status("ghost", 10, true, 20),  // not registered: refused alone
      {"corvane/cameras/cam-1/status", "{not json"},
      // Renamed in the middle of the batch: the next report shows the new name.
      {"corvane/cameras/cam-1/announce",
       R"({"mac_address":"aa:bb:cc:00:00:01","friendly_name":"Back"})"},
      status("cam-1", 48, true, 10),
  };
  t::StderrCapture log;
  ingest.OnMessages(batch);
  EXPECT_THAT(watcher.seen, ::testing::ElementsAre("camera_status cam-1 Front 50 rows=3\n",
                                                   "camera_status cam-1 Front 49 rows=3\n",
                                                   "camera_status cam-1 Back 48 rows=3\n"));
  EXPECT_EQ(t::Sql(watcher.db_path, "SELECT battery_pct FROM status_logs ORDER BY recorded_at"),
            "50\n49\n48\n");
  EXPECT_EQ(
      t::Sql(watcher.db_path, "SELECT COUNT(*), MAX(stopped_at IS NULL) FROM recording_events"),
      "1|1\n");
  EXPECT_THAT(log.Text(), HasSubstr("MQTT status deduplicated (camera_id=cam-1"));
  EXPECT_THAT(log.Text(), HasSubstr("MQTT status parse error for cam-1"));
}

// A batch reads each camera's recent recording state once and follows its
// own inserts: the periods it opens and closes are those of the same reports
// handled one at a time, whatever their order, zone or age.
TEST_F(SubscriberTest, ABatchOpensAndClosesPeriodsAsReportsOneAtATimeDo) {
  const auto now = timefmt::Time::NowUTC();
  // `east`: the time written as a node two hours east of UTC would.
  auto status = [&now](const std::string& cam, bool recording, int64_t ago, bool east = false) {
    auto at = now.Add(-std::chrono::seconds(ago));
    std::string stamp = east ? at.Add(2h).RFC3339() : at.RFC3339();
    if (east) stamp.replace(stamp.size() - 1, 1, "+02:00");
    return Ingest::Message{"corvane/cameras/" + cam + "/status",
                           fmt::format(R"({{"camera_id":"{}","recording":{},"timestamp":"{}"}})",
                                       cam, recording, stamp)};
  };
  const std::vector<Ingest::Message> before = {
      status("cam-1", true, 400),  // outside the window by the time the batch comes
      status("cam-2", false, 40), status("cam-2", true, 30),  // opens
  };
  const std::vector<Ingest::Message> batch = {
      status("cam-1", false, 100),  // no recent state yet: nothing changes
      status("cam-1", true, 90),    // opens
      status("cam-2", false, 25),   // closes the period opened before the batch
      status("cam-1", true, 90),    // a replay
      status("cam-1", false, 95),   // older than the newest: compared with it
      status("cam-1", false, 80, true), status("cam-1", true, 70),  // opens again
      status("cam-2", true, 200),  // outside the window, compared with the newest
      status("cam-2", true, 10),
  };
  auto periods = [&](bool together) {
    t::TempDir dir;
    auto db = db::Open(dir.File("hub.db"));
    EXPECT_TRUE(db) << db.error().text();
    for (const char* id : {"cam-1", "cam-2"}) {
      EXPECT_TRUE(
          (*db)->Exec("INSERT INTO cameras (camera_id, friendly_name) VALUES (?, ?)", id, id));
    }
    struct : EventSink {
      void Broadcast(std::string_view, const models::CameraStatus&) override {}
      void Broadcast(std::string_view, const models::Camera&) override {}
      void Broadcast(std::string_view, const models::RemovedCamera&) override {}
    } none;
    Ingest ingest(**db, none, [this] { return now_; });
    std::vector<Ingest::Message> first = before, then = batch;
    for (auto& m : first) ingest.OnMessages(std::span(&m, 1));
    if (together) {
      ingest.OnMessages(then);
    } else {
      for (auto& m : then) ingest.OnMessages(std::span(&m, 1));
    }
    return t::Sql(dir.File("hub.db"),
                  "SELECT camera_id, started_at, stopped_at FROM recording_events ORDER BY id");
  };
  const std::string one_by_one = periods(false);
  EXPECT_EQ(std::count(one_by_one.begin(), one_by_one.end(), '\n'), 5) << one_by_one;
  EXPECT_EQ(periods(true), one_by_one);
}

TEST_F(SubscriberTest, PublishCommandDeliversAtQos2AndComesBack) {
  t::Broker broker;
  t::Node listener(broker.port());
  listener.Subscribe("corvane/cameras/+/command", 2);

  t::StderrCapture log;
  sub_ = NewSub(broker.address());
  ASSERT_TRUE(sub_->Connect());
  EXPECT_TRUE(log.WaitFor("MQTT connected to " + broker.address() + " as corvane-hub-test"));
  ASSERT_TRUE(log.WaitFor("MQTT subscribed to 4 topics"));

  Status s = sub_->PublishCommand("cam-1", "start_recording");
  ASSERT_TRUE(s) << s.error().text();
  auto msg = listener.Receive();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->topic, "corvane/cameras/cam-1/command");
  EXPECT_EQ(msg->body, R"({"command":"start_recording"})");
  EXPECT_EQ(msg->qos, 2);
  EXPECT_FALSE(msg->retained);
  // The hub hears its own command and leaves it alone.
  EXPECT_TRUE(log.WaitFor(R"(MQTT: unhandled topic "corvane/cameras/cam-1/command")"));

  // An id that is no topic level is refused, and nothing is published.
  s = sub_->PublishCommand("cam/#", "start_recording");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "camera_id must not contain '#', '+' or '/'");
  EXPECT_FALSE(listener.Receive(500ms));

  sub_->Close();
  EXPECT_TRUE(log.WaitFor("MQTT disconnected"));
  const auto start = Clock::now();
  s = sub_->PublishCommand("cam-1", "stop_recording");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "not Connected");
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST_F(SubscriberTest, CommandWhileBrokerIsDownIsRefusedAtOnceAndNeverSent) {
  t::Broker broker;
  t::StderrCapture log;
  sub_ = NewSub(broker.address());
  ASSERT_TRUE(sub_->Connect());

  broker.Stop();
  ASSERT_TRUE(t::Eventually([&] { return !sub_->Link().connected; }));
  EXPECT_THAT(log.Text(), HasSubstr("(will auto-reconnect)"));

  const auto start = Clock::now();
  Status s = sub_->PublishCommand("cam-1", "stop_recording");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "broker not connected");
  EXPECT_LT(Clock::now() - start, 500ms);

  // The broker comes back and the hub with it: the refused command is not
  // delivered then, nor later.
  broker.Start();
  t::Node listener(broker.port());
  listener.Subscribe("corvane/cameras/+/command", 2);
  ASSERT_TRUE(t::Eventually([&] { return sub_->Link().connected; }, 40s));
  auto late = listener.Receive(4s);
  EXPECT_FALSE(late) << late->body;

  // Commands flow again.
  ASSERT_TRUE(sub_->PublishCommand("cam-1", "start_recording"));
  auto msg = listener.Receive();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->body, R"({"command":"start_recording"})");
}

TEST_F(SubscriberTest, ATimedOutCommandIsNotResentAfterAReconnection) {
  t::Broker broker;
  t::StderrCapture log;
  sub_ = NewSub(broker.address());
  ASSERT_TRUE(sub_->Connect());

  // A frozen broker keeps the connection open: the command is handed over
  // and written, but never confirmed.
  broker.Freeze();
  Status s = sub_->PublishCommand("cam-1", "stop_recording");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "publish to corvane/cameras/cam-1/command timed out");

  // What the frozen broker held is lost with it; a new broker must not get
  // the command from the hub once it reconnects.
  broker.Kill();
  broker.Start();
  t::Node listener(broker.port());
  listener.Subscribe("corvane/cameras/+/command", 2);
  ASSERT_TRUE(NextEventNamed("mqtt_disconnected", 60s)) << log.Text();
  ASSERT_TRUE(NextEventNamed("mqtt_connected", 60s)) << log.Text();
  auto late = listener.Receive(4s);
  EXPECT_FALSE(late) << late->body;
}

TEST_F(SubscriberTest, TheLinkStateIsKeptAndBroadcastOnEachChange) {
  t::Broker broker;
  t::StderrCapture log;
  sub_ = NewSub(broker.address());
  const std::string broker_json = "\"broker\":\"" + broker.address() + "\"";
  LinkState before = sub_->Link();
  EXPECT_FALSE(before.connected);
  EXPECT_EQ(before.broker, broker.address());

  ASSERT_TRUE(sub_->Connect());
  auto connected = stream_->Next(5s);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->name, "mqtt_connected");
  EXPECT_THAT(
      connected->payload,
      MatchesRegex(
          R"(\{"connected":true,"broker":"127\.0\.0\.1:[0-9]+","since":"[0-9]{4}-[^"]+"\})"));
  EXPECT_THAT(connected->payload, HasSubstr(broker_json));
  LinkState up = sub_->Link();
  EXPECT_TRUE(up.connected);
  EXPECT_THAT(connected->payload, HasSubstr("\"since\":\"" + up.since.RFC3339() + "\""));

  broker.Stop();
  auto lost = stream_->Next(10s);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->name, "mqtt_disconnected");
  EXPECT_THAT(lost->payload, HasSubstr("{\"connected\":false," + broker_json));
  EXPECT_FALSE(sub_->Link().connected);
  // Failed reconnection attempts are no change.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(NextAfterMarker(), "nothing");

  broker.Start();
  auto back = stream_->Next(40s);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "mqtt_connected");
  EXPECT_TRUE(sub_->Link().connected);

  sub_->Close();
  auto closed = stream_->Next(5s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->name, "mqtt_disconnected");
}

TEST_F(SubscriberTest, TheWatchdogWatchesHeartbeatsAfterALateFirstConnection) {
  Register("cam-1", "Front");
  t::Broker broker;
  broker.Stop();
  std::atomic<int64_t> offset_s{0};
  const auto start = Clock::now();
  t::StderrCapture log;
  sub_ = NewSubscriber(broker.address(), "corvane-hub-test", *db_, *hub_,
                       [&] { return start + std::chrono::seconds(offset_s.load()); });
  Status s = sub_->Connect();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "mqtt connect timeout");

  broker.Start();
  ASSERT_TRUE(log.WaitFor("MQTT subscribed to 4 topics", 20s));
  EXPECT_THAT(NextEvent(), HasSubstr("mqtt_connected {\"connected\":true,"));
  t::Node node(broker.port());
  node.Publish("corvane/cameras/cam-1/heartbeat", "{}");
  ASSERT_TRUE(t::Eventually([&] { return sub_->Heard().size() == 1; }));

  // The watchdog's own ticks (every 10 s) find the silence.
  offset_s = 121;
  auto offline = stream_->Next(kWatchdogPeriod + 5s);
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->name, "camera_offline");
  EXPECT_THAT(offline->payload, HasSubstr("\"camera_id\":\"cam-1\""));
}

TEST_F(SubscriberTest, AsyncCommandsCompleteOnceWithoutHoldingTheCaller) {
  // Results as "<text or ok> after <whole seconds>", each completion counted.
  struct Outcome {
    std::atomic<int> calls{0};
    std::promise<std::string> result;
  };
  auto publish = [&](Subscriber& sub, Outcome& out) {
    const auto start = Clock::now();
    sub.PublishCommandAsync("cam-1", "start_recording", [&out, start](Status s) {
      if (out.calls.fetch_add(1) > 0) return;
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
      out.result.set_value((s ? std::string("ok") : s.error().text()) + " after " +
                           std::to_string(secs.count()));
    });
    // The call itself never waits on the broker.
    EXPECT_LT(Clock::now() - start, 500ms);
  };

  t::Broker broker;
  t::StderrCapture log;
  sub_ = NewSub(broker.address());
  ASSERT_TRUE(sub_->Connect());
  Outcome confirmed;
  publish(*sub_, confirmed);
  EXPECT_EQ(confirmed.result.get_future().get(), "ok after 0");

  broker.Stop();
  ASSERT_TRUE(t::Eventually([&] { return !sub_->Link().connected; }));
  Outcome held;
  publish(*sub_, held);
  EXPECT_EQ(held.result.get_future().get(), "broker not connected after 0");

  sub_->Close();
  Outcome closed;
  publish(*sub_, closed);
  EXPECT_EQ(closed.result.get_future().get(), "not Connected after 0");

  std::this_thread::sleep_for(200ms);
  for (Outcome* o : {&confirmed, &held, &closed}) EXPECT_EQ(o->calls.load(), 1);
}

TEST_F(SubscriberTest, CommandsSentAtOnceAllReachTheirCameras) {
  // Far more than the broker takes unconfirmed from one client (mosquitto's
  // default is 20): the ones beyond it must wait, not be dropped.
  constexpr int kCommands = 100;
  t::Broker broker;
  t::Node listener(broker.port());
  listener.Subscribe("corvane/cameras/+/command", 2);
  sub_ = NewSub(broker.address());
  ASSERT_TRUE(sub_->Connect());

  std::mutex mu;
  std::vector<std::string> failures;
  std::atomic<int> completed{0};
  for (int i = 0; i < kCommands; ++i) {
    sub_->PublishCommandAsync("cam-" + std::to_string(i), "start_recording", [&](Status s) {
      if (!s) {
        std::lock_guard lk(mu);
        failures.push_back(s.error().text());
      }
      ++completed;
    });
  }
  std::set<std::string> topics;
  while (auto msg = listener.Receive(5s)) {
    topics.insert(msg->topic);
    if (topics.size() == kCommands) break;
  }
  EXPECT_EQ(topics.size(), size_t{kCommands});
  ASSERT_TRUE(t::Eventually([&] { return completed.load() == kCommands; }));
  std::lock_guard lk(mu);
  EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(SubscriberTest, ConnectTimesOutWhenTheBrokerNeverAnswers) {
  // A scheme in the configured address ends up doubled: nothing answers
  // there, even though the broker runs.
  t::Broker broker;
  t::StderrCapture log;
  sub_ = NewSub("tcp://" + broker.address());
  const auto start = Clock::now();
  Status s = sub_->Connect();
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "mqtt connect timeout");
  EXPECT_GE(waited, 9500ms);
  EXPECT_LT(waited, 15s);

  // Still trying: a command is refused at once, nothing waits for the
  // first connection.
  const auto asked = Clock::now();
  s = sub_->PublishCommand("cam-1", "start_recording");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "broker not connected");
  EXPECT_LT(Clock::now() - asked, 500ms);

  sub_->Close();
  s = sub_->PublishCommand("cam-1", "start_recording");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "not Connected");
  EXPECT_THAT(log.Text(), HasSubstr("MQTT disconnected"));
  EXPECT_THAT(log.Text(), Not(HasSubstr("MQTT connected to")));
}

TEST_F(SubscriberTest, ConnectFailsAtOnceForAnUnusableAddress) {
  for (const char* broker : {"a b:1883", "[::1:1883", "host:port"}) {
    SCOPED_TRACE(broker);
    t::StderrCapture log;
    auto sub = NewSub(broker);
    const auto start = Clock::now();
    Status s = sub->Connect();
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().text(), ::testing::StartsWith("mqtt connect: "));
    EXPECT_LT(Clock::now() - start, 2s);

    // Not trying either: commands fail at once, and there is nothing to
    // disconnect.
    s = sub->PublishCommand("cam-1", "start_recording");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "not Connected");
    sub->Close();
    EXPECT_THAT(log.Text(), Not(HasSubstr("MQTT disconnected")));
  }
}

}  // namespace
}  // namespace corvane::mqtt
