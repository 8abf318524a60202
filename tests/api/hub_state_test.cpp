// GET /hub as a library: the real handler over a real database file and the
// real Ingest on the test's clock, so the watchdog's 120 s pass at once. The
// executable's answer (shape, key check, live heartbeats) is in api_test.

#include "internal/api/hub_state.hpp"

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/mqtt/ingest.hpp"
#include "tests/support/support.hpp"
#include "tests/support/test_server.hpp"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace t = corvane::testing;

// The MQTT side's state as the hub serves it: the Ingest's heartbeats and a
// link state the test sets.
class IngestState : public api::StateSource {
 public:
  explicit IngestState(const mqtt::Ingest& ingest) : ingest_(ingest) {}
  api::LinkState Link() const override { return link; }
  std::vector<api::HeardCamera> Heard() const override { return ingest_.Heard(); }
  api::LinkState link;

 private:
  const mqtt::Ingest& ingest_;
};

class HubStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Open(dir_.File("hub.db"));
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
    hub_ = events::NewHub();
    sink_ = mqtt::NewHubSink(*hub_);
    ingest_ = std::make_unique<mqtt::Ingest>(*db_, *sink_, [this] { return now_; });
    state_ = std::make_unique<IngestState>(*ingest_);
    state_->link = {false, "broker.local:1883", timefmt::Time::FromUnix(1'780'000'000, 0)};
    auto api = std::make_shared<httpd::Router>();
    api->Handle("GET", "/hub",
                GetHubState(*db_, {"9.8.7", timefmt::Time::FromUnix(1'770'000'000, 0)}, *state_));
    server_ = std::make_unique<t::TestServer>(api);
  }

  void Register(const std::string& id) {
    ASSERT_TRUE(db_->Exec("INSERT INTO cameras (camera_id, friendly_name) VALUES (?, 'x')", id));
  }
  void Heartbeat(const std::string& id) {
    ingest_->onMessage("corvane/cameras/" + id + "/heartbeat", "{}");
  }
  // The cameras array, each as "<id> <state> <heartbeat or null>".
  std::string Cameras() {
    auto res = t::Http(server_->port(), "GET", "/hub");
    EXPECT_EQ(res.status, 200);
    std::string out;
    const std::regex cam(
        R"re(\{"camera_id":"([^"]+)","last_heartbeat":(null|"[^"]+"),"state":"([a-z]+)"\})re");
    for (auto it = std::sregex_iterator(res.body.begin(), res.body.end(), cam);
         it != std::sregex_iterator(); ++it) {
      out +=
          (*it)[1].str() + " " + (*it)[3].str() + ((*it)[2] == "null" ? " null" : " time") + "\n";
    }
    return out;
  }

  t::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  std::shared_ptr<events::Hub> hub_;
  std::unique_ptr<mqtt::EventSink> sink_;
  Clock::time_point now_ = Clock::now();
  std::unique_ptr<mqtt::Ingest> ingest_;
  std::unique_ptr<IngestState> state_;
  std::unique_ptr<t::TestServer> server_;
};

TEST_F(HubStateTest, AnswersTheFixedPartsAndTheLink) {
  auto res = t::Http(server_->port(), "GET", "/hub");
  EXPECT_EQ(res.status, 200);
  // The storage part (its time and free space vary) has a test of its own.
  EXPECT_TRUE(res.body.starts_with(
      R"({"version":"9.8.7","started_at":"2026-02-02T02:40:00Z",)"
      R"("mqtt":{"connected":false,"broker":"broker.local:1883","since":"2026-05-28T20:26:40Z"},)"
      R"("cameras":[],"storage":{"writable":true,"last_error":null,"since":")"))
      << res.body;
}

TEST_F(HubStateTest, OfflineLastsAcrossRequestsUntilTheNextHeartbeat) {
  for (const char* id : {"cam-c", "cam-a", "cam-b", "cam-d"}) Register(id);
  const auto start = now_;
  Heartbeat("cam-a");
  Heartbeat("cam-b");
  Heartbeat("cam-c");
  Heartbeat("unregistered");
  EXPECT_EQ(Cameras(),
            "cam-a alive time\ncam-b alive time\ncam-c alive time\ncam-d unknown null\n");

  // cam-c keeps beating; cam-a and cam-b go silent past the limit.
  now_ = start + 100s;
  Heartbeat("cam-c");
  now_ = start + mqtt::kOfflineAfter + 1s;
  ingest_->ScanOnce();
  const std::string offline =
      "cam-a offline time\ncam-b offline time\ncam-c alive time\ncam-d unknown null\n";
  // A page loaded now, and again later (the watchdog scanning on), sees
  // the same.
  EXPECT_EQ(Cameras(), offline);
  now_ += 10 * mqtt::kOfflineAfter;
  Heartbeat("cam-c");
  ingest_->ScanOnce();
  EXPECT_EQ(Cameras(), offline);

  // A heartbeat brings one back.
  Heartbeat("cam-b");
  EXPECT_EQ(Cameras(),
            "cam-a offline time\ncam-b alive time\ncam-c alive time\ncam-d unknown null\n");
}

}  // namespace
}  // namespace corvane::api
