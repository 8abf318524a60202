// The alerts engine against a real database file and event stream, fed by
// real ingestion on the test's clock (no broker: the link stays down, which
// raises nothing within the hour these tests allow it).

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/alerts/engine.hpp"
#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/httpd/router.hpp"
#include "internal/mqtt/subscriber.hpp"
#include "internal/store/retention_task.hpp"
#include "internal/store/store.hpp"
#include "tests/support/stream_reader.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_server.hpp"

namespace corvane::alerts {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;
namespace bj = boost::json;
namespace t = corvane::testing;

// What ingestion hears goes to the engine, as in the hub.
class ToEngine final : public mqtt::IngestObserver {
 public:
  // Keeps a reference to the fixture's pointer rather than its value, so after each Restart the
  // same observer reaches the new engine without being registered again.
  explicit ToEngine(Engine*& engine) : engine_(engine) {}
  void ReportStored(const models::StatusLog& s, const timefmt::Time& at) override {
    // Ingestion calls these while it handles a message or a scan, so the report goes to whichever
    // engine the pointer names when Status, Heartbeat or ScanOnce runs.
    engine_->ReportStored(s, at);
  }
  void CameraOffline(std::string_view id, const timefmt::Time& at) override {
    engine_->CameraOffline(id, at);
  }
  void CameraOnline(std::string_view id, const timefmt::Time& at) override {
    engine_->CameraOnline(id, at);
  }

 private:
  // Bound to the fixture's engine_ptr_, which is declared before this observer and so outlives it.
  Engine*& engine_;
};

// Each test gets its own temporary database, an event hub served over HTTP, a stream reader
// already connected to it, camera cam-1 registered as "Front", and a started engine; alert events
// are read back through the stream as a client would see them.
class AlertsEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Open(dir_.File("hub.db"));
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
    hub_ = events::NewHub();
    auto api = std::make_shared<httpd::Router>();
    // Only the stream route is served, and the reader finds it under the /api/v1 mount below.
    api->HandleAll("/events/stream", hub_->Handler());
    auto root = std::make_shared<httpd::Router>();
    root->Mount("/api/v1", api);
    server_ = std::make_unique<t::TestServer>(root);
    // Connected before the engine starts, so an alert raised at start, such as disk_low, still
    // reaches the reader.
    stream_.emplace(server_->port());
    ASSERT_TRUE(stream_->ReadConnected());
    // Registered with no MAC; the "Front (cam-1)" prefix of the alert messages comes from this
    // name.
    ASSERT_TRUE(store::InsertCamera(*db_, "cam-1", "Front", std::nullopt));
    Restart();
  }

  void TearDown() override {
    // The engine goes first because it was built over the subscriber; the reader's connection is
    // closed before the server shuts down.
    engine_.reset();
    sub_.reset();
    stream_.reset();
    server_->Shutdown(1s);
  }

  // A new engine (and ingestion, which forgets the heartbeats) on the same
  // database, as after the hub's restart.
  void Restart(Settings settings = {.broker_down_after = 1h}) {
    // The old engine goes before sub_ is replaced, since it was built over the old subscriber.
    engine_.reset();
    // The clock is the fixture's now_, so a test moves ingestion's time by adding to now_ and then
    // calling ScanOnce; a fresh subscriber has heard no heartbeats yet.
    sub_ = mqtt::NewSubscriber("127.0.0.1:1", "alerts-test", *db_, *hub_, [this] { return now_; });
    sub_->Observe(observer_);
    engine_ = std::make_unique<Engine>(*db_, *hub_, *sub_, settings);
    // Set after construction; nothing is fed to ingestion during Restart, so the observer is not
    // called before it points at the new engine.
    engine_ptr_ = engine_.get();
    ASSERT_TRUE(engine_->Start());
  }

  // Each call takes the next seq_ for its timestamp, so no two reports share a second: the 7th
  // call is stamped 10:00:07 and the 61st 10:01:01.
  void Status(int64_t battery, int64_t video, bool recording) {
    ++seq_;
    sub_->Handlers().onMessage(
        "corvane/cameras/cam-1/status",
        fmt::format(R"({{"camera_id":"cam-1","timestamp":"2026-12-17T10:{:02}:{:02}Z",)"
                    R"("battery_pct":{},"video_remaining_sec":{},"recording":{}}})",
                    seq_ / 60, seq_ % 60, battery, video, recording));
  }
  void Heartbeat() {
    // The content never varies; each call counts as cam-1 being heard at now_.
    sub_->Handlers().onMessage("corvane/cameras/cam-1/heartbeat",
                               R"({"camera_id":"cam-1","uptime_sec":1})");
  }

  // The alert events sent since the last call, as "raised battery_low
  // warning #1"; waits for the engine's work first.
  std::vector<std::string> Events() {
    // CheckNow first lets the engine finish the work left from earlier reports before the marker
    // goes out.
    engine_->CheckNow();
    // The stream keeps the order of events, so every alert sent before this marker is read before
    // it; the payload is an empty camera because only the name is matched.
    hub_->Broadcast("marker", models::Camera{});
    std::vector<std::string> out;
    // Ends at the marker, or after five seconds with nothing more, and returns whatever was read
    // by then.
    while (auto ev = stream_->Next(5s)) {
      if (ev->name == "marker") break;
      // Status events and any other events that are not alerts are skipped.
      if (!ev->name.starts_with("alert_")) continue;
      auto a = bj::parse(ev->payload).as_object();
      // substr(6) drops the "alert_" prefix, so "alert_raised" with kind battery_low, severity
      // warning and id 1 becomes "raised battery_low warning #1".
      out.push_back(fmt::format("{} {} {} #{}", ev->name.substr(6),
                                a.at("kind").as_string().c_str(),
                                a.at("severity").as_string().c_str(), a.at("id").as_int64()));
    }
    return out;
  }

  // Lists every alert with no filter, newest id first as the expectations show; if the query
  // fails, its error text is returned so that the failed comparison prints it.
  std::string Rows() {
    auto rows = store::ListAlerts(*db_, {});
    std::string out;
    if (!rows) return rows.error().text();
    for (const auto& r : *rows) {
      // One entry per alert: id 2, kind video_low, severity warning, cleared, becomes "2 video_low
      // warning cleared;".
      out += fmt::format("{} {} {}{};", r.id, r.kind, r.severity, r.cleared_at ? " cleared" : "");
    }
    return out;
  }

  t::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  std::shared_ptr<events::Hub> hub_;
  std::unique_ptr<t::TestServer> server_;
  std::optional<t::StreamReader> stream_;
  // Starts at the real time; only the tests move it forward.
  Clock::time_point now_ = Clock::now();
  Engine* engine_ptr_ = nullptr;
  // Members are destroyed in reverse order, so engine_ and sub_ below go before this observer and
  // before the pointer it refers to.
  ToEngine observer_{engine_ptr_};
  std::unique_ptr<mqtt::Subscriber> sub_;
  std::unique_ptr<Engine> engine_;
  // Counts Status calls for their timestamps; a restart does not reset it.
  int seq_ = 0;
};

