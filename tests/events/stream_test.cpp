// The event stream of the real executable at /api/v1/events/stream, read on
// raw sockets.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/support.hpp"

namespace corvane::events::testing {
namespace {

using corvane::testing::Broker;
using corvane::testing::Hub;
using corvane::testing::StreamReader;
using corvane::testing::WaitForBrokerLink;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The hub's first event is its own "mqtt_connected" as it reaches the
// broker at start-up (the tests wait for it); the streams' connected frames
// come after it.
constexpr int kFirstStreamId = 2;

std::string connectedFrame(int id) {
  const std::string n = std::to_string(id);
  return "id: " + n + "\nevent: connected\ndata: {\"id\":" + n +
         ",\"ts\":\"<ts>\",\"type\":\"connected\"}\n\n";
}

// The headers every answer on the stream's path carries. Pages of any site
// may read the stream only on a hub whose API key guards it.
void expectStreamHeaders(const StreamReader& r, bool any_origin = false) {
  EXPECT_EQ(r.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.Header("Connection"), "keep-alive");
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), any_origin ? "*" : "");
  EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Last-Event-ID");
}

// Each test starts its own hub, so that ids start afresh; the broker they use
// is shared (without one, start-up waits for it).
class EventStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { broker_ = new Broker(); }
  static void TearDownTestSuite() {
    delete broker_;
    broker_ = nullptr;
  }
  static std::string config() {
    return "port: {port}\nmqtt:\n  broker: " + broker_->address() + "\n";
  }

  static Broker* broker_;
};

Broker* EventStream::broker_ = nullptr;

TEST_F(EventStream, EachConnectionOpensWithItsOwnConnectedFrame) {
  Hub hub(config());
  ASSERT_TRUE(WaitForBrokerLink(hub.port(), true));
  StreamReader first(hub.port());
  ASSERT_TRUE(first.ReadHead());
  EXPECT_EQ(first.status(), 200);
  expectStreamHeaders(first);
  EXPECT_EQ(first.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(first.Header("Content-Length"), "");
  EXPECT_EQ(first.NextFrame(), connectedFrame(kFirstStreamId));

  // Every method opens a stream; each takes the next id.
  StreamReader second(hub.port(), "POST", {"Content-Length: 0"});
  EXPECT_EQ(second.NextFrame(), connectedFrame(kFirstStreamId + 1));
  StreamReader third(hub.port());
  EXPECT_EQ(third.NextFrame(), connectedFrame(kFirstStreamId + 2));
  // Others connecting sends the first nothing.
  EXPECT_EQ(first.NextFrame(300ms), "");
}

TEST_F(EventStream, LastEventIdAnnouncesTheReconnection) {
  Hub hub(config());
  ASSERT_TRUE(WaitForBrokerLink(hub.port(), true));
  const struct {
    std::string header;       // request header line, "" for none
    std::string reconnected;  // frame expected before the connected one, "" for none
  } cases[] = {
      {"Last-Event-ID: 42",
       "id: 42\nevent: reconnected\ndata: {\"type\":\"reconnected\",\"last_event_id\":\"42\"}\n\n"},
      {"last-event-id: abc-7",
       "id: abc-7\nevent: reconnected\ndata: "
       "{\"type\":\"reconnected\",\"last_event_id\":\"abc-7\"}\n\n"},
      {"Last-Event-ID:", ""},
      {"", ""},
      // The value is a JSON string in the data, whatever it holds.
      {"Last-Event-ID: 7\",\"x\":\"\\",
       "id: 7\",\"x\":\"\\\nevent: reconnected\ndata: {\"type\":\"reconnected\","
       "\"last_event_id\":\"7\\\",\\\"x\\\":\\\"\\\\\"}\n\n"},
  };
  int id = kFirstStreamId - 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    StreamReader r(
        hub.port(), "GET",
        c.header.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.header});
    if (!c.reconnected.empty()) {
      EXPECT_EQ(r.NextFrame(), c.reconnected);
    }
    // The reconnected frame takes no id.
    EXPECT_EQ(r.NextFrame(), connectedFrame(++id));
  }
}

TEST_F(EventStream, OptionsAnswersWithoutOpeningAStream) {
  Hub hub(config());
  ASSERT_TRUE(WaitForBrokerLink(hub.port(), true));
  {
    StreamReader options(hub.port(), "OPTIONS");
    ASSERT_TRUE(options.ReadHead());
    EXPECT_EQ(options.status(), 200);
    expectStreamHeaders(options);
    EXPECT_EQ(options.Header("Content-Length"), "0");
    EXPECT_EQ(options.Pending(), "");
  }
  // No id was taken, and the closed connection was no stream.
  StreamReader r(hub.port());
  EXPECT_EQ(r.NextFrame(), connectedFrame(kFirstStreamId));
  EXPECT_THAT(hub.process().Stderr(), Not(HasSubstr("SSE")));
}

