#pragma once
// The inside of a LoopThread, for the task library's own sources only.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "internal/task/loop_thread.hpp"

namespace corvane::task {

struct LoopThread::Io {
  // One thread runs it.
  boost::asio::io_context context{1};
  // Keeps run() going while nothing is queued.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      context.get_executor()};
};

}  // namespace corvane::task
