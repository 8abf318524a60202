#pragma once
// A cap on how many pieces of work of one kind run at once on an executor
// shared with other work (the HTTP worker pool).

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "internal/sync/mutex.hpp"
#include "internal/task/executor.hpp"

namespace corvane::api {

// Thread-safe. Work posted through the limit keeps it alive; work still
// waiting when the executor drops what it holds (a pool that stops) is
// dropped with it.
class ConcurrencyLimit : public std::enable_shared_from_this<ConcurrencyLimit> {
 public:
  static std::shared_ptr<ConcurrencyLimit> New(size_t limit);

  // An executor that posts each piece of work to `executor` once fewer than
  // the limit of pieces posted through this limit are queued there or
  // running; the others wait, in the order they came. A piece must not
  // throw.
  task::Executor On(task::Executor executor);

 private:
  explicit ConcurrencyLimit(size_t limit) : limit_(limit) {}

  struct Waiting {
    task::Executor executor;
    std::function<void()> work;
  };

  void post(Waiting w);
  // A piece has run: the next waiting one takes its place.
  void finished();

  const size_t limit_;
  sync::Mutex mu_;
  size_t taken_ CORVANE_GUARDED_BY(mu_) = 0;  // pieces posted and not finished
  std::deque<Waiting> waiting_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::api