// With threshold 15, the value 40 is fine and 15 raises a warning; 14, 16 and 19 hold it, and the
// second 15 raises nothing new. Then 5 turns alert #1 critical under the same id, and 12 and 19
// leave it critical until 20 clears it.
TEST_F(AlertsEngine, BatteryAndVideoRaiseOnceTurnCriticalInPlaceAndClearOnce) {
  for (int64_t b : {40, 15, 14, 16, 19, 15}) Status(b, 3600, false);
  EXPECT_THAT(Events(), ElementsAre("raised battery_low warning #1"));
  for (int64_t b : {5, 12, 19}) Status(b, 3600, false);
  EXPECT_THAT(Events(), ElementsAre("raised battery_low critical #1"));
  Status(20, 3600, false);
  // Here 290 seconds of video left raises a warning; 419 holds it and only 420 clears it.
  Status(60, 290, false);
  EXPECT_THAT(Events(),
              ElementsAre("cleared battery_low critical #1", "raised video_low warning #2"));
  Status(60, 419, false);
  Status(60, 420, false);
  EXPECT_THAT(Events(), ElementsAre("cleared video_low warning #2"));
  // Both cleared alerts remain as rows, listed newest first.
  EXPECT_EQ(Rows(), "2 video_low warning cleared;1 battery_low critical cleared;");
  auto first = store::GetAlert(*db_, 1);
  ASSERT_TRUE(first);
  // The message keeps the level at which the alert turned critical, 5%, and not the 12% or 19%
  // that followed.
  EXPECT_EQ(first->message, "Front (cam-1): battery critically low at 5%");
}

TEST_F(AlertsEngine, OfflineFromTheWatchdogClearsWhenHeardAgain) {
  Heartbeat();
  // One second past the offline limit on ingestion's clock, so the scan reports the camera offline
  // to the engine.
  now_ += mqtt::kOfflineAfter + 1s;
  sub_->Handlers().ScanOnce();
  EXPECT_THAT(Events(), ElementsAre("raised camera_offline warning #1"));
  // A second scan while the camera is still silent raises nothing new.
  sub_->Handlers().ScanOnce();
  EXPECT_THAT(Events(), IsEmpty());
  // The heartbeat brings the camera back online, and that clears the alert.
  Heartbeat();
  EXPECT_THAT(Events(), ElementsAre("cleared camera_offline warning #1"));
}

