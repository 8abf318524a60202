// The HTTP server on a real socket, with routes that exercise its edges.

#include "internal/httpd/server.hpp"

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/httpd/server_fixture.hpp"
#include "tests/support/support.hpp"

namespace corvane::httpd {
namespace {

using corvane::testing::Connection;
using corvane::testing::Http;
using corvane::testing::RawExchange;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Covers both execution paths: the default handler and an Exec::kBlocking one each throw.
TEST_F(ServerTest, ExceptionInHandlerIsAnswered500AndServingGoesOn) {
  router_->Handle("GET", "/boom", [](Request&, Response&) { throw std::runtime_error("kaput"); });
  router_->Handle(
      "GET", "/slow-boom", [](Request&, Response&) { throw std::runtime_error("later"); },
      Exec::kBlocking);
  router_->Handle("GET", "/ok", [](Request&, Response& res) {
    res.status = 200;
    res.body = "fine";
  });
  Start();
  corvane::testing::HttpResponse boom, slow;
  std::string err;
  {
    // The capture is scoped so stderr is restored before the assertions run; the text is taken
    // while it is still active.
    corvane::testing::StderrCapture log;
    boom = Http(port_, "GET", "/boom");
    slow = Http(port_, "GET", "/slow-boom");
    err = log.Text();
  }
  EXPECT_EQ(boom.status, 500);
  // The exception text reaches stderr with a "panic: " prefix, never the client, so the 500 body
  // stays empty.
  EXPECT_EQ(boom.body, "");
  EXPECT_EQ(slow.status, 500);
  EXPECT_THAT(err, HasSubstr("panic: kaput"));
  EXPECT_THAT(err, HasSubstr("panic: later"));
  // After both failures the same server still answers normally.
  auto ok = Http(port_, "GET", "/ok");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "fine");
}

TEST_F(ServerTest, BlockingHandlerDoesNotStallOthers) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> entered{0};
  router_->Handle(
      "GET", "/wait",
      [released, &entered](Request&, Response& res) {
        ++entered;
        // The bounded wait keeps the handlers from hanging forever if the test fails before
        // release is set.
        released.wait_for(10s);
        res.status = 200;
      },
      Exec::kBlocking);
  router_->Handle("GET", "/fast", [](Request&, Response& res) { res.status = 204; });
  Start();
  std::vector<std::future<corvane::testing::HttpResponse>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(
        std::async(std::launch::async, [this] { return Http(port_, "GET", "/wait"); }));
  }
  // Polls until all four handlers are parked, so /fast is sent only while every blocking request
  // is in progress.
  ASSERT_TRUE(corvane::testing::Eventually([&] { return entered == 4; })) << entered;
  // Answered while the blocking handlers still wait.
  EXPECT_EQ(Http(port_, "GET", "/fast").status, 204);
  // A zero wait that times out proves none of the parked requests has been answered yet.
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);
  release.set_value();
  for (auto& w : waiting) EXPECT_EQ(w.get().status, 200);
}

TEST_F(ServerTest, OversizedHeadersGet431AndTheServerLivesOn) {
  router_->Handle("GET", "/ok", [](Request&, Response& res) { res.status = 200; });
  Start();
  // One field of 64 KiB: too long for the parser's field storage.
  std::string field(64 * 1024, 'a');
  std::string raw =
      RawExchange(port_, "GET /ok HTTP/1.1\r\nHost: x\r\nX-Big: " + field + "\r\n\r\n");
  EXPECT_THAT(raw, ::testing::StartsWith("HTTP/1.1 431"));
  // More than 1 MiB of header fields in all.
  std::string many;
  // Forty fields of about 30000 bytes each come to roughly 1.2 MB, over 1 MiB in total while each
  // field is shorter than the single one above.
  for (int i = 0; i < 40; ++i)
    many += "X-F" + std::to_string(i) + ": " + std::string(30000, 'b') + "\r\n";
  raw = RawExchange(port_, "GET /ok HTTP/1.1\r\nHost: x\r\n" + many + "\r\n");
  EXPECT_THAT(raw, ::testing::StartsWith("HTTP/1.1 431"));
  // Both refusals leave the server able to serve a normal request.
  EXPECT_EQ(Http(port_, "GET", "/ok").status, 200);
}

