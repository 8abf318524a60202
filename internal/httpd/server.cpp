#include "internal/httpd/server.hpp"

#include <execinfo.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "internal/httpd/steps.hpp"
#include "internal/logging/log.hpp"

namespace corvane::httpd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto kTuple = asio::as_tuple(use_awaitable);

using Clock = std::chrono::steady_clock;

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string FormatEndpoint(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

// The Date header, formatted once per second per thread.
const std::string& HttpDate() {
  thread_local std::time_t cached_at = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
    cached_at = now;
  }
  return text;
}

// The status line and header fields of an answer, with Date, the length
// when known, and what keep-alive needs said for the protocol version.
std::string Head(int status, int version, const Headers& headers, bool keep_alive,
                 std::optional<size_t> content_length) {
  std::string out;
  out.reserve(256);
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += http::obsolete_reason(static_cast<http::status>(status));
  out += "\r\n";
  bool has_connection = false;
  for (const auto& [name, value] : headers) {
    has_connection = has_connection || EqualFold(name, "Connection");
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Date: ";
  out += HttpDate();
  out += "\r\n";
  if (content_length) {
    out += "Content-Length: ";
    out += std::to_string(*content_length);
    out += "\r\n";
  }
  if (!keep_alive) {
    out += "Connection: close\r\n";
  } else if (version == 10 && !has_connection) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

// Writes the exception and the stack of the failing request to the service
// log; the request is then answered 500.
void ReportPanic(std::string_view what) {
  logging::Printf("panic: {}", what);
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

void Fail500(const Request& req, Response& res) {
  if (req.headers.Get("Connection") == "Upgrade") return;
  res = Response{};
  res.status = 500;
}

template <typename F>
void Recover(Request& req, Response& res, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ReportPanic(e.what());
    Fail500(req, res);
  } catch (...) {
    ReportPanic("unknown exception");
    Fail500(req, res);
  }
}

// Runs a handler on the worker pool. Parameters live in the coroutine frame,
// so nothing here refers to a temporary of the caller.
awaitable<Response> RunBlocking(Handler handler, Request* req) {
  Response out;
  Recover(*req, out, [&] { handler(*req, out); });
  co_return out;
}

// An event stream on one connection. Producers on any thread queue frames;
// the connection's coroutine writes them as chunks, in order.
class StreamImpl : public Stream, public std::enable_shared_from_this<StreamImpl> {
 public:
  using Executor = asio::any_io_executor;

  StreamImpl(Executor ex, size_t capacity) : ex_(ex), wake_(ex), ticker_(ex), capacity_(capacity) {
    wake_.expires_at(Clock::time_point::max());
  }

  using Stream::TryWrite;
  bool TryWrite(Frame frame) override {
    {
      std::lock_guard lock(mu_);
      if (ended_ || queued_ >= capacity_) return false;
      ++queued_;
      pending_.push_back({std::move(frame), true});
    }
    Kick();
    return true;
  }

  void WriteDirect(std::string frame) override {
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      pending_.push_back({std::make_shared<const std::string>(std::move(frame)), false});
    }
    Kick();
  }

  void StartTicker(std::chrono::milliseconds period, std::string frame) override {
    asio::post(ex_, [self = shared_from_this(), period, frame = std::move(frame)]() mutable {
      self->tick_period_ = period;
      self->tick_frame_ = std::move(frame);
      self->ArmTicker();
    });
  }

  void Close() override { End(false); }

  // Runs on the connection's strand until the stream ends; returns whether
  // the client went away and how many body bytes were written.
  awaitable<std::pair<bool, uint64_t>> Run(beast::tcp_stream& stream) {
    WatchForHangUp(stream);
    uint64_t bytes = 0;
    for (;;) {
      std::vector<Item> batch;
      {
        std::lock_guard lock(mu_);
        if (ended_) break;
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
      // One chunk per frame, all in one write.
      std::string out;
      for (const Item& item : batch) {
        out += fmt::format("{:x}\r\n", item.bytes->size());
        out += *item.bytes;
        out += "\r\n";
        bytes += item.bytes->size();
      }
      // A failed write does not end the stream; the hang-up watch does.
      co_await asio::async_write(stream, asio::buffer(out), kTuple);
    }
    ticker_.cancel();
    co_return std::pair{client_gone_, bytes};
  }

 private:
  static constexpr size_t kMaxBatchBytes = 16 * 1024;

  struct Item {
    Frame bytes;
    bool counted;  // counts against the queue's capacity
  };

  void Kick() {
    bool expected = false;
    if (kicked_.compare_exchange_strong(expected, true)) {
      asio::post(ex_, [self = shared_from_this()] { self->wake_.cancel(); });
    }
  }

  void End(bool client_gone) {
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      ended_ = true;
      client_gone_ = client_gone;
      pending_.clear();
      queued_ = 0;
    }
    asio::post(ex_, [self = shared_from_this()] { self->wake_.cancel(); });
  }

  void ArmTicker() {
    ticker_.expires_after(tick_period_);
    ticker_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->WriteDirect(self->tick_frame_);
      self->ArmTicker();
    });
  }

  // The client sends nothing while it listens; a read that completes tells
  // that it went away.
  void WatchForHangUp(beast::tcp_stream& stream) {
    stream.socket().async_read_some(
        asio::buffer(scratch_), asio::bind_executor(ex_, [self = shared_from_this(), &stream](
                                                             beast::error_code ec, size_t) {
          if (!ec) return self->WatchForHangUp(stream);
          self->End(true);
        }));
  }

  Executor ex_;
  asio::steady_timer wake_;
  asio::steady_timer ticker_;
  std::chrono::milliseconds tick_period_{0};
  std::string tick_frame_;
  char scratch_[512];
  const size_t capacity_;
  std::atomic<bool> kicked_{false};

  std::mutex mu_;  // guards the members below
  std::deque<Item> pending_;
  size_t queued_ = 0;
  bool ended_ = false;
  bool client_gone_ = false;
};

}  // namespace

