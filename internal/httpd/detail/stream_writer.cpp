#include "internal/httpd/detail/stream_writer.hpp"

#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "internal/sync/mutex.hpp"

namespace corvane::httpd::detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

StreamWriter::StreamWriter(Executor ex, size_t capacity, bool chunked,
                           std::chrono::milliseconds stall_limit, std::function<void()> on_room)
    : ex_(ex),
      wake_(ex),
      ticker_(ex),
      write_deadline_(ex),
      capacity_(capacity),
      chunked_(chunked),
      stall_limit_(stall_limit),
      on_room_(std::move(on_room)) {
  wake_.expires_at(Clock::time_point::max());
}

bool StreamWriter::TryWrite(Frame frame) {
  {
    sync::Lock lock(mu_);
    if (ended_) return false;
    if (queued_ >= capacity_) {
      // Full for the whole limit: the client takes nothing any more.
      const auto now = Clock::now();
      if (!full_since_) {
        full_since_ = now;
      } else if (now - *full_since_ >= stall_limit_) {
        stallLocked();
      }
      return false;
    }
    full_since_.reset();
    ++queued_;
    pending_.push_back({std::move(frame), true});
  }
  kick();
  return true;
}

void StreamWriter::WriteDirect(std::string frame) {
  {
    sync::Lock lock(mu_);
    if (ended_) return;
    pending_.push_back({std::make_shared<const std::string>(std::move(frame)), false});
  }
  kick();
}

void StreamWriter::StartTicker(std::chrono::milliseconds period, std::string frame) {
  asio::post(ex_, [self = shared_from_this(), period, frame = std::move(frame)]() mutable {
    self->tick_period_ = period;
    self->tick_frame_ = std::move(frame);
    self->armTicker();
  });
}

void StreamWriter::Close() { end(false); }

void StreamWriter::Finish() {
  {
    sync::Lock lock(mu_);
    if (ended_) return;
    finishing_ = true;
  }
  asio::post(ex_, [self = shared_from_this()] { self->wake_.cancel(); });
}

asio::awaitable<StreamWriter::Outcome> StreamWriter::Run(asio::ip::tcp::socket& socket) {
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
  watchForHangUp(socket);
  uint64_t bytes = 0;
  for (;;) {
    std::vector<Item> batch;
    {
      sync::Lock lock(mu_);
      if (ended_) break;
      if (finishing_ && pending_.empty()) {
        ended_ = true;
        break;
      }
      kicked_ = false;
      // Bounded batches keep the write buffer small when many frames wait.
      size_t batch_bytes = 0;
      while (!pending_.empty() && batch_bytes < kMaxBatchBytes) {
        if (pending_.front().counted) --queued_;
        batch_bytes += pending_.front().bytes->size();
        batch.push_back(std::move(pending_.front()));
        pending_.pop_front();
      }
    }
    if (batch.empty()) {
      co_await wake_.async_wait(kTuple);
      continue;
    }
    // One chunk per frame (or the frames as they are), all in one write.
    std::string out;
    for (const Item& item : batch) {
      if (chunked_) out += fmt::format("{:x}\r\n", item.bytes->size());
      out += *item.bytes;
      if (chunked_) out += "\r\n";
      bytes += item.bytes->size();
    }
    // A write the client does not take within the limit is cancelled: a
    // peer that stopped reading (or vanished without a reset) cannot hold
    // the connection, and its queue, for ever. The deadline touches the
    // socket only while its own write is pending.
    const uint64_t this_write = ++write_seq_;
    write_deadline_.expires_after(stall_limit_);
    write_deadline_.async_wait(
        [self = shared_from_this(), &socket, this_write](const boost::system::error_code& ec) {
          if (ec || self->write_seq_ != this_write) return;
          {
            sync::Lock lock(self->mu_);
            self->stallLocked();
          }
          boost::system::error_code ignored;
          socket.cancel(ignored);
        });
    // A failed write does not end the stream; the hang-up watch does.
    co_await asio::async_write(socket, asio::buffer(out), kTuple);
    ++write_seq_;
    write_deadline_.cancel();
    if (on_room_) on_room_();
  }
  ticker_.cancel();
  Outcome outcome{.bytes = bytes};
  {
    sync::Lock lock(mu_);
    outcome.client_gone = client_gone_;
    outcome.stalled = stalled_;
  }
  if (outcome.stalled) {
    // Reset rather than close: the unsent bytes are dropped at once instead
    // of waiting in the kernel for a reader that is not there.
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
  }
  co_return outcome;
}

void StreamWriter::kick() {
  bool expected = false;
  if (kicked_.compare_exchange_strong(expected, true)) {
    asio::post(ex_, [self = shared_from_this()] { self->wake_.cancel(); });
  }
}

bool StreamWriter::end(bool client_gone) {
  {
    sync::Lock lock(mu_);
    if (ended_) return false;
    ended_ = true;
    client_gone_ = client_gone;
    pending_.clear();
    queued_ = 0;
  }
  asio::post(ex_, [self = shared_from_this()] { self->wake_.cancel(); });
  return true;
}

void StreamWriter::stallLocked() {
  if (ended_) return;
  ended_ = true;
  client_gone_ = true;
  stalled_ = true;
  pending_.clear();
  queued_ = 0;
  asio::post(ex_, [self = shared_from_this()] { self->wake_.cancel(); });
}

void StreamWriter::armTicker() {
  ticker_.expires_after(tick_period_);
  ticker_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    self->WriteDirect(self->tick_frame_);
    self->armTicker();
  });
}

// The client sends nothing while it listens; a read that completes tells
// that it went away. A write still pending then is cancelled: on a reset
// connection it may never complete by itself (the reactor saw the reset
// once, with the write before it), and would hold the stream until the
// stall limit. Only while Run still runs (the stream had not ended), which
// keeps the socket alive; this runs on the socket's own executor.
void StreamWriter::watchForHangUp(asio::ip::tcp::socket& socket) {
  socket.async_read_some(asio::buffer(scratch_),
                         asio::bind_executor(ex_, [self = shared_from_this(), &socket](
                                                      const boost::system::error_code& ec, size_t) {
                           if (!ec) return self->watchForHangUp(socket);
                           if (!self->end(true)) return;
                           boost::system::error_code ignored;
                           socket.cancel(ignored);
                         }));
}

}  // namespace corvane::httpd::detail