TEST_F(AlertsEngine, UnconfirmedCommandClearsOnTheCommandedStateOrTheNextConfirmation) {
  const auto now = timefmt::Time::NowUTC();
  // A start that was not confirmed; a second such report for the same camera raises no second
  // alert.
  engine_->CommandSettled("cam-1", /*start=*/true, /*confirmed=*/false, now);
  engine_->CommandSettled("cam-1", true, false, now);  // one alert for both
  EXPECT_THAT(Events(), ElementsAre("raised command_unconfirmed warning #1"));
  // Clearing waits for the commanded state, and a report of not recording does not satisfy a
  // start.
  Status(50, 3600, false);  // still not recording
  EXPECT_THAT(Events(), IsEmpty());
  Status(50, 3600, true);
  EXPECT_THAT(Events(), ElementsAre("cleared command_unconfirmed warning #1"));

  // Once the start alert has cleared, an unconfirmed stop opens a new alert, #2, and a confirmed
  // stop for the same camera clears it.
  engine_->CommandSettled("cam-1", /*start=*/false, false, now);
  EXPECT_THAT(Events(), ElementsAre("raised command_unconfirmed warning #2"));
  engine_->CommandSettled("cam-1", false, /*confirmed=*/true, now);
  EXPECT_THAT(Events(), ElementsAre("cleared command_unconfirmed warning #2"));
}

TEST_F(AlertsEngine, StoppedOnItsOwnClearsWhenRecordingAgainOrAtTheTakesEnd) {
  const auto now = timefmt::Time::NowUTC();
  // Raised as critical from the start; it clears on a report of recording again or at the end of
  // the take.
  engine_->StoppedOnItsOwn("cam-1", now);
  EXPECT_THAT(Events(), ElementsAre("raised stopped_on_its_own critical #1"));
  Status(50, 3600, true);
  EXPECT_THAT(Events(), ElementsAre("cleared stopped_on_its_own critical #1"));
  engine_->StoppedOnItsOwn("cam-1", now);
  // TakeEnded names no camera, yet it clears the alert raised just before it, and both events
  // arrive in the same batch.
  engine_->TakeEnded(now);
  EXPECT_THAT(Events(), ElementsAre("raised stopped_on_its_own critical #2",
                                    "cleared stopped_on_its_own critical #2"));
}

TEST_F(AlertsEngine, ARemovedCameraTakesItsActiveAlertsAlong) {
  // Battery 4 and 30 seconds of video both reach critical at once, giving #1 and #2 before the
  // command alert #3.
  Status(4, 30, false);
  engine_->CommandSettled("cam-1", /*start=*/true, /*confirmed=*/false, timefmt::Time::NowUTC());
  EXPECT_THAT(Events(),
              ElementsAre("raised battery_low critical #1", "raised video_low critical #2",
                          "raised command_unconfirmed warning #3"));
  // Removal clears each active alert of the camera, in id order.
  engine_->CameraRemoved("cam-1", timefmt::Time::NowUTC());
  EXPECT_THAT(Events(),
              ElementsAre("cleared battery_low critical #1", "cleared video_low critical #2",
                          "cleared command_unconfirmed warning #3"));
  // Registered again, the id starts afresh: the same low battery is a new alert.
  Status(4, 3600, false);
  // Ids keep counting, so this is #4 and #1 is not reused; the low battery raises again because
  // its earlier alert was cleared on removal.
  EXPECT_THAT(Events(), ElementsAre("raised battery_low critical #4"));
}

TEST_F(AlertsEngine, ActiveAlertsSurviveARestartWithoutASecondRaise) {
  // Battery 10 raises a warning, and the scan on the advanced clock raises offline as #2.
  Status(10, 3600, false);
  Heartbeat();
  now_ += mqtt::kOfflineAfter + 1s;
  sub_->Handlers().ScanOnce();
  EXPECT_THAT(Events(),
              ElementsAre("raised battery_low warning #1", "raised camera_offline warning #2"));

  // Same database and hub, with a new subscriber and a new engine.
  Restart();
  // Still low, but #1 is already active in the database, so the new engine raises nothing.
  Status(9, 3600, false);  // still low
  EXPECT_THAT(Events(), IsEmpty());
  // Heard again by the new ingestion, which never reported it offline.
  Heartbeat();
  // The clear reaches #2, an alert the new engine did not raise itself but found active.
  EXPECT_THAT(Events(), ElementsAre("cleared camera_offline warning #2"));
  // 25 is past the clearing level of 20 seen in the first test, so #1 clears.
  Status(25, 3600, false);
  EXPECT_THAT(Events(), ElementsAre("cleared battery_low warning #1"));
  EXPECT_EQ(Rows(), "2 camera_offline warning cleared;1 battery_low warning cleared;");
}