class Server::Impl {
 public:
  Impl(ServerOptions options, std::shared_ptr<const Router> root)
      : options_(std::move(options)),
        root_(std::move(root)),
        iocs_(MakeContexts(options_.io_threads)),
        acceptor_(*iocs_[0]),
        pool_(options_.worker_threads),
        waiting_pool_(options_.waiting_threads),
        color_(StdoutIsCharDevice()) {}

  ~Impl() { StopThreads(); }

  Status ListenAndServe() {
    if (auto st = Listen(); !st) {
      SetListenState(false);
      return st;
    }
    SetListenState(true);
    asio::co_spawn(*iocs_[0], Accept(), [](std::exception_ptr) {});
    for (auto& ioc : iocs_) {
      threads_.emplace_back([this, &ioc] { RunIO(*ioc); });
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return shutting_down_.load(); });
    return Fail("http: Server closed", ErrorKind::kClosed);
  }

  void Shutdown(std::chrono::milliseconds grace);

  uint16_t BoundPort() const { return bound_port_.load(); }

  bool WaitListening() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return listen_state_ != 0; });
    return listen_state_ > 0;
  }

 private:
  class Session;
  friend class Session;

  // One io_context per I/O thread: a connection stays on one thread, so its
  // handlers need no strand and no thread wakes another for it.
  static std::vector<std::unique_ptr<asio::io_context>> MakeContexts(unsigned n) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (unsigned i = 0; i < std::max(1u, n); ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  static void RunIO(asio::io_context& ioc) {
    // A context with no connection yet must keep running; StopThreads ends it.
    auto guard = asio::make_work_guard(ioc);
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        // Nothing should get here; keep serving the other connections.
        logging::Printf("http: unexpected exception on I/O thread: {}", e.what());
      }
    }
  }

  void StopThreads() {
    for (auto& ioc : iocs_) ioc->stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
    pool_.stop();
    waiting_pool_.stop();
    pool_.join();
    waiting_pool_.join();
  }

  void SetListenState(bool ok) {
    {
      std::lock_guard lock(mu_);
      listen_state_ = ok ? 1 : -1;
    }
    cv_.notify_all();
  }

  Status Listen() {
    const std::string where = ":" + options_.port;
    auto fail = [&](std::string_view op, const std::string& why) {
      return Fail(fmt::format("listen tcp {}: {}{}", where, op, why));
    };
    // The port may be a number or a service name.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(nullptr, options_.port.c_str(), &hints, &found);
    if (rc != 0 || !found) {
      return fail("", fmt::format("lookup tcp/{}: {}", options_.port, gai_strerror(rc)));
    }
    uint16_t port = ntohs(reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_port);
    freeaddrinfo(found);

    beast::error_code ec;
    tcp::endpoint ep(asio::ip::address_v6::any(), port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) {
      acceptor_.set_option(asio::ip::v6_only(false), ec);
    } else {
      // No IPv6 here: listen on IPv4 only.
      ep = tcp::endpoint(asio::ip::address_v4::any(), port);
      acceptor_.open(ep.protocol(), ec);
      if (ec) return fail("socket: ", LowerFirst(ec.message()));
    }
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor_.bind(ep, ec);
    if (ec) return fail("bind: ", LowerFirst(ec.message()));
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen: ", LowerFirst(ec.message()));
    bound_port_ = acceptor_.local_endpoint().port();
    return {};
  }

  awaitable<void> Accept();

  std::vector<std::shared_ptr<Session>> Sessions();

  ServerOptions options_;
  std::shared_ptr<const Router> root_;
  std::vector<std::unique_ptr<asio::io_context>> iocs_;
  size_t next_ioc_ = 0;  // accept loop only
  tcp::acceptor acceptor_;
  asio::thread_pool pool_;
  asio::thread_pool waiting_pool_;
  std::vector<std::thread> threads_;
  RequestIDs request_ids_;
  const bool color_;
  std::atomic<uint16_t> bound_port_{0};

  mutable std::mutex mu_;  // guards the members below
  mutable std::condition_variable cv_;
  std::atomic<bool> shutting_down_{false};
  int listen_state_ = 0;  // 0 not yet, 1 listening, -1 failed
  uint64_t next_session_ = 0;
  std::map<uint64_t, std::weak_ptr<Session>> sessions_;
};

