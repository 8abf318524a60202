#include "tools/sim/scheduler.hpp"

namespace corvane::sim {

Scheduler::Scheduler(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void Scheduler::makeReady(Task* task, State& s) {
  if (s.running) {
    s.again = true;
    return;
  }
  if (s.queued) return;
  s.queued = true;
  s.timer = 0;  // a wake makes a pending timer moot: the step sets a new one
  ready_.push_back(task);
  cv_.notify_one();
}

void Scheduler::Wake(Task* task) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  makeReady(task, states_[task]);
}

void Scheduler::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopping_) return;
    // Timers that came due join the ready queue.
    const auto now = Task::Clock::now();
    while (!timers_.empty() && timers_.top().at <= now) {
      const Timer t = timers_.top();
      timers_.pop();
      State& s = states_[t.task];
      if (s.timer != t.generation) continue;  // replaced by a later one
      s.timer = 0;
      makeReady(t.task, s);
    }
    if (ready_.empty()) {
      if (timers_.empty()) {
        cv_.wait(lock);
      } else {
        // A copy: the heap may move while the lock is released.
        const auto at = timers_.top().at;
        cv_.wait_until(lock, at);
      }
      continue;
    }
    Task* task = ready_.front();
    ready_.pop_front();
    {
      State& s = states_[task];
      s.queued = false;
      s.running = true;
    }
    lock.unlock();
    const auto next = task->Step();
    lock.lock();
    State& s = states_[task];
    s.running = false;
    if (s.again) {
      s.again = false;
      makeReady(task, s);
    } else if (next) {
      s.timer = next_generation_++;
      const bool earliest = timers_.empty() || *next < timers_.top().at;
      timers_.push({*next, s.timer, task});
      // A thread sleeping until a later timer must look again.
      if (earliest) cv_.notify_one();
    }
  }
}

}  // namespace corvane::sim
