#pragma once
// Callbacks due at a deadline, on a LoopThread: any number pending at once,
// each cancellable until its deadline. Command deadlines, retries after a
// back-off and the ticker are made of it.
//
//   task::DeadlineTimer timer(loop);
//   auto id = timer.After(3s, [] { ... gave up ... });
//   if (timer.Cancel(id)) { ... answered in time: the callback never runs ... }
//
// Threads: every call is safe from any thread. Callbacks run on the loop's
// thread, one at a time, without any lock of the timer held: they may call
// At, After and Cancel.
// Lock order: the timer's lock is a leaf.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "internal/task/loop_thread.hpp"

namespace corvane::task {

class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;
  // Names one scheduled callback; 0 names none.
  using Id = uint64_t;

  // The loop must outlive the timer.
  explicit DeadlineTimer(LoopThread& loop);
  // Stop.
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Calls `fn` on the loop's thread once `deadline` has come (soon, when it
  // has passed already), unless it is cancelled before. Callbacks due at
  // different times run in the order of their deadlines. Returns the
  // callback's id; after Stop, 0 (and `fn` never runs).
  Id At(Clock::time_point deadline, std::function<void()> fn);
  Id After(Clock::duration wait, std::function<void()> fn) {
    return At(Clock::now() + wait, std::move(fn));
  }

  // Cancels the callback `id`. True when it will never run; false when it
  // has run or is running, when its deadline has passed already (it runs
  // then, even if the loop has not got to it yet: the deadline decides,
  // not the loop's delay), and for an unknown id.
  bool Cancel(Id id);

  // Callbacks scheduled and not yet started.
  size_t Pending() const;

  // Drops every callback not yet started, waits for one that is running
  // (unless called from the loop's thread: from a callback) and refuses
  // later ones. Safe to call again.
  void Stop();

 private:
  // Shared with the loop's pending waits, which may outlive the timer.
  struct State;

  LoopThread& loop_;
  const std::shared_ptr<State> state_;
};

}  // namespace corvane::task
