// Tickers on a real loop thread: periodic ticks until Stop, the first tick
// at once or after a period, and a Stop that ends a tick waiting on its
// stop token.

#include "internal/task/ticker.hpp"

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"

namespace corvane::task {
namespace {

using namespace std::chrono_literals;
using corvane::testing::Eventually;

void flush(LoopThread& loop) {
  std::latch done(1);
  loop.Post([&] { done.count_down(); });
  done.wait();
}

TEST(Ticker, TicksOnTheLoopUntilStopped) {
  LoopThread loop;
  std::atomic<int> ticks{0};
  std::atomic<bool> off_loop{false};
  Ticker ticker(loop, 10ms, [&](std::stop_token) {
    if (!loop.OnLoopThread()) off_loop = true;
    ++ticks;
  });
  ticker.Start();
  ASSERT_TRUE(Eventually([&] { return ticks >= 3; }));
  ticker.Stop();
  const int at_stop = ticks;
  flush(loop);
  EXPECT_EQ(ticks, at_stop);
  EXPECT_FALSE(off_loop);
}

TEST(Ticker, FirstTickAtOnceOrAfterAPeriod) {
  const struct {
    const char* name;
    Ticker::First first;
    int ticks;
  } cases[] = {
      {"at once", Ticker::First::kAtOnce, 1},
      {"after a period", Ticker::First::kAfterPeriod, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopThread loop;
    std::atomic<int> ticks{0};
    std::latch ticked(c.ticks);
    Ticker ticker(
        loop, 1h,
        [&](std::stop_token) {
          ++ticks;
          ticked.count_down();
        },
        c.first);
    ticker.Start();
    ticked.wait();
    flush(loop);
    EXPECT_EQ(ticks, c.ticks);
  }
}

TEST(Ticker, StopEndsATickWaitingOnItsStopToken) {
  LoopThread loop;
  std::latch in_tick(1);
  std::atomic<bool> woken_by_stop{false};
  Ticker ticker(
      loop, 1h,
      [&](std::stop_token stop) {
        in_tick.count_down();
        std::mutex mu;
        std::unique_lock lk(mu);
        std::condition_variable_any cv;
        cv.wait_for(lk, stop, 1h, [] { return false; });
        woken_by_stop = stop.stop_requested();
      },
      Ticker::First::kAtOnce);
  ticker.Start();
  in_tick.wait();
  ticker.Stop();  // would wait an hour for a tick that ignored the request
  EXPECT_TRUE(woken_by_stop);
}

}  // namespace
}  // namespace corvane::task
