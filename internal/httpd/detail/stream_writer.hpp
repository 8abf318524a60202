#pragma once
// The transport of an event stream on one connection: producers on any
// thread queue frames; the connection's coroutine writes them as chunks of a
// chunked body, in order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/httpd/http.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::httpd::detail {

class StreamWriter : public Stream, public std::enable_shared_from_this<StreamWriter> {
 public:
  using Executor = boost::asio::any_io_executor;

  // `ex` is the connection's executor; at most `capacity` frames queue.
  // Frames go out as chunks of a chunked body, or, without `chunked` (an
  // HTTP/1.0 client), as they are, the body ending when the connection does.
  // A client that takes nothing for `stall_limit` is cut off (see
  // StreamOptions::stall_limit). `on_room` runs after each write (see
  // StreamOptions::on_room).
  StreamWriter(Executor ex, size_t capacity, bool chunked = true,
               std::chrono::milliseconds stall_limit = std::chrono::seconds(30),
               std::function<void()> on_room = {});

  using Stream::TryWrite;
  bool TryWrite(Frame frame) override;
  void WriteDirect(std::string frame) override;
  void StartTicker(std::chrono::milliseconds period, std::string frame) override;
  void Close() override;
  void Finish() override;

  struct Outcome {
    bool client_gone = false;  // went away, or was cut off for stalling
    bool stalled = false;
    uint64_t bytes = 0;  // body bytes written
  };

  // Runs on the connection's executor until the stream ends. The head has
  // been sent; the final chunk is the caller's. After a stall the socket is
  // set to close with a reset.
  boost::asio::awaitable<Outcome> Run(boost::asio::ip::tcp::socket& socket);

 private:
  static constexpr size_t kMaxBatchBytes = 16 * 1024;

  struct Item {
    Frame bytes;
    bool counted;  // counts against the queue's capacity
  };

  void kick();
  // Ends the stream; false when it had ended already.
  bool end(bool client_gone);
  // Ends the stream for a client that takes nothing.
  void stallLocked() CORVANE_REQUIRES(mu_);
  void armTicker();
  void watchForHangUp(boost::asio::ip::tcp::socket& socket);

  Executor ex_;
  boost::asio::steady_timer wake_;
  boost::asio::steady_timer ticker_;
  boost::asio::steady_timer write_deadline_;
  uint64_t write_seq_ = 0;  // changes when a write ends; on the executor only
  std::chrono::milliseconds tick_period_{0};
  std::string tick_frame_;
  char scratch_[512];
  const size_t capacity_;
  const bool chunked_;
  const std::chrono::milliseconds stall_limit_;
  const std::function<void()> on_room_;
  std::atomic<bool> kicked_{false};

  sync::Mutex mu_;
  std::deque<Item> pending_ CORVANE_GUARDED_BY(mu_);
  size_t queued_ CORVANE_GUARDED_BY(mu_) = 0;
  bool ended_ CORVANE_GUARDED_BY(mu_) = false;
  bool client_gone_ CORVANE_GUARDED_BY(mu_) = false;
  bool stalled_ CORVANE_GUARDED_BY(mu_) = false;
  // Since when every frame offered was refused; unset while frames fit.
  std::optional<std::chrono::steady_clock::time_point> full_since_ CORVANE_GUARDED_BY(mu_);
  bool finishing_ CORVANE_GUARDED_BY(mu_) = false;  // end once pending_ is empty
};

}  // namespace corvane::httpd::detail
