/*
 * Runs an Asio io_context on one thread of its own; the work guard in Io keeps run() going while
 * nothing is queued.
 */
#include "internal/task/loop_thread.hpp"

#include <boost/asio/post.hpp>
#include <utility>

#include "internal/task/loop_thread_io.hpp"

namespace corvane::task {

LoopThread::LoopThread() : io_(std::make_unique<Io>()) {
  thread_ = std::thread([this] { io_->context.run(); });
  id_ = thread_.get_id();
}

LoopThread::~LoopThread() { Stop(); }

void LoopThread::Post(std::function<void()> work) {
  boost::asio::post(io_->context, std::move(work));
}

Executor LoopThread::AsExecutor() {
  return [this](std::function<void()> work) { Post(std::move(work)); };
}

bool LoopThread::OnLoopThread() const { return std::this_thread::get_id() == id_; }

void LoopThread::Stop() {
  // The current handler finishes, run() returns, and queued handlers never run.
  io_->work.reset();
  io_->context.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace corvane::task
