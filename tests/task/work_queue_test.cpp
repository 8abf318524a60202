// The work queue: one item at a time in push order, back-pressure when
// full, and a stop that drops what waits and refuses what comes.

#include "internal/task/work_queue.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"

namespace corvane::task {
namespace {

using namespace std::chrono_literals;
using corvane::testing::Eventually;

// A handler that blocks until released, recording what it handled.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<int> handled;  // guarded by mu
  std::atomic<int> busy{0};  // handlers running at once, at most 1

  void Handle(int& v) {
    EXPECT_EQ(busy.fetch_add(1), 0);
    std::unique_lock lk(mu);
    cv.wait(lk, [this] { return open; });
    handled.push_back(v);
    busy.fetch_sub(1);
  }
  void Open() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
  std::vector<int> Handled() {
    std::lock_guard lk(mu);
    return handled;
  }
};

// Starts the queue and pushes 1, returning once the handler holds it.
void startWithOneInHand(WorkQueue<int>& q) {
  q.Start();
  ASSERT_TRUE(q.Push(1));
  ASSERT_TRUE(Eventually([&] { return q.Pending() == 0; }, 5s));
}

TEST(WorkQueue, HandlesInOrderAndHoldsPushersBackWhenFull) {
  Gate gate;
  WorkQueue<int> q(2, [&](int& v) { gate.Handle(v); });
  startWithOneInHand(q);
  ASSERT_TRUE(q.Push(2));
  ASSERT_TRUE(q.Push(3));
  // Full: the fourth push waits for room.
  auto fourth = std::async(std::launch::async, [&] { return q.Push(4); });
  EXPECT_EQ(fourth.wait_for(200ms), std::future_status::timeout);
  gate.Open();
  EXPECT_TRUE(fourth.get());
  ASSERT_TRUE(Eventually([&] { return gate.Handled().size() == 4; }, 5s));
  EXPECT_EQ(gate.Handled(), (std::vector<int>{1, 2, 3, 4}));
  q.Stop();
}

TEST(WorkQueue, StopFinishesTheCurrentItemAndDropsTheRest) {
  Gate gate;
  WorkQueue<int> q(10, [&](int& v) { gate.Handle(v); });
  startWithOneInHand(q);
  ASSERT_TRUE(q.Push(2));
  ASSERT_TRUE(q.Push(3));
  auto stopped = std::async(std::launch::async, [&] { q.Stop(); });
  // Stop waits for the item in hand.
  EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
  gate.Open();
  stopped.get();
  EXPECT_EQ(gate.Handled(), std::vector<int>{1});
  EXPECT_FALSE(q.Push(4));
  EXPECT_EQ(q.Pending(), 0u);
}

TEST(WorkQueue, StopReleasesAPusherWaitingForRoom) {
  Gate gate;
  WorkQueue<int> q(1, [&](int& v) { gate.Handle(v); });
  startWithOneInHand(q);
  ASSERT_TRUE(q.Push(2));
  auto waiting = std::async(std::launch::async, [&] { return q.Push(3); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  auto stopped = std::async(std::launch::async, [&] { q.Stop(); });
  EXPECT_FALSE(waiting.get());  // refused, not queued
  gate.Open();
  stopped.get();
  EXPECT_EQ(gate.Handled(), std::vector<int>{1});
}

// A drain handles what is queued while its time lasts; at the deadline it finishes the item in hand
// and drops the rest.
TEST(WorkQueue, DrainHandlesTheQueuedItemsUntilItsDeadline) {
  const struct {
    const char* name;
    bool open_during_drain;  // the handler gets going again before the deadline
    std::vector<int> handled;
    size_t counted_handled, dropped;
  } cases[] = {
      {"time enough", true, {1, 2, 3}, 2, 0},
      {"handler stuck past the deadline", false, {1}, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    WorkQueue<int> q(10, [&](int& v) { gate.Handle(v); });
    startWithOneInHand(q);
    ASSERT_TRUE(q.Push(2));
    ASSERT_TRUE(q.Push(3));
    auto drained = std::async(std::launch::async, [&] {
      return q.StopAfterDraining(std::chrono::steady_clock::now() + 1s);
    });
    if (c.open_during_drain) {
      // Opened only once the drain has counted what it found queued.
      ASSERT_TRUE(Eventually([&] { return q.Draining(); }, 5s));
      gate.Open();
    } else {
      EXPECT_EQ(drained.wait_for(1500ms), std::future_status::timeout);  // waits for item 1
      gate.Open();
    }
    auto d = drained.get();
    EXPECT_EQ(gate.Handled(), c.handled);
    EXPECT_EQ(d.handled, c.counted_handled);
    EXPECT_EQ(d.dropped, c.dropped);
    EXPECT_EQ(q.Pending(), 0u);
    EXPECT_FALSE(q.Push(9));
  }
}

TEST(WorkQueue, DrainWithoutAThreadDropsEverything) {
  WorkQueue<int> q(10, [](int&) { ADD_FAILURE() << "handled without a thread"; });
  ASSERT_TRUE(q.Push(1));
  ASSERT_TRUE(q.Push(2));
  auto d = q.StopAfterDraining(std::chrono::steady_clock::now() + 1s);
  EXPECT_EQ(d.handled, 0u);
  EXPECT_EQ(d.dropped, 2u);
  EXPECT_FALSE(q.Push(3));
}

// Threads of this process now.
size_t processThreads() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// With EndWhenIdle the thread comes with the work and goes when it stops
// coming; the order holds across its restarts, and both stops still work.
TEST(WorkQueue, ThreadOnlyWhileThereIsWork) {
  const size_t before = processThreads();
  std::mutex mu;
  std::vector<int> handled;
  WorkQueue<int> q(10, [&](int& v) {
    std::lock_guard lk(mu);
    handled.push_back(v);
  });
  q.EndWhenIdle(20ms);
  q.Start();
  EXPECT_EQ(processThreads(), before) << "a thread with nothing to do";
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.Push(round * 3 + i));
    ASSERT_TRUE(Eventually(
        [&] {
          std::lock_guard lk(mu);
          return handled.size() == static_cast<size_t>(round * 3 + 3);
        },
        10s));
    ASSERT_TRUE(Eventually([&] { return processThreads() == before; }, 10s)) << "round " << round;
  }
  EXPECT_EQ(handled, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

  Gate gate;
  WorkQueue<int> gated(10, [&](int& v) { gate.Handle(v); });
  gated.EndWhenIdle(20ms);
  startWithOneInHand(gated);
  ASSERT_TRUE(gated.Push(2));
  auto drained = std::async(std::launch::async, [&] {
    return gated.StopAfterDraining(std::chrono::steady_clock::now() + 10s);
  });
  ASSERT_TRUE(Eventually([&] { return gated.Draining(); }, 5s));
  gate.Open();
  auto d = drained.get();
  EXPECT_EQ(gate.Handled(), (std::vector<int>{1, 2}));
  EXPECT_EQ(d.dropped, 0u);
  EXPECT_FALSE(gated.Push(3));
}

}  // namespace
}  // namespace corvane::task
