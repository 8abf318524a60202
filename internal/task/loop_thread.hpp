#pragma once
// One thread of its own that runs, one at a time, the work posted to it and
// the callbacks of the deadline timers and tickers made on it. Several
// timers and tickers share one loop: a callback that blocks holds up the
// others, so callbacks on a shared loop are short (a few reads, a
// broadcast) and anything slower goes to a WorkQueue.
//
//   task::LoopThread loop;                       // the thread starts here
//   task::Ticker scan(loop, 10s, [&](std::stop_token) { ingest.ScanOnce(); });
//   task::DeadlineTimer deadlines(loop);
//   scan.Start();
//   ...
//   scan.Stop();                                 // users stop first,
//   loop.Stop();                                 // then the loop
//
// Threads: every call is safe from any thread; Stop, not from the loop's own.

#include <functional>
#include <memory>
#include <thread>

#include "internal/task/executor.hpp"

namespace corvane::task {

class LoopThread {
 public:
  // Starts the thread.
  LoopThread();
  // Stop.
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs `work` on the loop's thread, after what was posted before it.
  // Dropped after Stop.
  void Post(std::function<void()> work);

  // Post, as an Executor. The loop must outlive its users.
  Executor AsExecutor();

  // Whether the caller runs on the loop's thread.
  bool OnLoopThread() const;

  // Ends the thread once the callback running now returns; work and timers
  // still waiting are dropped. Stop the timers and tickers made on the loop
  // first. Safe to call again.
  void Stop();

 private:
  friend class DeadlineTimer;
  struct Io;  // the Asio context the thread runs (loop_thread_io.hpp)

  std::unique_ptr<Io> io_;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace corvane::task
