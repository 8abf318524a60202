// The elastic pool: a thread added whenever work would wait, never more
// than the cap, idle threads gone down to the floor, and a stop that drops
// what waits and lets what runs finish.

#include "internal/task/elastic_pool.hpp"

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"

namespace corvane::task {
namespace {

using namespace std::chrono_literals;
using corvane::testing::Eventually;

// Threads of this process now.
size_t processThreads() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// Work that blocks until the gate opens, counting what started and ended.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> most_at_once{0};

  std::function<void()> Work() {
    return [this] {
      const int now = ++started - finished.load();
      for (int seen = most_at_once.load();
           now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
      }
      std::unique_lock lk(mu);
      cv.wait(lk, [this] { return open; });
      ++finished;
    };
  }
  void Open() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(ElasticPool, GrowsWhileWorkWaitsUpToItsCapAndShrinksToItsFloor) {
  const size_t before = processThreads();
  ElasticPool pool({.max_threads = 3, .min_threads = 1, .linger = 50ms});
  EXPECT_EQ(pool.Threads(), 1u);
  Gate gate;
  // Three blocking items: each must get a thread of its own, or the later
  // ones would wait for ever behind the first.
  for (int i = 0; i < 3; ++i) pool.Post(gate.Work());
  ASSERT_TRUE(Eventually([&] { return gate.started == 3; }, 10s)) << gate.started;
  // A fourth waits for a free thread: the cap holds.
  pool.Post(gate.Work());
  EXPECT_EQ(pool.Threads(), 3u);
  EXPECT_EQ(processThreads(), before + 3);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return gate.finished == 4; }, 10s));
  EXPECT_EQ(gate.most_at_once, 3);
  // Idle: back to the floor, the threads gone from the process.
  EXPECT_TRUE(Eventually([&] { return pool.Threads() == 1u; }, 10s)) << pool.Threads();
  pool.Post([] {});  // joins what ended meanwhile
  EXPECT_TRUE(Eventually([&] { return processThreads() == before + 1; }, 10s)) << processThreads();
}

TEST(ElasticPool, WorkAfterEveryThreadLeftStartsOneAgain) {
  const size_t before = processThreads();
  ElasticPool pool({.max_threads = 2, .min_threads = 0, .linger = 20ms});
  EXPECT_EQ(pool.Threads(), 0u);
  for (int round = 0; round < 3; ++round) {
    std::promise<void> ran;
    pool.Post([&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready) << "round " << round;
    ASSERT_TRUE(Eventually([&] { return pool.Threads() == 0u; }, 10s)) << "round " << round;
  }
  pool.Stop();
  EXPECT_EQ(processThreads(), before);
}

TEST(ElasticPool, StopDropsWaitingWorkAndWaitsForRunningWork) {
  ElasticPool pool({.max_threads = 1});
  Gate gate;
  pool.Post(gate.Work());
  ASSERT_TRUE(Eventually([&] { return gate.started == 1; }, 10s));
  std::atomic<bool> waiting_ran{false};
  pool.Post([&] { waiting_ran = true; });
  auto stopped = std::async(std::launch::async, [&] { pool.Stop(); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout) << "Stop left running work behind";
  gate.Open();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(gate.finished, 1);
  EXPECT_FALSE(waiting_ran);
  std::atomic<bool> late_ran{false};
  pool.Post([&] { late_ran = true; });
  pool.Stop();
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(pool.Threads(), 0u);
}

}  // namespace
}  // namespace corvane::task
