// Handlers that answer later through a Responder (Exec::kAsync), on a real
// socket: the connection waits for the answer without holding a thread, and
// an answer that cannot come is answered 500.

#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/httpd/server_fixture.hpp"
#include "tests/support/support.hpp"

namespace corvane::httpd {
namespace {

using corvane::testing::Connection;
using corvane::testing::Http;
using corvane::testing::HttpResponse;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs the given jobs on threads of their own, joined at the end of the test.
class Later {
 public:
  ~Later() {
    for (auto& t : threads_) t.join();
  }
  template <typename Job>
  void Run(Job job) {
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(job));
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

class AsyncHandlerTest : public ServerTest {
 protected:
  // Jobs may answer after shutdown; the server goes first.
  ~AsyncHandlerTest() override { server_.reset(); }

  Later later_;
};

TEST_F(AsyncHandlerTest, AnswerFromAnotherThreadDoesNotHoldUpOthers) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::latch arrived(3);  // each request is in its handler, its answer still to come
  router_->HandleAsync("POST", "/cameras/{id}/start", [&](Request& req, Responder respond) {
    arrived.count_down();
    later_.Run([&req, released, respond = std::move(respond)]() mutable {
      released.wait_for(10s);
      // The request is still whole when the answer comes.
      Response res;
      res.status = 202;
      res.headers.Set("Content-Type", "text/plain");
      res.body = std::string(req.Param("id")) + ":" + req.body;
      respond(std::move(res));
    });
  });
  router_->Handle("GET", "/health", [](Request&, Response& res) { res.status = 200; });
  router_->Handle(
      "GET", "/db", [](Request&, Response& res) { res.status = 200; }, Exec::kBlocking);
  // One worker: an async call that kept its worker would stall /db.
  Start(ServerOptions{.port = "0", .worker_threads = 1});

  std::vector<std::future<HttpResponse>> pending;
  for (int i = 0; i < 3; ++i) {
    pending.push_back(std::async(std::launch::async, [this, i] {
      return Http(port_, "POST", "/cameras/cam-" + std::to_string(i) + "/start", {},
                  "body" + std::to_string(i));
    }));
  }
  arrived.wait();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Http(port_, "GET", "/health").status, 200);
  EXPECT_EQ(Http(port_, "GET", "/db").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  for (auto& p : pending) EXPECT_EQ(p.wait_for(0s), std::future_status::timeout);

  release.set_value();
  for (int i = 0; i < 3; ++i) {
    HttpResponse res = pending[i].get();
    EXPECT_EQ(res.status, 202);
    EXPECT_EQ(res.body, "cam-" + std::to_string(i) + ":body" + std::to_string(i));
    EXPECT_EQ(res.Header("Content-Type"), "text/plain");
  }
}

// An answer given at once, on the worker, keeps the connection usable for
// the next request.
TEST_F(AsyncHandlerTest, ImmediateAnswerKeepsTheConnectionAlive) {
  router_->HandleAsync("GET", "/now/{n}", [](Request& req, Responder respond) {
    Response res;
    res.status = 200;
    res.body = "answer " + std::string(req.Param("n"));
    respond(std::move(res));
  });
  Start();
  Connection c(port_);
  for (const char* n : {"1", "2"}) {
    ASSERT_TRUE(c.Send(std::string("GET /now/") + n + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(c.ReadUntil(std::string("answer ") + n)) << n;
  }
  EXPECT_EQ(corvane::testing::Count(c.received(), "HTTP/1.1 200 OK"), 2);
  EXPECT_THAT(c.received(), ::testing::Not(HasSubstr("Connection: close")));
}

// Every way a handler can fail to answer gets 500, and the server serves on.
TEST_F(AsyncHandlerTest, MissingAnswerIsAnswered500) {
  router_->HandleAsync("GET", "/drop", [](Request&, Responder) {});
  router_->HandleAsync("GET", "/drop-later", [this](Request&, Responder respond) {
    later_.Run([respond = std::move(respond)]() mutable {
      std::this_thread::sleep_for(50ms);
      Responder gone = std::move(respond);
    });
  });
  router_->HandleAsync("GET", "/throw",
                       [](Request&, Responder) { throw std::runtime_error("async kaput"); });
  router_->HandleAsync("GET", "/twice", [](Request&, Responder respond) {
    Response first;
    first.status = 201;
    respond(std::move(first));
    Response second;
    second.status = 202;
    respond(std::move(second));
  });
  router_->Handle("GET", "/ok", [](Request&, Response& res) { res.status = 200; });
  Start();

  const struct {
    const char* target;
    int status;
  } cases[] = {
      {"/drop", 500},
      {"/drop-later", 500},
      {"/throw", 500},
      {"/twice", 201},  // only the first answer counts
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    HttpResponse res = Http(port_, "GET", c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(res.body, "") << c.target;
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("panic: async kaput"));
  EXPECT_EQ(Http(port_, "GET", "/ok").status, 200);
}

// Shutdown waits for an answer in progress like for any request; an answer
// that comes only after the server is gone is dropped without harm.
TEST_F(AsyncHandlerTest, AnswerAfterTheServerIsGoneIsHarmless) {
  std::promise<Responder> parked;
  router_->HandleAsync("GET", "/park",
                       [&](Request&, Responder respond) { parked.set_value(std::move(respond)); });
  Start();
  Connection c(port_);
  ASSERT_TRUE(c.Send("GET /park HTTP/1.1\r\nHost: x\r\n\r\n"));
  Responder respond = parked.get_future().get();
  EXPECT_EQ(server_->Shutdown(200ms).error().kind(), ErrorKind::kClosed);
  server_.reset();
  Response late;
  late.status = 200;
  late.body = std::string(1000, 'x');
  respond(std::move(late));
  EXPECT_TRUE(c.WaitClosed(2s));
  EXPECT_THAT(c.received(), ::testing::Not(HasSubstr("200 OK")));
}

Response withStatus(int status) {
  Response res;
  res.status = status;
  return res;
}

TEST(Responder, AnswersOnceAndFallsBackWhenDropped) {
  std::vector<int> sent;
  auto record = [&sent](Response res) { sent.push_back(res.status); };
  { Responder dropped(record); }
  { Responder custom(record, withStatus(503)); }
  {
    Responder answered(record);
    answered(withStatus(204));
    answered(withStatus(205));
    EXPECT_FALSE(answered);
  }
  {
    Responder moved(record);
    Responder target = std::move(moved);
    EXPECT_FALSE(moved);
    target(withStatus(200));
  }
  {
    Responder replaced(record);
    replaced = Responder(record, withStatus(504));  // the first one falls back
  }
  EXPECT_EQ(sent, (std::vector<int>{500, 503, 204, 200, 500, 504}));
}

}  // namespace
}  // namespace corvane::httpd