// One connection: reads requests one after another and answers each.
class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  // The socket belongs to one io_context, run by one thread, which every
  // operation and timer of the connection uses.
  Session(Impl& server, tcp::socket socket)
      : server_(server), ex_(socket.get_executor()), stream_(std::move(socket)) {
    beast::error_code ec;
    auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = FormatEndpoint(remote);
  }

  void Start(uint64_t id) {
    id_ = id;
    asio::co_spawn(ex_, Run(), [self = shared_from_this()](std::exception_ptr e) {
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          logging::Printf("http: connection ended by exception: {}", ex.what());
        } catch (...) {
        }
      }
      self->Finish();
    });
  }

  void BeginShutdown() {
    asio::post(ex_, [self = shared_from_this()] {
      if (self->idle_) {
        beast::error_code ec;
        self->stream_.socket().cancel(ec);
        self->stream_.socket().close(ec);
      }
    });
  }

 private:
  enum class ReadResult { kRequest, kClosed, kTooLarge, kHeadersTooLarge, kBadRequest };

  void Finish() {
    std::lock_guard lock(server_.mu_);
    server_.sessions_.erase(id_);
  }

  static std::chrono::nanoseconds Limit(timefmt::Duration d) { return std::chrono::nanoseconds(d); }

  void ExpireAfter(timefmt::Duration d) {
    if (d > 0) {
      stream_.expires_after(Limit(d));
    } else {
      stream_.expires_never();
    }
  }

  // Reads bytes until `parser` holds a whole request. The parser is fed
  // here, synchronously, so that anything it throws (a header field too
  // long for it) is caught in this coroutine.
  awaitable<ReadResult> ReadRequest(http::request_parser<http::string_body>& parser, bool first) {
    bool waiting_for_start = buffer_.size() == 0;
    if (waiting_for_start) {
      idle_ = true;
      if (server_.shutting_down_) co_return ReadResult::kClosed;
      timefmt::Duration wait = first || server_.options_.idle_timeout == 0
                                   ? server_.options_.read_timeout
                                   : server_.options_.idle_timeout;
      ExpireAfter(wait);
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(16384), kTuple);
      idle_ = false;
      if (ec) co_return ReadResult::kClosed;
      buffer_.commit(n);
      if (!first) ExpireAfter(server_.options_.read_timeout);
    } else {
      ExpireAfter(server_.options_.read_timeout);
    }

    bool continue_sent = false;
    for (;;) {
      if (buffer_.size() > 0) {
        beast::error_code ec;
        size_t used = 0;
        try {
          used = parser.put(buffer_.data(), ec);
        } catch (const std::length_error&) {
          co_return ReadResult::kHeadersTooLarge;
        }
        buffer_.consume(used);
        if (ec == http::error::header_limit) co_return ReadResult::kHeadersTooLarge;
        if (ec == http::error::body_limit) co_return ReadResult::kTooLarge;
        if (ec && ec != http::error::need_more) co_return ReadResult::kBadRequest;
        if (parser.is_done()) co_return ReadResult::kRequest;
        if (!ec && used > 0 && buffer_.size() > 0) continue;
      }
      // The client waits for a go-ahead before it sends the body.
      if (parser.is_header_done() && !continue_sent &&
          EqualFold(parser.get()[http::field::expect], "100-continue")) {
        continue_sent = true;
        static constexpr std::string_view k100 = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [wec, wn] = co_await asio::async_write(stream_, asio::buffer(k100), kTuple);
        if (wec) co_return ReadResult::kClosed;
      }
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(16384), kTuple);
      if (ec == asio::error::eof && parser.is_header_done() && parser.need_eof()) {
        beast::error_code pec;
        parser.put_eof(pec);
        co_return pec ? ReadResult::kBadRequest : ReadResult::kRequest;
      }
      if (ec) co_return ReadResult::kClosed;
      buffer_.commit(n);
    }
  }

  Request MakeRequest(http::request<http::string_body>& msg) {
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    req.host = std::string(msg[http::field::host]);
    for (const auto& field : msg) {
      req.headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    req.body = std::move(msg.body());
    req.remote_addr = peer_;
    return req;
  }

  // Sends a whole answer; HEAD gets the headers alone.
  awaitable<bool> Write(const Request& req, const Response& res, int version, bool keep_alive) {
    const int status = res.status ? res.status : 200;
    // 1xx, 204 and 304 answers carry no body and no length.
    const bool bodiless = status < 200 || status == 204 || status == 304;
    std::string out = Head(status, version, res.headers, keep_alive,
                           bodiless ? std::nullopt : std::optional<size_t>(res.body.size()));
    if (!bodiless && req.method != "HEAD") out += res.body;
    stream_.expires_never();
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(out), kTuple);
    co_return !ec;
  }

  // Serves a streaming answer until it ends; the connection closes after.
  awaitable<std::pair<int, uint64_t>> RunStream(const Response& res, int version) {
    Headers headers = res.headers;
    headers.Set("Transfer-Encoding", "chunked");
    std::string head = Head(200, version, headers, true, std::nullopt);
    stream_.expires_never();
    beast::error_code nodelay_ec;
    stream_.socket().set_option(tcp::no_delay(true), nodelay_ec);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(head), kTuple);
    if (ec) {
      if (res.stream->on_end) res.stream->on_end(true);
      co_return std::pair{200, uint64_t{0}};
    }
    auto stream = std::make_shared<StreamImpl>(ex_, res.stream->queue_capacity);
    if (res.stream->on_start) res.stream->on_start(stream);
    auto [gone, bytes] = co_await stream->Run(stream_);
    if (res.stream->on_end) res.stream->on_end(gone);
    if (!gone) {
      static constexpr std::string_view kLast = "0\r\n\r\n";
      co_await asio::async_write(stream_, asio::buffer(kLast), kTuple);
    }
    co_return std::pair{200, bytes};
  }

  awaitable<void> AnswerAndClose(std::string_view text) {
    std::string out = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{}",
        text, text);
    stream_.expires_never();
    co_await asio::async_write(stream_, asio::buffer(out), kTuple);
  }

  awaitable<void> Run() {
    for (bool first = true;; first = false) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(server_.options_.max_header_bytes));
      parser.body_limit(server_.options_.max_body_bytes);
      ReadResult got = co_await ReadRequest(parser, first);
      const auto started = Clock::now();
      switch (got) {
        case ReadResult::kClosed:
          co_return;
        case ReadResult::kHeadersTooLarge:
          co_await AnswerAndClose("431 Request Header Fields Too Large");
          co_return;
        case ReadResult::kBadRequest:
          co_await AnswerAndClose("400 Bad Request");
          co_return;
        case ReadResult::kTooLarge:
        case ReadResult::kRequest:
          break;
      }

      auto& msg = parser.get();
      Request req = MakeRequest(msg);
      if (got == ReadResult::kTooLarge) req.body_error = "http: request body too large";
      auto paths = SplitTarget(req.target);
      if (!paths) {
        co_await AnswerAndClose("400 Bad Request");
        co_return;
      }
      req.path = paths->routing;
      req.decoded_path = paths->decoded;

      // Request id and real client address come first; the log line is
      // written when the answer is complete.
      req.request_id = server_.request_ids_.Next(req.headers);
      req.remote_addr = RealClientAddress(req.headers, req.remote_addr);
      const std::string log_target = req.target;
      const std::string log_method = req.method;

      Response res;
      if (!IsStandardMethod(req.method)) {
        res.status = 405;
      } else {
        Endpoint ep;
        Recover(req, res, [&] { ep = server_.root_->Resolve(req); });
        if (ep.handler) {
          if (ep.exec != Exec::kInline) {
            auto& pool = ep.exec == Exec::kWaiting ? server_.waiting_pool_ : server_.pool_;
            res = co_await asio::co_spawn(pool.get_executor(), RunBlocking(ep.handler, &req),
                                          use_awaitable);
          } else {
            Recover(req, res, [&] { ep.handler(req, res); });
          }
        }
      }

      int status = res.status;
      uint64_t bytes = 0;
      bool keep_alive = msg.keep_alive() && !res.close_connection &&
                        got != ReadResult::kTooLarge && !server_.shutting_down_;
      bool open = true;
      if (res.stream) {
        std::tie(status, bytes) = co_await RunStream(res, msg.version());
        open = false;
      } else {
        open = co_await Write(req, res, msg.version(), keep_alive);
        bytes = req.method == "HEAD" ? 0 : res.body.size();
      }

      LogEntry entry{.request_id = req.request_id,
                     .method = log_method,
                     .scheme = "http",
                     .host = req.host,
                     .target = log_target,
                     .proto = req.proto,
                     .remote_addr = req.remote_addr,
                     .status = status,
                     .bytes = bytes,
                     .elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    Clock::now() - started)
                                    .count()};
      logging::RequestLine(FormatLogLine(entry, server_.color_));

      if (!open || !keep_alive) {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }

  Impl& server_;
  asio::any_io_executor ex_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string peer_;  // the client's "ip:port"
  uint64_t id_ = 0;
  bool idle_ = false;  // waiting for the first byte of a request (strand only)
};


