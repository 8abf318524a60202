#pragma once
// Calls a function periodically on a LoopThread, from Start until Stop. Like
// a Go ticker: ticks come every period from the start, and a tick that
// overran the next one drops it (the next comes a period after it ended).
//
//   task::Ticker watchdog(loop, 10s, [&](std::stop_token) { ingest.ScanOnce(); });
//   watchdog.Start();
//
// A long tick (a retention pass) watches its stop token: Stop requests it,
// and a wait on it (std::condition_variable_any::wait_for with the token)
// ends at once.
//
// Threads: every call is safe from any thread but the tick itself; ticks
// run on the loop's thread, one at a time.

#include <chrono>
#include <functional>
#include <stop_token>

#include "internal/task/deadline_timer.hpp"
#include "internal/task/loop_thread.hpp"

namespace corvane::task {

class Ticker {
 public:
  using Tick = std::function<void(std::stop_token)>;
  enum class First {
    kAfterPeriod,  // the first tick a period after Start
    kAtOnce,       // the first tick at Start, then every period
  };

  // The loop must outlive the ticker.
  Ticker(LoopThread& loop, std::chrono::steady_clock::duration period, Tick tick,
         First first = First::kAfterPeriod);
  // Stop.
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Call once.
  void Start();

  // Requests stop of a tick in progress, waits for it to return, and ends
  // the ticking. Safe to call again, also without Start.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;

  // Schedules the tick due at `at`.
  void schedule(Clock::time_point at);
  // Runs on the loop: the tick, then the next one scheduled.
  void fire(Clock::time_point due);

  // Constant after construction.
  const Clock::duration period_;
  const Tick tick_;
  const First first_;

  std::stop_source stop_;
  DeadlineTimer timer_;
};

}  // namespace corvane::task
