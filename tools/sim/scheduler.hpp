#pragma once
// A small pool of threads that runs many tasks, each one at a time: a task
// is stepped when woken or when the time it asked for comes, never by two
// threads at once. Thousands of nodes share a few threads this way.
//
// Thread safety: Wake may be called from any thread, also from inside a
// step; Start and Stop are for the owning thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane::sim {

class Task {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Task() = default;
  // Does what is due; returns when to be stepped again without a wake, or
  // nothing to wait for a wake only.
  virtual std::optional<Clock::time_point> Step() = 0;
};

class Scheduler {
 public:
  explicit Scheduler(int threads);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Steps `task` soon. Ignored once Stop has begun.
  void Wake(Task* task);
  // Lets the threads finish their current steps and ends them. Idempotent.
  void Stop();

 private:
  struct State {
    bool queued = false;
    bool running = false;
    bool again = false;  // woken while running
    uint64_t timer = 0;  // generation of the live timer entry; 0: none
  };
  struct Timer {
    Task::Clock::time_point at;
    uint64_t generation;
    Task* task;
    bool operator>(const Timer& o) const { return at > o.at; }
  };

  void run();
  void makeReady(Task* task, State& s);

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<Task*> ready_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
  std::unordered_map<Task*, State> states_;
  uint64_t next_generation_ = 1;
  std::vector<std::thread> threads_;
};

}  // namespace corvane::sim