std::vector<std::shared_ptr<Server::Impl::Session>> Server::Impl::Sessions() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Session>> out;
  for (auto& [id, weak] : sessions_) {
    if (auto s = weak.lock()) out.push_back(std::move(s));
  }
  return out;
}

void Server::Impl::Shutdown(std::chrono::milliseconds grace) {
    const auto deadline = Clock::now() + grace;
    {
      std::lock_guard lock(mu_);
      shutting_down_ = true;
    }
    cv_.notify_all();
    asio::post(*iocs_[0], [this] {
      beast::error_code ec;
      acceptor_.close(ec);
    });
    for (auto& session : Sessions()) session->BeginShutdown();
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        if (sessions_.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    StopThreads();
  }

awaitable<void> Server::Impl::Accept() {
  for (;;) {
    asio::io_context& home = *iocs_[next_ioc_++ % iocs_.size()];
    auto [ec, socket] = co_await acceptor_.async_accept(home, kTuple);
    if (ec) {
      if (!acceptor_.is_open()) co_return;
      // Out of descriptors and the like: wait a moment and go on.
      asio::steady_timer pause(*iocs_[0], std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    beast::error_code nec;
    socket.set_option(tcp::no_delay(true), nec);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    uint64_t id;
    {
      std::lock_guard lock(mu_);
      if (shutting_down_) continue;
      id = ++next_session_;
      sessions_[id] = session;
    }
    session->Start(id);
  }
}

Server::Server(ServerOptions options, std::shared_ptr<const Router> root)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(root))) {}

Server::~Server() = default;

Status Server::ListenAndServe() { return impl_->ListenAndServe(); }

void Server::Shutdown(std::chrono::milliseconds grace) { impl_->Shutdown(grace); }

uint16_t Server::BoundPort() const { return impl_->BoundPort(); }

bool Server::WaitListening() const { return impl_->WaitListening(); }

}  // namespace corvane::httpd