TEST_F(EventStream, CrossOriginReadingOnlyBehindAnApiKey) {
  Hub hub(config() + "api_key: k\n");
  StreamReader r(hub.port(), "GET", {"X-API-Key: k"});
  ASSERT_TRUE(r.ReadHead());
  EXPECT_EQ(r.status(), 200);
  expectStreamHeaders(r, /*any_origin=*/true);
  StreamReader options(hub.port(), "OPTIONS", {"X-API-Key: k"});
  ASSERT_TRUE(options.ReadHead());
  expectStreamHeaders(options, /*any_origin=*/true);
}

// HTTP/1.0 knows no chunked coding: the frames come as they are and the body
// ends with the connection. HEAD gets the head a GET gets, and no stream.
TEST_F(EventStream, Http10AndHeadAreServedAsTheyAsk) {
  Hub hub(config());
  ASSERT_TRUE(WaitForBrokerLink(hub.port(), true));
  {
    corvane::testing::Connection c(hub.port());
    c.Send(std::string("HEAD ") + std::string(corvane::testing::kStreamPath) +
           " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(c.ReadUntil("\r\n\r\n"));
    EXPECT_THAT(c.received(), ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(c.received(), HasSubstr("Content-Type: text/event-stream\r\n"));
    EXPECT_THAT(c.received(), HasSubstr("Transfer-Encoding: chunked\r\n"));
    // Nothing follows the head, and the connection takes the next request.
    c.ReadFor(300ms);
    EXPECT_THAT(c.received(), ::testing::EndsWith("\r\n\r\n"));
    c.Send("GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(c.ReadUntil(R"({"status":"ok"})"));
  }

  corvane::testing::Connection old(hub.port());
  old.Send(std::string("GET ") + std::string(corvane::testing::kStreamPath) + " HTTP/1.0\r\n\r\n");
  // The HEAD request took no id: this stream's connected frame is the first.
  ASSERT_TRUE(old.ReadUntil("\"type\":\"connected\"}\n\n"));
  const std::string& got = old.received();
  EXPECT_THAT(got, ::testing::StartsWith("HTTP/1.0 200 OK\r\n"));
  EXPECT_THAT(got, Not(HasSubstr("Transfer-Encoding")));
  EXPECT_THAT(got, Not(HasSubstr("Content-Length")));
  EXPECT_THAT(got, HasSubstr("Connection: close\r\n"));
  EXPECT_THAT(got, HasSubstr("\r\n\r\nid: 2\nevent: connected\ndata: {\"id\":2,"));
  old.Close();
  EXPECT_TRUE(hub.process().WaitForStderr("SSE client disconnected"));
  // Only the HTTP/1.0 stream was ever registered.
  EXPECT_EQ(corvane::testing::Count(hub.process().Stderr(), "SSE client disconnected"), 1);
}

TEST_F(EventStream, ClientThatGoesAwayIsLogged) {
  Hub hub(config());
  ASSERT_TRUE(WaitForBrokerLink(hub.port(), true));
  StreamReader stays(hub.port());
  ASSERT_EQ(stays.NextFrame(), connectedFrame(kFirstStreamId));
  {
    StreamReader leaves(hub.port());
    ASSERT_EQ(leaves.NextFrame(), connectedFrame(kFirstStreamId + 1));
  }
  EXPECT_TRUE(hub.process().WaitForStderr("SSE client disconnected"));
  EXPECT_EQ(corvane::testing::Count(hub.process().Stderr(), "SSE client disconnected"), 1);
}

// An open stream never becomes idle, so the graceful shutdown runs out its
// five seconds and the stream is cut.
TEST_F(EventStream, SigtermWithAnOpenStreamEndsAfterTheGracePeriod) {
  Hub hub(config());
  ASSERT_TRUE(WaitForBrokerLink(hub.port(), true));
  StreamReader r(hub.port());
  ASSERT_EQ(r.NextFrame(), connectedFrame(kFirstStreamId));
  const auto signalled = Clock::now();
  hub.process().Signal(SIGTERM);
  auto status = hub.process().Wait(30s);
  const auto took = Clock::now() - signalled;
  ASSERT_TRUE(status.has_value()) << "still running 30 s after SIGTERM";
  EXPECT_EQ(*status, 0);
  EXPECT_GE(took, 4s);
  EXPECT_TRUE(r.WaitClosed(5s));
}

}  // namespace
}  // namespace corvane::events::testing
