// The hub behind a real HTTP server on a loopback port, with a heartbeat
// period short enough to watch: broadcasting, heartbeats, slow clients and
// registration.

#include "internal/events/hub.hpp"

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/httpd/server.hpp"
#include "pkg/models/camera.hpp"
#include "tests/support/support.hpp"
#include "tests/support/test_server.hpp"

namespace corvane::events {

// A payload of any size, to fill socket buffers quickly.
struct Blob {
  std::string text;
};
void WriteJSON(json::Writer& w, const Blob& b) { w.String(b.text); }

namespace {

using corvane::testing::StreamReader;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr int64_t k2026_06_06_122345 = 1780748625;  // 2026-06-06T12:23:45Z

// The id on a frame's first line, or -1.
int64_t frameID(const std::string& frame) {
  if (!frame.starts_with("id: ")) return -1;
  return std::stoll(frame.substr(4, frame.find('\n') - 4));
}

class HubTest : public ::testing::Test {
 protected:
  void Start(std::chrono::milliseconds heartbeat = kHeartbeatPeriod,
             std::chrono::milliseconds stall_limit = kClientStallLimit) {
    hub_ = NewHub(heartbeat, stall_limit);
    auto api = std::make_shared<httpd::Router>();
    api->HandleAll("/events/stream", hub_->Handler());
    auto root = std::make_shared<httpd::Router>();
    root->Mount("/api/v1", api);
    server_ = std::make_unique<corvane::testing::TestServer>(root);
    port_ = server_->port();
  }

  // Opens a stream and reads its connected frame: from then on the client
  // is registered.
  std::unique_ptr<StreamReader> Connect(int64_t want_id) {
    auto r = std::make_unique<StreamReader>(port_);
    EXPECT_EQ(r->NextFrame(), "id: " + std::to_string(want_id) +
                                  "\nevent: connected\ndata: {\"id\":" + std::to_string(want_id) +
                                  ",\"ts\":\"<ts>\",\"type\":\"connected\"}\n\n");
    return r;
  }

  // Waits until the hub holds `n` clients; false when it does not within 10 s.
  bool WaitForClients(size_t n) {
    return corvane::testing::Eventually([&] { return hub_->ClientCount() == n; }, 10s);
  }

