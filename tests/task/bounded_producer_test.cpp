// The demand-driven producer: steps only while the consumer has room, a
// waiting consumer woken once, cancellation within one step, and a whole
// production on a real loop thread.

#include "internal/task/bounded_producer.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "internal/task/loop_thread.hpp"

namespace corvane::task {
namespace {

// Runs posted work only when the test says so, so that what the producer
// posts, and when, can be seen.
class ManualExecutor {
 public:
  Executor Get() {
    return [this](std::function<void()> work) {
      std::lock_guard lk(mu_);
      work_.push_back(std::move(work));
    };
  }
  size_t Queued() {
    std::lock_guard lk(mu_);
    return work_.size();
  }
  // Runs what is queued, and what that queues, until nothing is.
  void RunAll() {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lk(mu_);
        if (work_.empty()) return;
        next = std::move(work_.front());
        work_.pop_front();
      }
      next();
    }
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> work_;
};

// Steps that count themselves and make 1, 2, ... `last`, then end.
struct Counting {
  int last;
  std::shared_ptr<std::atomic<int>> steps = std::make_shared<std::atomic<int>>(0);
  BoundedProducer<int>::Step Step() const {
    return [steps = steps, last = last]() -> std::optional<int> {
      int n = ++*steps;
      if (n > last) return std::nullopt;
      return n;
    };
  }
};

TEST(BoundedProducer, StepsOnlyWhileTheConsumerHasRoom) {
  ManualExecutor ex;
  Counting counting{4};
  auto p = BoundedProducer<int>::Start(ex.Get(), 2, counting.Step(), [] {});
  ex.RunAll();
  EXPECT_EQ(*counting.steps, 2);  // two made, none taken: it waits
  EXPECT_EQ(ex.Queued(), 0u);

  std::vector<int> taken;
  auto pulled = p->Pull();
  ASSERT_TRUE(pulled.item);
  taken.push_back(*pulled.item);
  EXPECT_EQ(ex.Queued(), 1u);  // taking one made room for one step
  ex.RunAll();
  EXPECT_EQ(*counting.steps, 3);

  for (;;) {
    pulled = p->Pull();
    if (pulled.item) {
      taken.push_back(*pulled.item);
    } else if (pulled.ended) {
      break;
    } else {
      ex.RunAll();
    }
  }
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(*counting.steps, 5);  // the fifth step ended production
  EXPECT_TRUE(p->Pull().ended);
}

TEST(BoundedProducer, WakesAWaitingConsumerOncePerWait) {
  ManualExecutor ex;
  Counting counting{1};
  int wakes = 0;
  auto p = BoundedProducer<int>::Start(ex.Get(), 1, counting.Step(), [&] { ++wakes; });

  auto pulled = p->Pull();  // before the first step ran
  EXPECT_FALSE(pulled.item);
  EXPECT_FALSE(pulled.ended);
  ex.RunAll();
  EXPECT_EQ(wakes, 1);  // the item is ready
  pulled = p->Pull();
  ASSERT_TRUE(pulled.item);
  EXPECT_EQ(*pulled.item, 1);

  pulled = p->Pull();  // the step that ends production has not run yet
  EXPECT_FALSE(pulled.item);
  EXPECT_FALSE(pulled.ended);
  ex.RunAll();
  EXPECT_EQ(wakes, 2);  // production ended
  EXPECT_TRUE(p->Pull().ended);
}

TEST(BoundedProducer, CancelStopsWithinOneStep) {
  const struct {
    const char* name;
    bool during_step;  // cancelled while the step runs, or while it waits to run
  } cases[] = {
      {"step queued", false},
      {"step running", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor ex;
    int steps = 0;
    int wakes = 0;
    std::shared_ptr<BoundedProducer<int>> p;
    p = BoundedProducer<int>::Start(
        ex.Get(), 3,
        [&]() -> std::optional<int> {
          ++steps;
          if (c.during_step) p->Cancel();  // the client leaves while a page is read
          return steps;
        },
        [&] { ++wakes; });
    EXPECT_FALSE(p->Pull().item);  // the consumer waits
    if (!c.during_step) p->Cancel();
    ex.RunAll();
    EXPECT_EQ(steps, c.during_step ? 1 : 0);
    EXPECT_EQ(wakes, 0);
    auto pulled = p->Pull();
    EXPECT_FALSE(pulled.item);  // the item of the cancelled step was dropped
    EXPECT_TRUE(pulled.ended);
    EXPECT_EQ(ex.Queued(), 0u);
  }
}

TEST(BoundedProducer, DeliversEverythingInOrderFromALoopThread) {
  LoopThread loop;
  Counting counting{500};
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  auto p = BoundedProducer<int>::Start(loop.AsExecutor(), 3, counting.Step(), [&] {
    {
      std::lock_guard lk(mu);
      woken = true;
    }
    cv.notify_one();
  });
  std::vector<int> taken;
  for (;;) {
    auto pulled = p->Pull();
    if (pulled.item) {
      taken.push_back(*pulled.item);
      continue;
    }
    if (pulled.ended) break;
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return woken; });
    woken = false;
  }
  ASSERT_EQ(taken.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(taken[static_cast<size_t>(i)], i + 1);
}

}  // namespace
}  // namespace corvane::task