TEST_F(AlertsEngine, StorageFailureAndLowDiskAreHubWide) {
  // Storage reports are hub-wide: the alert has no camera, and its message carries the text of the
  // storage error.
  db_->Storage().Failed(Error("database or disk is full", ErrorKind::kFull));
  EXPECT_THAT(Events(), ElementsAre("raised storage_failing critical #1"));
  db_->Storage().Stored();
  EXPECT_THAT(Events(), ElementsAre("cleared storage_failing critical #1"));
  auto row = store::GetAlert(*db_, 1);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->camera_id, std::nullopt);
  EXPECT_EQ(row->message, "Status reports cannot be stored: database or disk is full");

  // No volume has this much free; the next start with a small minimum clears it.
  Restart({.broker_down_after = 1h, .min_free_mb = int64_t{1} << 40});
  EXPECT_THAT(Events(), ElementsAre("raised disk_low warning #2"));
  // The disk_low alert stays stored across the restart, so the next engine clears #2 and does not
  // raise a new one.
  Restart({.broker_down_after = 1h, .min_free_mb = 1});
  EXPECT_THAT(Events(), ElementsAre("cleared disk_low warning #2"));
}

TEST_F(AlertsEngine, AckSetsWhoAndWhenOnce) {
  Status(10, 3600, false);
  EXPECT_THAT(Events(), ElementsAre("raised battery_low warning #1"));
  // The caller's text is stored as acked_by, and acking leaves the alert active.
  auto acked = engine_->Ack(1, "192.0.2.7");
  ASSERT_TRUE(acked) << acked.error().text();
  EXPECT_EQ(acked->acked_by, "192.0.2.7");
  ASSERT_TRUE(acked->acked_at);
  EXPECT_TRUE(acked->Active());
  // A second ack of the same alert changes neither who nor when, and it sends no second event: the
  // events below show only one.
  auto again = engine_->Ack(1, "192.0.2.8");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->acked_by, "192.0.2.7");
  EXPECT_EQ(again->acked_at->RFC3339Millis(), acked->acked_at->RFC3339Millis());
  EXPECT_THAT(Events(), ElementsAre("acked battery_low warning #1"));
  // An id with no row fails with kNoRows.
  auto unknown = engine_->Ack(99, "192.0.2.7");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(ErrorKind::kNoRows));
}

TEST_F(AlertsEngine, RetentionTrimsOnlyAlertsClearedBeforeTheCutoff) {
  const auto now = timefmt::Time::NowUTC();
  // Writes an alert row directly, with the next id from the store, raised and optionally cleared
  // the given number of hours before now.
  auto insert = [&](const char* kind, std::chrono::hours raised_ago,
                    std::optional<std::chrono::hours> cleared_ago) {
    auto id = store::NextAlertID(*db_);
    ASSERT_TRUE(id) << id.error().text();
    std::optional<timefmt::Time> cleared;
    if (cleared_ago) cleared = now.Add(-*cleared_ago);
    ASSERT_TRUE(store::SaveAlert(*db_, {.id = *id,
                                        .kind = kind,
                                        .severity = "warning",
                                        .message = kind,
                                        .raised_at = now.Add(-raised_ago),
                                        .cleared_at = cleared}));
  };
  insert("battery_low", 72h, 50h);              // cleared long ago: goes
  insert("camera_offline", 72h, std::nullopt);  // active, however old: stays
  insert("video_low", 72h, 1h);                 // cleared within the day: stays
  // With a one-day limit the cutoff is 24 hours before now. Cleared 50 hours ago is before it and
  // cleared 1 hour ago is after it; an alert that was never cleared has no clearing time to
  // compare.
  store::RetentionTask retention(*db_, {.max_age = 24h});
  // RunOnce reports what it removed for each table, here one alert row.
  EXPECT_EQ(retention.RunOnce(now).alerts, 1);
  EXPECT_EQ(Rows(), "3 video_low warning cleared;2 camera_offline warning;");
}

}  // namespace
}  // namespace corvane::alerts
