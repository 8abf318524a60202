#pragma once
// A producer driven by its consumer's demand: it makes the next item (a page
// of rows, say) only while fewer than `capacity` items wait to be taken,
// running each step on an executor it is given (the HTTP worker pool). It
// has no thread of its own and never polls: taking an item makes room, which
// posts the next step; the consumer is woken when an item it waits for is
// ready.
//
//   auto pages = task::BoundedProducer<std::string>::Start(
//       pool, 2, [cursor]() mutable -> std::optional<std::string> {
//         ... read the next page; std::nullopt once there is none ...
//       },
//       [writer] { writer->Wake(); });           // short: posts to the writer
//   ...
//   auto pulled = pages->Pull();                 // on the consumer's side
//   if (pulled.item) ... write it ...
//   else if (pulled.ended) ... finish ...
//   else ... wait for Wake ...
//   pages->Cancel();                             // the client left
//
// Threads: Pull and Cancel are safe from any thread. Steps run one at a
// time, in order, on the executor; `ready` is called from there, without the
// producer's lock: it may call Pull. An item that stands for a failure the
// consumer must see (T may be a Result) is produced like any other; the step
// after it ends production.
// Lock order: the producer's lock is a leaf; the executor is posted to
// without it.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "internal/sync/mutex.hpp"
#include "internal/task/executor.hpp"

namespace corvane::task {

template <typename T>
class BoundedProducer : public std::enable_shared_from_this<BoundedProducer<T>> {
 public:
  // One step: the next item, or std::nullopt when there are no more. Must
  // not throw.
  using Step = std::function<std::optional<T>()>;

  // Starts producing: the first step is posted at once. `capacity` (at least
  // 1) counts the items made and not yet taken. `ready` is called once an
  // item is ready, or production has ended, after a Pull that found nothing.
  // The producer stays alive while a step is queued or running.
  static std::shared_ptr<BoundedProducer> Start(Executor executor, size_t capacity, Step step,
                                                std::function<void()> ready) {
    std::shared_ptr<BoundedProducer> p(new BoundedProducer(
        std::move(executor), capacity < 1 ? 1 : capacity, std::move(step), std::move(ready)));
    {
      sync::Lock lk(p->mu_);
      p->producing_ = true;
    }
    p->post();
    return p;
  }

  BoundedProducer(const BoundedProducer&) = delete;
  BoundedProducer& operator=(const BoundedProducer&) = delete;

  struct Pulled {
    std::optional<T> item;  // the next item, when one was ready
    // Nothing more will come: production ended and every item was taken,
    // or Cancel was called. Without an item and without this, `ready` is
    // called once there is news.
    bool ended = false;
  };

  // Takes the next item, making room for another step.
  Pulled Pull() {
    Pulled out;
    bool produce = false;
    {
      sync::Lock lk(mu_);
      if (cancelled_) {
        out.ended = true;
      } else if (!items_.empty()) {
        out.item = std::move(items_.front());
        items_.pop_front();
        produce = startStep();
      } else if (finished_) {
        out.ended = true;
      } else {
        consumer_waiting_ = true;
      }
    }
    if (produce) post();
    return out;
  }

  // Stops production: a step running now finishes on its executor and its
  // item is dropped; no other step starts, items waiting are dropped and
  // `ready` is not called any more. Safe to call again.
  void Cancel() {
    std::deque<T> dropped;
    sync::Lock lk(mu_);
    cancelled_ = true;
    consumer_waiting_ = false;
    dropped.swap(items_);
  }

 private:
  BoundedProducer(Executor executor, size_t capacity, Step step, std::function<void()> ready)
      : executor_(std::move(executor)),
        capacity_(capacity),
        step_(std::move(step)),
        ready_(std::move(ready)) {}

  // Whether a step is to start now, marking it started.
  bool startStep() CORVANE_REQUIRES(mu_) {
    if (producing_ || finished_ || cancelled_ || items_.size() >= capacity_) return false;
    producing_ = true;
    return true;
  }

  void post() {
    executor_([self = this->shared_from_this()] { self->runStep(); });
  }

  void runStep() {
    {
      sync::Lock lk(mu_);
      if (cancelled_) {
        producing_ = false;
        return;
      }
    }
    std::optional<T> item = step_();
    bool produce = false;
    bool wake = false;
    {
      sync::Lock lk(mu_);
      producing_ = false;
      if (cancelled_) return;
      if (item) {
        items_.push_back(std::move(*item));
      } else {
        finished_ = true;
      }
      wake = std::exchange(consumer_waiting_, false);
      produce = startStep();
    }
    if (produce) post();
    if (wake && ready_) ready_();
  }

  // Constant after construction.
  const Executor executor_;
  const size_t capacity_;
  const Step step_;
  const std::function<void()> ready_;

  sync::Mutex mu_;
  std::deque<T> items_ CORVANE_GUARDED_BY(mu_);     // made, not yet taken
  bool producing_ CORVANE_GUARDED_BY(mu_) = false;  // a step is posted or running
  bool finished_ CORVANE_GUARDED_BY(mu_) = false;   // a step returned no item
  bool cancelled_ CORVANE_GUARDED_BY(mu_) = false;
  bool consumer_waiting_ CORVANE_GUARDED_BY(mu_) = false;  // a Pull found nothing
};

}  // namespace corvane::task
