#include "internal/task/deadline_timer.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <utility>

#include "internal/sync/mutex.hpp"
#include "internal/task/loop_thread_io.hpp"

namespace corvane::task {

namespace asio = boost::asio;

struct DeadlineTimer::State {
  struct Entry {
    Clock::time_point deadline;
    std::function<void()> fn;
    // Touched on the loop's thread only: armed, cancelled and destroyed
    // there, as Asio asks of an object shared between threads.
    std::shared_ptr<asio::steady_timer> timer;
  };

  // Runs the callback `id` unless it was cancelled or the timer stopped.
  void Fire(Id id) {
    std::function<void()> fn;
    {
      sync::Lock lk(mu);
      auto it = entries.find(id);
      if (it == entries.end()) return;
      fn = std::move(it->second.fn);
      entries.erase(it);
      ++running;
    }
    fn();
    {
      sync::Lock lk(mu);
      --running;
    }
    idle.notify_all();
  }

  mutable sync::Mutex mu;
  std::condition_variable idle;  // no callback running
  std::unordered_map<Id, Entry> entries CORVANE_GUARDED_BY(mu);
  Id next_id CORVANE_GUARDED_BY(mu) = 1;
  int running CORVANE_GUARDED_BY(mu) = 0;  // callbacks running now
  bool stopped CORVANE_GUARDED_BY(mu) = false;
};

DeadlineTimer::DeadlineTimer(LoopThread& loop) : loop_(loop), state_(std::make_shared<State>()) {}

DeadlineTimer::~DeadlineTimer() { Stop(); }

DeadlineTimer::Id DeadlineTimer::At(Clock::time_point deadline, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(loop_.io_->context, deadline);
  Id id;
  {
    sync::Lock lk(state_->mu);
    if (state_->stopped) return 0;
    id = state_->next_id++;
    state_->entries.emplace(id, State::Entry{deadline, std::move(fn), timer});
  }
  // The wait holds the state, not the timer object: it may outlive both.
  loop_.Post([timer, id, weak = std::weak_ptr<State>(state_)] {
    timer->async_wait([id, weak](const boost::system::error_code& ec) {
      if (ec) return;  // cancelled
      if (auto state = weak.lock()) state->Fire(id);
    });
  });
  return id;
}

bool DeadlineTimer::Cancel(Id id) {
  std::shared_ptr<asio::steady_timer> timer;
  {
    sync::Lock lk(state_->mu);
    auto it = state_->entries.find(id);
    if (it == state_->entries.end() || Clock::now() >= it->second.deadline) return false;
    timer = std::move(it->second.timer);
    state_->entries.erase(it);
  }
  loop_.Post([timer] { timer->cancel(); });
  return true;
}

size_t DeadlineTimer::Pending() const {
  sync::Lock lk(state_->mu);
  return state_->entries.size();
}

void DeadlineTimer::Stop() {
  std::unordered_map<Id, State::Entry> dropped;
  {
    sync::Lock lk(state_->mu);
    state_->stopped = true;
    dropped.swap(state_->entries);
    if (!loop_.OnLoopThread()) {
      while (state_->running != 0) lk.Wait(state_->idle);
    }
  }
  for (auto& [id, entry] : dropped) {
    loop_.Post([timer = std::move(entry.timer)] { timer->cancel(); });
  }
}

}  // namespace corvane::task
