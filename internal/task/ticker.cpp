/*
 * Calls tick_ every period_ through a DeadlineTimer; each firing schedules the next from its due
 * time, so the period does not drift.
 */
#include "internal/task/ticker.hpp"

#include <utility>

namespace corvane::task {

Ticker::Ticker(LoopThread& loop, Clock::duration period, Tick tick, First first)
    : period_(period), tick_(std::move(tick)), first_(first), timer_(loop) {}

Ticker::~Ticker() { Stop(); }

void Ticker::Start() {
  const auto now = Clock::now();
  schedule(first_ == First::kAtOnce ? now : now + period_);
}

void Ticker::schedule(Clock::time_point at) {
  timer_.At(at, [this, at] { fire(at); });
}

void Ticker::fire(Clock::time_point due) {
  if (stop_.stop_requested()) return;
  tick_(stop_.get_token());
  auto next = due + period_;
  // Missed beats are skipped: due at 0s with a 10s period, a tick ending at 25s makes next 35s,
  // not 20s.
  if (auto now = Clock::now(); next <= now) next = now + period_;
  // Refused once Stop has begun.
  schedule(next);
}

void Ticker::Stop() {
  // The token is set first, so a fire already due returns without ticking.
  stop_.request_stop();
  timer_.Stop();
}

}  // namespace corvane::task
