// Deadline timers on a real loop thread: deadline order, cancelling before
// and after the deadline, and stopping with a callback in hand.

#include "internal/task/deadline_timer.hpp"

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "internal/task/loop_thread.hpp"

namespace corvane::task {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineTimer::Clock;

// Returns once the loop has run everything posted to it before.
void flush(LoopThread& loop) {
  std::latch done(1);
  loop.Post([&] { done.count_down(); });
  done.wait();
}

TEST(DeadlineTimer, RunsCallbacksInDeadlineOrderOnTheLoopsThread) {
  LoopThread loop;
  DeadlineTimer first(loop);
  DeadlineTimer second(loop);  // two timers share the loop
  std::mutex mu;
  std::vector<int> order;
  bool all_on_loop = true;
  std::latch all(3);
  auto record = [&](int n) {
    return [&, n] {
      {
        std::lock_guard lk(mu);
        order.push_back(n);
        all_on_loop = all_on_loop && loop.OnLoopThread();
      }
      all.count_down();
    };
  };
  const auto now = Clock::now();
  first.At(now + 300ms, record(3));
  second.At(now + 100ms, record(1));
  first.At(now + 200ms, record(2));
  all.wait();
  std::lock_guard lk(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(all_on_loop);
  EXPECT_EQ(first.Pending() + second.Pending(), 0u);
}

// The deadline decides, not how busy the loop is: a callback whose deadline
// has passed runs, even when the loop has not got to it yet.
TEST(DeadlineTimer, CancelWinsOnlyBeforeTheDeadline) {
  const struct {
    const char* name;
    Clock::duration from_now;
    bool cancelled;
  } cases[] = {
      {"before the deadline", 1h, true},
      {"deadline passed, loop busy", -1ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopThread loop;
    DeadlineTimer timer(loop);
    std::latch busy(1);
    std::latch release(1);
    loop.Post([&] {
      busy.count_down();
      release.wait();
    });
    busy.wait();
    std::atomic<int> runs{0};
    auto id = timer.At(Clock::now() + c.from_now, [&] { ++runs; });
    EXPECT_EQ(timer.Cancel(id), c.cancelled);
    EXPECT_FALSE(timer.Cancel(id));  // a second time: nothing left to cancel
    release.count_down();
    std::latch later(1);
    timer.After(0s, [&] { later.count_down(); });
    later.wait();
    EXPECT_EQ(runs, c.cancelled ? 0 : 1);
    EXPECT_FALSE(timer.Cancel(id));  // it ran, or was cancelled
    EXPECT_EQ(timer.Pending(), 0u);
  }
}

TEST(DeadlineTimer, StopDropsWhatWaitsAndWaitsForTheCallbackInHand) {
  LoopThread loop;
  DeadlineTimer timer(loop);
  std::latch entered(1);
  std::latch release(1);
  std::atomic<int> dropped_runs{0};
  timer.After(0s, [&] {
    entered.count_down();
    release.wait();
  });
  timer.After(1h, [&] { ++dropped_runs; });
  entered.wait();
  auto stopped = std::async(std::launch::async, [&] { timer.Stop(); });
  EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
  release.count_down();
  stopped.get();
  EXPECT_EQ(timer.Pending(), 0u);
  EXPECT_EQ(timer.After(0s, [&] { ++dropped_runs; }), 0u);  // refused
  flush(loop);
  EXPECT_EQ(dropped_runs, 0);
}

TEST(DeadlineTimer, ACallbackMayStopItsOwnTimer) {
  LoopThread loop;
  DeadlineTimer timer(loop);
  std::atomic<int> later_runs{0};
  std::latch stopped(1);
  timer.After(0s, [&] {
    timer.Stop();  // does not wait for itself
    stopped.count_down();
  });
  timer.After(1h, [&] { ++later_runs; });
  stopped.wait();
  flush(loop);
  EXPECT_EQ(timer.Pending(), 0u);
  EXPECT_EQ(later_runs, 0);
}

}  // namespace
}  // namespace corvane::task
