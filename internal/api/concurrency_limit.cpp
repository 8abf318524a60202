/*
 * Counts pieces posted and not yet finished. Work beyond the limit waits in a queue together with
 * its executor. Each finished piece hands its slot straight to the next waiting one, so taken_
 * drops only when the queue is empty.
 */
#include "internal/api/concurrency_limit.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::api {

std::shared_ptr<ConcurrencyLimit> ConcurrencyLimit::New(size_t limit) {
  // A limit of 0 is raised to 1, so posted work can still run.
  return std::shared_ptr<ConcurrencyLimit>(new ConcurrencyLimit(limit < 1 ? 1 : limit));
}

task::Executor ConcurrencyLimit::On(task::Executor executor) {
  return [self = shared_from_this(), executor = std::move(executor)](std::function<void()> work) {
    {
      sync::Lock lk(self->mu_);
      if (self->taken_ >= self->limit_) {
        self->waiting_.push_back({executor, std::move(work)});
        return;
      }
      ++self->taken_;
    }
    self->post({executor, std::move(work)});
  };
}

void ConcurrencyLimit::post(Waiting w) {
  w.executor([self = shared_from_this(), work = std::move(w.work)] {
    work();
    self->finished();
  });
}

void ConcurrencyLimit::finished() {
  Waiting next;
  {
    sync::Lock lk(mu_);
    if (waiting_.empty()) {
      --taken_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  post(std::move(next));
}

}  // namespace corvane::api