TEST_F(ServerTest, BodiesExpectContinueAndTheBodyLimit) {
  router_->Handle("POST", "/echo", [](Request& req, Response& res) {
    // The server sets body_error when the body breaks the limit; the handler echoes that text with
    // a 400 instead of the body.
    res.status = req.body_error.empty() ? 200 : 400;
    res.body = req.body_error.empty() ? req.body : req.body_error;
  });
  Start(ServerOptions{.port = "0", .max_body_bytes = 1000});

  Connection c(port_);
  // With Expect: 100-continue the client holds the body back until the interim 100 answer arrives,
  // which the next line waits for.
  c.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(c.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n"));
  c.Send("hello");
  ASSERT_TRUE(c.ReadUntil("hello"));

  // Exactly max_body_bytes (1000) is still accepted.
  auto fits = Http(port_, "POST", "/echo", {}, std::string(1000, 'x'));
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body.size(), 1000u);

  // One byte over: the handler hears of it and the connection closes after.
  Connection over(port_);
  over.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n" +
            std::string(1001, 'x'));
  EXPECT_TRUE(over.WaitClosed(5s));
  EXPECT_THAT(over.received(), HasSubstr("http: request body too large"));
  EXPECT_THAT(over.received(), HasSubstr("Connection: close"));
}

TEST_F(ServerTest, HeadGetsHeadersWithoutBody) {
  router_->HandleAll("/page", [](Request&, Response& res) {
    res.status = 200;
    res.body = "<html>hello</html>";
  });
  Start();
  std::string raw =
      RawExchange(port_, "HEAD /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // 18 is the length of "<html>hello</html>" (6 + 5 + 7 bytes), which HEAD must report without
  // sending it.
  EXPECT_THAT(raw, HasSubstr("Content-Length: 18"));
  // Ending right after the blank line means no body bytes follow; Connection: close lets
  // RawExchange see the end.
  EXPECT_THAT(raw, ::testing::EndsWith("\r\n\r\n"));
}

TEST_F(ServerTest, StreamsFramesAndNoticesTheClientLeaving) {
  std::promise<std::shared_ptr<Stream>> started;
  std::promise<bool> ended;
  router_->Handle("GET", "/stream", [&](Request&, Response& res) {
    res.headers.Set("Content-Type", "text/event-stream");
    res.stream = std::make_shared<StreamOptions>();
    // A queue of two frames is enough for the single TryWrite below.
    res.stream->queue_capacity = 2;
    res.stream->on_start = [&](const std::shared_ptr<Stream>& s) { started.set_value(s); };
    res.stream->on_end = [&](bool gone) { ended.set_value(gone); };
  });
  Start();
  Connection c(port_);
  c.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  auto stream = started.get_future().get();
  stream->WriteDirect("first\n");
  EXPECT_TRUE(stream->TryWrite("second\n"));
  ASSERT_TRUE(c.ReadUntil("second\n"));
  EXPECT_THAT(c.received(), HasSubstr("Transfer-Encoding: chunked"));
  // Chunked framing: "first\n" is 6 bytes, so its chunk size line is "6".
  EXPECT_THAT(c.received(), HasSubstr("6\r\nfirst\n\r\n"));
  // The ticker sends the comment frame every 50 ms while no other frame is written.
  stream->StartTicker(50ms, ": tick\n\n");
  EXPECT_TRUE(c.ReadUntil(": tick\n\n"));
  c.Close();
  auto gone = ended.get_future();
  ASSERT_EQ(gone.wait_for(5s), std::future_status::ready);
  // on_end gets true because the client closed the connection.
  EXPECT_TRUE(gone.get());
  // Once the stream has ended, TryWrite refuses.
  EXPECT_FALSE(stream->TryWrite("late"));
}

TEST_F(ServerTest, FullStreamQueueRefusesFrames) {
  std::promise<std::shared_ptr<Stream>> started;
  router_->Handle("GET", "/stream", [&](Request&, Response& res) {
    res.stream = std::make_shared<StreamOptions>();
    res.stream->queue_capacity = 3;
    res.stream->on_start = [&](const std::shared_ptr<Stream>& s) { started.set_value(s); };
  });
  Start();
  Connection c(port_);  // never reads
  c.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  auto stream = started.get_future().get();
  // Fill the socket buffers, then the queue.
  std::string big(1 << 20, 'x');
  int accepted = 0;
  // The loop stops at the first refused write, because accepted then falls behind i; at most 64
  // MiB is offered.
  for (int i = 0; i < 64 && accepted == i; ++i) accepted += stream->TryWrite(big) ? 1 : 0;
  // The writer moves queued frames into the socket until it blocks; once it
  // has, the queue fills and stays full.
  ASSERT_TRUE(corvane::testing::Eventually([&] { return !stream->TryWrite("x"); }));
  int refused = 0;
  for (int i = 0; i < 10; ++i) refused += stream->TryWrite("x") ? 0 : 1;
  EXPECT_GT(refused, 0);
  // Ends the stream so the connection that never reads can be closed.
  stream->Close();
}

// A producer that offers its next frame only when the stream says it has
// room gets a whole body through a queue of one, without polling.
TEST_F(ServerTest, StreamCallsBackWhenItHasRoom) {
  struct Producer {
    std::mutex mu;
    std::shared_ptr<Stream> stream;
    int next = 0;  // the frame to offer next
    void Offer() {
      std::lock_guard lock(mu);
      if (!stream) return;
      while (next < 200 && stream->TryWrite("frame " + std::to_string(next) + "\n")) ++next;
      // Finishing after frame 199 ends the body, which lets Http return the whole response.
      if (next == 200) stream->Finish();
    }
  };
  auto producer = std::make_shared<Producer>();
  router_->Handle("GET", "/frames", [producer](Request&, Response& res) {
    res.stream = std::make_shared<StreamOptions>();
    res.stream->queue_capacity = 1;
    res.stream->on_start = [producer](const std::shared_ptr<Stream>& s) {
      producer->stream = s;
      producer->Offer();
    };
    res.stream->on_room = [producer] { producer->Offer(); };
    // The stream holds on_room, which holds the producer: let go at the end.
    res.stream->on_end = [producer](bool) {
      std::lock_guard lock(producer->mu);
      // Dropping the stream here breaks the cycle from stream to on_room to producer to stream.
      producer->stream.reset();
    };
  });
  Start();
  auto res = Http(port_, "GET", "/frames");
  ASSERT_EQ(res.status, 200);
  std::string want;
  for (int i = 0; i < 200; ++i) want += "frame " + std::to_string(i) + "\n";
  EXPECT_EQ(res.body, want);
}

TEST_F(ServerTest, ShutdownClosesIdleAndFinishesActive) {
  std::promise<void> in_handler;
  router_->Handle(
      "GET", "/work",
      [&](Request&, Response& res) {
        in_handler.set_value();
        // The handler's work: the request is still active while Shutdown runs,
        // which is what this test needs; no condition ends it sooner.
        std::this_thread::sleep_for(300ms);
        res.status = 200;
        res.body = "done";
      },
      Exec::kBlocking);
  Start();
  Connection idle(port_);
  auto active = std::async(std::launch::async, [this] { return Http(port_, "GET", "/work"); });
  in_handler.get_future().wait();
  // The test expects Shutdown to report ErrorKind::kClosed; the 5 s bound is far longer than the
  // handler's 300 ms of work.
  EXPECT_EQ(server_->Shutdown(5s).error().kind(), ErrorKind::kClosed);
  // The idle connection is closed at once while the active request runs on.
  EXPECT_TRUE(idle.WaitClosed(1s));
  auto res = active.get();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "done");
  // Destroyed here, after the active answer has been read.
  server_.reset();
}

