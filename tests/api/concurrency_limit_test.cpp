#include "internal/api/concurrency_limit.hpp"

#include <deque>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

// An executor whose work runs only when the test says so.
struct HandRun {
  std::deque<std::function<void()>> queued;
  task::Executor AsExecutor() {
    return [this](std::function<void()> work) { queued.push_back(std::move(work)); };
  }
  void RunFirst() {
    auto work = std::move(queued.front());
    queued.pop_front();
    work();
  }
};

TEST(ConcurrencyLimit, HoldsBackWorkBeyondTheLimitAndRunsItInOrder) {
  HandRun pool_a, pool_b;
  auto limit = ConcurrencyLimit::New(2);
  auto on_a = limit->On(pool_a.AsExecutor());
  auto on_b = limit->On(pool_b.AsExecutor());
  std::string ran;
  for (char c : std::string("abcde")) {
    (c == 'b' ? on_b : on_a)([&ran, c] { ran += c; });
  }
  // Two are handed on, whatever executor they go to; the rest wait.
  EXPECT_EQ(pool_a.queued.size(), 1u);
  EXPECT_EQ(pool_b.queued.size(), 1u);

  pool_b.RunFirst();  // b done: c takes its place
  EXPECT_EQ(pool_a.queued.size(), 2u);
  pool_a.RunFirst();  // a done: d
  pool_a.RunFirst();  // c done: e
  EXPECT_EQ(pool_a.queued.size(), 2u);
  pool_a.RunFirst();
  pool_a.RunFirst();
  EXPECT_EQ(ran, "bacde");
  EXPECT_TRUE(pool_a.queued.empty());

  // Once all have run, the limit is whole again.
  on_a([&ran] { ran += 'f'; });
  on_a([&ran] { ran += 'g'; });
  EXPECT_EQ(pool_a.queued.size(), 2u);
}

}  // namespace
}  // namespace corvane::api
