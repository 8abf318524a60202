#pragma once
// Where a piece of work runs: anything that takes a function and runs it
// later on a thread of its own choosing (a LoopThread, the HTTP worker pool).
//
//   task::Executor pool = [&p](std::function<void()> work) {
//     boost::asio::post(p, std::move(work));
//   };
//
// Posting never runs the work inline, on the caller's stack: callers may
// post while holding their own locks.

#include <functional>

namespace corvane::task {

using Executor = std::function<void(std::function<void()> work)>;

}  // namespace corvane::task