TEST_F(ServerTest, IdleConnectionsAreClosedAfterTheIdleLimit) {
  router_->Handle("GET", "/ok", [](Request&, Response& res) { res.status = 200; });
  // The read timeout is longer than the idle limit, so the close after the answer can only come
  // from the 200 ms idle limit.
  Start(ServerOptions{.port = "0",
                      .read_timeout = std::chrono::seconds(5),
                      .idle_timeout = std::chrono::milliseconds(200)});
  Connection c(port_);
  c.Send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(c.ReadUntil("\r\n\r\n"));
  EXPECT_TRUE(c.WaitClosed(3s));
}

// Connections beyond the cap get a bare 503 at once, and without timeouts
// a connection that sends nothing still gives its slot back.
TEST_F(ServerTest, ConnectionsAreCappedAndSilentOnesDoNotStay) {
  router_->Handle("GET", "/ok", [](Request&, Response& res) { res.status = 200; });
  Start(ServerOptions{.port = "0", .max_connections = 3, .silent_limit = std::chrono::seconds(2)});
  std::vector<std::unique_ptr<Connection>> silent;
  // Three connections that never send fill the cap of three.
  for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<Connection>(port_));
  auto refused = Http(port_, "GET", "/ok");
  // The fourth connection is refused with 503 and Retry-After: 1.
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.Header("Retry-After"), "1");
  // silent_limit (2 s) closes each silent connection, freeing its slot.
  for (auto& c : silent) EXPECT_TRUE(c->WaitClosed(10s));
  // With slots freed, a new request is served again.
  EXPECT_EQ(Http(port_, "GET", "/ok").status, 200);
}

TEST_F(ServerTest, ListenFailureIsReported) {
  Start();
  ServerOptions taken{.port = std::to_string(port_)};
  // A second server asked for the port the first already holds.
  Server second(taken, router_);
  auto st = second.ListenAndServe();
  ASSERT_FALSE(st);
  // The text names the port and the failing bind step.
  EXPECT_EQ(st.error().text(),
            "listen tcp :" + std::to_string(port_) + ": bind: address already in use");
}

}  // namespace
}  // namespace corvane::httpd
