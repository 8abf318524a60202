/*
 * Threads share run(): each takes the front of queue_ and runs it with mu_ released, or else waits
 * up to linger on work_cv_. Post starts a thread when queued items outnumber idle threads, below
 * the cap. A thread that times out above the floor leaves its id in ended_; a later growing Post
 * joins it, or else Stop does.
 */
#include "internal/task/elastic_pool.hpp"

#include <algorithm>
#include <utility>

namespace corvane::task {

ElasticPool::ElasticPool(Options options)
    : options_([&] {
        // A max of 0 becomes 1, and min is capped after that, so {max 4, min 6} becomes min 4.
        options.max_threads = std::max<size_t>(1, options.max_threads);
        options.min_threads = std::min(options.min_threads, options.max_threads);
        return options;
      }()) {
  // Each new thread blocks on mu_ in run() until every thread has been counted and stored.
  sync::Lock lk(mu_);
  for (size_t i = 0; i < options_.min_threads; ++i) {
    ++threads_;
    all_.emplace_back([this] { run(); });
  }
}

ElasticPool::~ElasticPool() { Stop(); }

void ElasticPool::Post(std::function<void()> work) {
  std::vector<std::thread> ended;
  {
    sync::Lock lk(mu_);
    if (stopped_) return;
    queue_.push_back(std::move(work));
    // Each idle thread takes one item: more items than idle threads means
    // this one would wait behind running work.
    if (queue_.size() > idle_ && threads_ < options_.max_threads) {
      // Threads that ended by themselves are moved out of all_ here and joined after mu_ is
      // released.
      reap(ended);
      ++threads_;
      all_.emplace_back([this] { run(); });
    }
  }
  // A new thread needs no notify: it checks the queue before it first waits.
  work_cv_.notify_one();
  for (auto& t : ended) t.join();
}

Executor ElasticPool::AsExecutor() {
  return [this](std::function<void()> work) { Post(std::move(work)); };
}

void ElasticPool::Stop() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  {
    sync::Lock lk(mu_);
    stopped_ = true;
    dropped.swap(queue_);
    threads.swap(all_);
    ended_.clear();
  }
  work_cv_.notify_all();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

size_t ElasticPool::Threads() const {
  sync::Lock lk(mu_);
  return threads_;
}

void ElasticPool::reap(std::vector<std::thread>& out) {
  for (const auto id : ended_) {
    auto it = std::find_if(all_.begin(), all_.end(),
                           [id](const std::thread& t) { return t.get_id() == id; });
    if (it == all_.end()) continue;
    out.push_back(std::move(*it));
    all_.erase(it);
  }
  ended_.clear();
}

void ElasticPool::run() {
  sync::Lock lk(mu_);
  while (!stopped_) {
    if (!queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lk.Unlock();
      work();
      work = nullptr;  // its captures go before the lock is taken again
      lk.Relock();
      continue;
    }
    ++idle_;
    // False only on timeout; a notify or spurious wake loops back to check the queue.
    const bool woken = lk.WaitUntil(work_cv_, std::chrono::steady_clock::now() + options_.linger);
    --idle_;
    if (!woken && queue_.empty() && !stopped_ && threads_ > options_.min_threads) {
      // Joined by a later Post or by Stop; it takes the lock no more.
      --threads_;
      ended_.push_back(std::this_thread::get_id());
      return;
    }
  }
  // Reached only once stopped_ is set.
  --threads_;
}

}  // namespace corvane::task
