#pragma once
// A bounded queue drained by one thread of its own, for work that may block
// (a database write, a wait for the broker) and must keep its order. For
// work that comes seldom, the thread may end while the queue stays empty
// and start again with the next item (EndWhenIdle).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "internal/sync/mutex.hpp"

namespace corvane::task {

// Items are handled in the order they were pushed, one at a time or in
// batches, on the queue's own thread (from Start until Stop).
//
// Threads: Push, Pending, Stop and StopAfterDraining are safe from any
// thread except the handler's own (Stop there would wait for itself).
// Lock order: the queue's lock is a leaf: the handler runs without it.
template <typename T>
class WorkQueue {
 public:
  // At most `limit` items wait; Push then waits for room.
  WorkQueue(size_t limit, std::function<void(T&)> handle)
      : limit_(limit), max_batch_(1), handle_([handle = std::move(handle)](std::span<T> items) {
          for (T& item : items) handle(item);
        }) {}
  // As above, the handler taking up to `max_batch` items at once: all those
  // waiting when it is free, in order.
  WorkQueue(size_t limit, size_t max_batch, std::function<void(std::span<T>)> handle)
      : limit_(limit), max_batch_(max_batch), handle_(std::move(handle)) {}
  ~WorkQueue() { Stop(); }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // From then on the thread ends once the queue has stayed empty for
  // `linger`, and the next Push starts it again. Call before Start.
  void EndWhenIdle(std::chrono::milliseconds linger) { linger_ = linger; }

  // Starts the thread (with EndWhenIdle: once there is an item). Items
  // pushed before wait for it. Call once.
  void Start() {
    sync::Lock lk(mu_);
    started_ = true;
    if (!linger_ || !items_.empty()) startThread();
  }

  // Queues an item, waiting while `limit` items wait already. Returns false
  // (the item is dropped) once Stop has been called.
  bool Push(T item) {
    sync::Lock lk(mu_);
    while (!stopped_ && !closing_ && items_.size() >= limit_) lk.Wait(room_cv_);
    if (stopped_ || closing_) return false;
    items_.push_back(std::move(item));
    if (started_ && !running_) startThread();
    lk.Unlock();
    ready_cv_.notify_one();
    return true;
  }

  // Items queued and not yet taken by the handler.
  size_t Pending() const {
    sync::Lock lk(mu_);
    return items_.size();
  }

  // Whether StopAfterDraining has begun: pushes are refused from then on.
  bool Draining() const {
    sync::Lock lk(mu_);
    return closing_;
  }

  // What StopAfterDraining did with the items it found queued.
  struct Drained {
    size_t handled = 0;  // taken by the handler before the deadline
    size_t dropped = 0;  // still queued at the deadline
  };

  // Refuses later pushes, lets the thread handle what is queued until the
  // queue is empty or `deadline` passes (the item in hand then is finished),
  // drops the rest and ends the thread. Without Start, everything queued is
  // dropped. Call instead of Stop, from any thread but the handler's.
  Drained StopAfterDraining(std::chrono::steady_clock::time_point deadline) {
    Drained d;
    {
      sync::Lock lk(mu_);
      closing_ = true;
      const size_t queued = items_.size();
      room_cv_.notify_all();
      if (started_) {
        taken_ = 0;
        while ((!items_.empty() || busy_) && lk.WaitUntil(idle_cv_, deadline)) {
        }
        d.handled = taken_;
      }
      d.dropped = queued - d.handled;
    }
    Stop();
    return d;
  }

  // Drops the items still queued, lets the one being handled finish and
  // ends the thread. Later pushes are refused. Safe to call again, also
  // without Start.
  void Stop() {
    {
      sync::Lock lk(mu_);
      stopped_ = true;
      items_.clear();
    }
    ready_cv_.notify_all();
    room_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void startThread() CORVANE_REQUIRES(mu_) {
    // A thread that ended while idle let go of the lock for good before
    // running_ could be seen false: joining it here waits for nothing.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    sync::Lock lk(mu_);
    while (true) {
      while (!stopped_ && items_.empty()) {
        if (!linger_) {
          lk.Wait(ready_cv_);
        } else if (!lk.WaitUntil(ready_cv_, std::chrono::steady_clock::now() + *linger_) &&
                   items_.empty() && !stopped_) {
          running_ = false;
          idle_cv_.notify_all();
          return;
        }
      }
      if (stopped_) return;
      std::vector<T> batch;
      while (!items_.empty() && batch.size() < max_batch_) {
        batch.push_back(std::move(items_.front()));
        items_.pop_front();
      }
      taken_ += batch.size();
      busy_ = true;
      lk.Unlock();
      room_cv_.notify_all();
      handle_(std::span<T>(batch));
      lk.Relock();
      busy_ = false;
      if (items_.empty()) idle_cv_.notify_all();
    }
  }

  const size_t limit_;
  const size_t max_batch_;
  const std::function<void(std::span<T>)> handle_;

  mutable sync::Mutex mu_;
  std::condition_variable ready_cv_;  // an item arrived, or stop
  std::condition_variable room_cv_;   // room in the queue, or stop
  std::condition_variable idle_cv_;   // the queue ran empty and the handler returned
  std::deque<T> items_ CORVANE_GUARDED_BY(mu_);
  bool stopped_ CORVANE_GUARDED_BY(mu_) = false;
  bool closing_ CORVANE_GUARDED_BY(mu_) = false;     // draining: pushes refused
  bool busy_ CORVANE_GUARDED_BY(mu_) = false;        // the handler holds an item
  size_t taken_ CORVANE_GUARDED_BY(mu_) = 0;         // items taken since the drain began
  bool started_ CORVANE_GUARDED_BY(mu_) = false;     // Start has run
  bool running_ CORVANE_GUARDED_BY(mu_) = false;     // the thread has not ended while idle
  std::optional<std::chrono::milliseconds> linger_;  // set before Start
  std::thread thread_;
};

}  // namespace corvane::task
