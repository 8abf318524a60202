#pragma once
// The transport of an event stream on one connection: producers on any
// thread queue frames; the connection's coroutine writes them as chunks of a
// chunked body, in order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/httpd/http.hpp"

namespace corvane::httpd::detail {

class StreamWriter : public Stream, public std::enable_shared_from_this<StreamWriter> {
 public:
  using Executor = boost::asio::any_io_executor;

  // `ex` is the connection's executor; at most `capacity` frames queue.
  // Frames go out as chunks of a chunked body, or, without `chunked` (an
  // HTTP/1.0 client), as they are, the body ending when the connection does.
  StreamWriter(Executor ex, size_t capacity, bool chunked = true);

  using Stream::TryWrite;
  bool TryWrite(Frame frame) override;
  void WriteDirect(std::string frame) override;
  void StartTicker(std::chrono::milliseconds period, std::string frame) override;
  void Close() override;
  void Finish() override;

  // Runs on the connection's executor until the stream ends; returns whether
  // the client went away and how many body bytes were written. The head has
  // been sent; the final chunk is the caller's.
  boost::asio::awaitable<std::pair<bool, uint64_t>> Run(boost::asio::ip::tcp::socket& socket);

 private:
  static constexpr size_t kMaxBatchBytes = 16 * 1024;

  struct Item {
    Frame bytes;
    bool counted;  // counts against the queue's capacity
  };

  void Kick();
  void End(bool client_gone);
  void ArmTicker();
  void WatchForHangUp(boost::asio::ip::tcp::socket& socket);

  Executor ex_;
  boost::asio::steady_timer wake_;
  boost::asio::steady_timer ticker_;
  std::chrono::milliseconds tick_period_{0};
  std::string tick_frame_;
  char scratch_[512];
  const size_t capacity_;
  const bool chunked_;
  std::atomic<bool> kicked_{false};

  std::mutex mu_;  // guards the members below
  std::deque<Item> pending_;
  size_t queued_ = 0;
  bool ended_ = false;
  bool client_gone_ = false;
  bool finishing_ = false;  // end once pending_ is empty
};

}  // namespace corvane::httpd::detail