  std::shared_ptr<Hub> hub_;
  std::unique_ptr<corvane::testing::TestServer> server_;
  int port_ = 0;
};

TEST_F(HubTest, HeartbeatCommentsArriveEveryPeriod) {
  Start(100ms);
  auto r = Connect(1);
  EXPECT_EQ(r->NextFrame(), ": heartbeat\n\n");
  EXPECT_EQ(r->NextFrame(), ": heartbeat\n\n");
  // Heartbeats take no ids.
  hub_->Broadcast(kEventCameraRegistered, models::Camera{.camera_id = "c"});
  std::string frame;
  while ((frame = r->NextFrame()) == ": heartbeat\n\n") {
  }
  EXPECT_EQ(frameID(frame), 2);
}

TEST_F(HubTest, EveryClientGetsTheEventFramesInBroadcastOrder) {
  Start();
  std::vector<std::unique_ptr<StreamReader>> readers;
  for (int64_t id = 1; id <= 3; ++id) readers.push_back(Connect(id));

  const models::CameraStatus status{
      .camera_id = "cam-1",
      .friendly_name = "Front <left> & co",
      .battery_pct = 80,
      .video_remaining_sec = std::nullopt,
      .recording = true,
      .mode = "video",
      .resolution = "4K",
      .fps = 30,
      .online = true,
      .last_seen = timefmt::Time::FromUnix(k2026_06_06_122345, 500'000'000, 7200, "CEST")};
  const models::Camera camera{.camera_id = "cam-2",
                              .friendly_name = "Back",
                              .mac_address = "aa:bb:cc:dd:ee:ff",
                              .created_at = timefmt::Time::FromUnix(k2026_06_06_122345, 0),
                              .updated_at = timefmt::Time::FromUnix(k2026_06_06_122345, 0)};
  hub_->Broadcast(kEventCameraStatus, status);
  hub_->Broadcast(kEventCameraRegistered, camera);

  const std::string want[] = {
      "id: 4\nevent: camera_status\ndata: "
      R"({"id":4,"payload":{"camera_id":"cam-1","friendly_name":"Front \u003cleft\u003e \u0026 co",)"
      R"("battery_pct":80,"video_remaining_sec":null,"recording":true,"mode":"video","resolution":"4K",)"
      R"("fps":30,"online":true,"last_seen":"2026-06-06T14:23:45.5+02:00"},"ts":"<ts>","type":"camera_status"})"
      "\n\n",
      "id: 5\nevent: camera_registered\ndata: "
      R"({"id":5,"payload":{"camera_id":"cam-2","friendly_name":"Back","mac_address":"aa:bb:cc:dd:ee:ff",)"
      R"("created_at":"2026-06-06T12:23:45Z","updated_at":"2026-06-06T12:23:45Z"},"ts":"<ts>",)"
      R"("type":"camera_registered"})"
      "\n\n",
  };
  for (size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE("client " + std::to_string(i + 1));
    for (const auto& frame : want) EXPECT_EQ(readers[i]->NextFrame(), frame);
  }
}

TEST_F(HubTest, EventsNobodyReceivesStillUseIds) {
  Start();
  hub_->Broadcast(kEventCameraStatus, models::CameraStatus{});
  hub_->Broadcast(kEventCameraOffline, models::CameraStatus{});
  auto r = Connect(3);

  // A payload JSON cannot hold is logged and sent to nobody; its id is gone.
  {
    corvane::testing::StderrCapture log;
    hub_->Broadcast("status_log", models::StatusLog{.raw_battery_pct = std::nan("")});
    EXPECT_THAT(log.Text(), HasSubstr("SSE marshal error: json: unsupported value"));
  }

  hub_->Broadcast(kEventCameraOffline, models::CameraStatus{.camera_id = "cam-9"});
  std::string next = r->NextFrame();
  EXPECT_EQ(frameID(next), 5) << next;
  EXPECT_THAT(
      next,
      StartsWith(
          "id: 5\nevent: camera_offline\ndata: {\"id\":5,\"payload\":{\"camera_id\":\"cam-9\""));
}

TEST_F(HubTest, ConcurrentBroadcastsTakeDistinctIds) {
  Start();
  auto r = Connect(1);
  // Fewer frames than a client's queue holds, so none may be dropped.
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([this] {
      for (int i = 0; i < kEach; ++i) hub_->Broadcast(kEventCameraStatus, models::CameraStatus{});
    });
  }
  for (auto& p : producers) p.join();
  std::set<int64_t> ids;
  for (int i = 0; i < kThreads * kEach; ++i) ids.insert(frameID(r->NextFrame()));
  ASSERT_EQ(ids.size(), size_t{kThreads * kEach});
  EXPECT_EQ(*ids.begin(), 2);
  EXPECT_EQ(*ids.rbegin(), 1 + kThreads * kEach);
}

// A client that stops reading fills its socket buffers and then its queue;
// from then on it loses events, one log line each, while a client that
// keeps up loses none.
TEST_F(HubTest, SlowClientLosesEventsWhileAFastOneGetsAll) {
  Start();
  auto slow = Connect(1);
  auto fast = Connect(2);

  constexpr int kEvents = 1000;
  const Blob blob{std::string(32 * 1024, 'x')};

  std::mutex mu;
  std::condition_variable cv;
  int64_t fast_last = 2;
  bool fast_in_order = true;
  std::thread reader([&] {
    for (int i = 0; i < kEvents; ++i) {
      int64_t id = frameID(fast->NextFrame());
      std::lock_guard lock(mu);
      fast_in_order = fast_in_order && id == fast_last + 1;
      fast_last = id;
      cv.notify_all();
      if (id < 0) return;
    }
  });

  corvane::testing::StderrCapture log;
  for (int64_t i = 1; i <= kEvents; ++i) {
    hub_->Broadcast("blob", blob);
    // Paced by the fast reader, so only the slow client falls behind.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return fast_last >= 2 + i || !fast_in_order; }));
  }
  reader.join();
  EXPECT_TRUE(fast_in_order);
  EXPECT_EQ(fast_last, 2 + kEvents);

  // The slow client now reads what reached it. Once it has caught up, a
  // marker event closes the count.
  int received = 0;
  int64_t last = 2;
  bool in_order = true;
  auto take = [&](const std::string& frame) {
    in_order = in_order && frameID(frame) > last;
    last = frameID(frame);
    if (frame.find("\nevent: blob\n") != std::string::npos) ++received;
  };
  for (std::string frame; !(frame = slow->NextFrame(2s)).empty();) take(frame);
  const int64_t marker_id = 3 + kEvents;
  hub_->Broadcast("marker", Blob{"end"});
  while (last != marker_id) {
    std::string frame = slow->NextFrame();
    ASSERT_FALSE(frame.empty()) << "no marker event";
    take(frame);
  }

  const int dropped = kEvents - received;
  EXPECT_GT(dropped, 0);
  EXPECT_GE(received, static_cast<int>(kClientQueueFrames));
  EXPECT_TRUE(in_order);
  // Every lost event is counted in the log, but not one line each: a line
  // when the client starts losing, then counts (the last when the marker
  // went through).
  const std::string err = log.Text();
  const int started = corvane::testing::Count(err, "SSE client buffer full, dropping event\n");
  int counted = 0;
  int count_lines = 0;
  static const std::regex kCount(R"(SSE client buffer full, dropped (\d+) more events\n)");
  for (std::sregex_iterator it(err.begin(), err.end(), kCount), end; it != end; ++it) {
    counted += std::stoi((*it)[1]);
    ++count_lines;
  }
  EXPECT_EQ(started + counted, dropped) << err;
  EXPECT_LT(started + count_lines, dropped / 4) << err;
}

// A client that takes nothing is cut off after the stall limit, whether
// nothing more is offered to it (its write cannot progress) or events keep
// coming (its queue stays full): logged, unregistered, the connection reset.
TEST_F(HubTest, ClientThatTakesNothingIsDisconnectedAfterTheStallLimit) {
  Start(kHeartbeatPeriod, 1s);
  const Blob blob{std::string(128 * 1024, 'x')};
  for (const bool keep_offering : {false, true}) {
    SCOPED_TRACE(keep_offering ? "events keep coming" : "one blocked write");
    corvane::testing::StderrCapture log;
    corvane::testing::Connection stuck(port_);
    ASSERT_TRUE(stuck.Send("GET /api/v1/events/stream HTTP/1.1\r\nHost: hub\r\n\r\n"));
    ASSERT_TRUE(WaitForClients(1));
    // Far more than the socket buffers hold, far fewer frames than the queue.
    for (int i = 0; i < 100; ++i) hub_->Broadcast("blob", blob);
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (keep_offering && hub_->ClientCount() > 0 && std::chrono::steady_clock::now() < give_up) {
      hub_->Broadcast("blob", blob);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(WaitForClients(0));
    EXPECT_TRUE(log.WaitFor("SSE client took nothing for 1s, disconnecting\n")) << log.Text();
    EXPECT_TRUE(log.WaitFor("SSE client disconnected\n"));
    EXPECT_TRUE(stuck.WaitClosed(10s));
  }
}

TEST_F(HubTest, ClientsAreRegisteredOnlyWhileTheirStreamIsOpen) {
  Start();
  {
    // Answered on a connection that stays open.
    StreamReader options(port_, "OPTIONS");
    ASSERT_TRUE(options.ReadHead());
    EXPECT_EQ(options.status(), 200);
    EXPECT_EQ(hub_->ClientCount(), 0u);
  }
  auto stays = Connect(1);
  auto leaves = Connect(2);
  EXPECT_EQ(hub_->ClientCount(), 2u);

  bool unregistered = false;
  std::string next, err;
  {
    corvane::testing::StderrCapture log;
    leaves->Close();
    unregistered = WaitForClients(1);
    hub_->Broadcast(kEventCameraStatus, models::CameraStatus{});
    next = stays->NextFrame();
    err = log.Text();
  }
  EXPECT_TRUE(unregistered);
  EXPECT_EQ(frameID(next), 3);
  EXPECT_EQ(corvane::testing::Count(err, "SSE client disconnected\n"), 1);
  EXPECT_THAT(err, ::testing::Not(HasSubstr("buffer full")));
}

}  // namespace
}  // namespace corvane::events
