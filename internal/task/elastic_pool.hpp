#pragma once
// A pool of threads that grows with the work waiting and shrinks when idle:
// a thread is added when work is posted while no thread is free (up to the
// maximum), and a thread that has waited `linger` for work ends, down to
// `min_threads`. An idle process keeps only the floor; a burst of blocking
// handlers gets as many threads as it needs, up to the cap.
//
//   task::ElasticPool pool({.max_threads = 8});
//   pool.Post([] { ... a database statement ... });
//   ...
//   pool.Stop();                     // drops what waits, joins the threads
//
// Threads: every call is safe from any thread; Stop, not from a pool thread.
// Lock order: the pool's lock is a leaf: work runs without it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "internal/sync/mutex.hpp"
#include "internal/task/executor.hpp"

namespace corvane::task {

class ElasticPool {
 public:
  struct Options {
    size_t max_threads = 8;  // at least 1
    size_t min_threads = 1;  // kept while idle; at most max_threads
    std::chrono::milliseconds linger = std::chrono::seconds(5);
  };

  explicit ElasticPool(Options options);
  // Stop.
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Runs `work` on a pool thread, in the order posted when one thread is
  // free; concurrently with other work otherwise. Never inline. Dropped
  // after Stop.
  void Post(std::function<void()> work);

  // Post, as an Executor. The pool must outlive its users.
  Executor AsExecutor();

  // Drops the work not yet started, lets running work finish and joins
  // every thread. Safe to call again.
  void Stop();

  // Threads alive now (running work or waiting for it).
  size_t Threads() const;

 private:
  void run();
  // Joins the threads that have ended by themselves.
  void reap(std::vector<std::thread>& out) CORVANE_REQUIRES(mu_);

  const Options options_;

  mutable sync::Mutex mu_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> queue_ CORVANE_GUARDED_BY(mu_);
  size_t threads_ CORVANE_GUARDED_BY(mu_) = 0;  // alive
  size_t idle_ CORVANE_GUARDED_BY(mu_) = 0;     // waiting for work
  bool stopped_ CORVANE_GUARDED_BY(mu_) = false;
  std::vector<std::thread> all_ CORVANE_GUARDED_BY(mu_);
  std::vector<std::thread::id> ended_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::task
