// One connection: reads requests one after another, hands each to its
// handler, writes the answer and the request-log line.

#include "internal/httpd/detail/session.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "internal/httpd/detail/head.hpp"
#include "internal/httpd/detail/recover.hpp"
#include "internal/httpd/detail/stream_writer.hpp"
#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"

namespace corvane::httpd::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto kTuple = asio::as_tuple(use_awaitable);

using Clock = std::chrono::steady_clock;

// The peer's address, an IPv4-mapped one in its IPv4 form.
asio::ip::address PeerAddress(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return addr;
}

std::string FormatEndpoint(const tcp::endpoint& ep) {
  asio::ip::address addr = PeerAddress(ep);
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

// Runs a handler on the worker pool. Parameters live in the coroutine frame,
// so nothing here refers to a temporary of the caller.
awaitable<Response> RunBlocking(Handler handler, Request* req) {
  Response out;
  Recover(*req, out, [&] { handler(*req, out); });
  co_return out;
}

// The answer of one asynchronous handler on its way back to the connection.
// A responder dropped while the handler still runs (also by an exception)
// sends the fallback only once the handler has returned, so that recovery's
// report precedes the answer and nothing touches the request after it.
class AsyncCall : public std::enable_shared_from_this<AsyncCall> {
 public:
  AsyncCall(Responder::Done deliver, Response fallback)
      : deliver_(std::move(deliver)), fallback_(std::move(fallback)) {}
  // The handler never ran (the pool stopped first): the fallback goes out,
  // which also releases the waiting connection in a defined order.
  ~AsyncCall() {
    if (deliver_) deliver_(std::move(fallback_));
  }

  Responder NewResponder() {
    Response dropped;
    dropped.status = kDropped;
    return Responder([self = shared_from_this()](Response res) { self->Answer(std::move(res)); },
                     std::move(dropped));
  }

  void HandlerReturned() {
    Responder::Done deliver;
    {
      std::lock_guard lock(mu_);
      running_ = false;
      if (!dropped_ || !deliver_) return;
      deliver = std::exchange(deliver_, nullptr);
    }
    deliver(std::move(fallback_));
  }

 private:
  static constexpr int kDropped = -1;  // the responder's own fallback

  void Answer(Response res) {
    Responder::Done deliver;
    {
      std::lock_guard lock(mu_);
      if (!deliver_) return;
      if (res.status == kDropped) {
        if (running_) {
          dropped_ = true;
          return;
        }
        res = std::move(fallback_);
      }
      deliver = std::exchange(deliver_, nullptr);
    }
    deliver(std::move(res));
  }

  std::mutex mu_;            // guards the members below
  Responder::Done deliver_;  // empty once used
  Response fallback_;
  bool running_ = true;  // the handler has not returned yet
  bool dropped_ = false;
};

// What the request log needs of a request whose handler may have changed it.
struct Exchange {
  Clock::time_point started;
  std::string method;  // as received
  std::string target;  // as received
  int status = 0;
  uint64_t bytes = 0;                                       // body bytes written
  metrics::RouteCounters* counters = metrics::HttpOther();  // the route that answered
};

class Connection final : public Session, public std::enable_shared_from_this<Connection> {
 public:
  Connection(const SessionContext& ctx, std::shared_ptr<asio::io_context> home, tcp::socket socket)
      : ctx_(ctx), home_(std::move(home)), ex_(socket.get_executor()), stream_(std::move(socket)) {
    beast::error_code ec;
    auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      peer_ = FormatEndpoint(remote);
      peer_ip_ = PeerAddress(remote).to_string();
    }
  }

  void Start(uint64_t id) override {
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
      self->ctx_.forget(self->id_);
    });
  }

  void BeginShutdown() override {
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
  using Parser = http::request_parser<http::string_body>;

  static std::chrono::nanoseconds Limit(timefmt::Duration d) { return std::chrono::nanoseconds(d); }

  void ExpireAfter(timefmt::Duration d) {
    if (d > 0) {
      stream_.expires_after(Limit(d));
    } else {
      stream_.expires_never();
    }
  }

  // The connection's loop: read a request's head, route it, read its body
  // when the endpoint wants it, run the handler, write the answer, log it;
  // until the connection closes.
  awaitable<void> Run() {
    for (bool first = true;; first = false) {
      Parser parser;
      parser.header_limit(static_cast<std::uint32_t>(ctx_.options.max_header_bytes));
      parser.body_limit(ctx_.options.max_body_bytes);
      ReadResult got = co_await ReadHead(parser, first);
      Exchange exchange;
      exchange.started = Clock::now();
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
      std::optional<Request> req;
      if (FramingIsSound(msg)) req = PrepareRequest(msg);
      if (!req) {
        co_await AnswerAndClose("400 Bad Request");
        co_return;
      }
      exchange.method = req->method;
      exchange.target = req->target;

      Response res;
      Endpoint ep = Route(*req, res);
      exchange.counters = ep.counters;

      // The body: read whole for an endpoint that wants it (a failure to
      // read it reaches the handler as body_error); otherwise only what
      // came with the head.
      bool body_whole = true;
      if (got == ReadResult::kTooLarge) {
        req->body_error = kTooLargeText;  // said by its Content-Length
        body_whole = false;
      } else if (ep.body == Body::kRead) {
        req->body_error = co_await ReadBody(parser);
        body_whole = req->body_error.empty();
        req->body = std::move(msg.body());
      } else {
        body_whole = FeedBuffered(parser) && parser.is_done();
        if (body_whole) req->body = std::move(msg.body());
      }

      res = co_await Dispatch(*req, std::move(ep), std::move(res));

      const bool keep_alive =
          msg.keep_alive() && !res.close_connection && body_whole && !ctx_.shutting_down;
      bool open = false;
      exchange.status = res.status;
      if (res.stream && req->method == "HEAD") {
        // The stream's head alone; the stream never starts.
        exchange.status = 200;
        open = co_await WriteStreamHead(res, msg.version(), keep_alive);
      } else if (res.stream) {
        std::tie(exchange.status, exchange.bytes) = co_await WriteStream(res, msg.version());
      } else {
        open = co_await Write(*req, res, msg.version(), keep_alive);
        exchange.bytes = req->method == "HEAD" ? 0 : res.body.size();
      }

      LogRequest(*req, exchange);
      exchange.counters->Observe(exchange.status, Clock::now() - exchange.started);

      if (!open || !keep_alive) {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        // Closing with unread bytes would reset the connection, and the
        // client could lose the answer: take what it still sends, briefly.
        if (!body_whole && open) co_await DrainBriefly();
        co_return;
      }
    }
  }

  static constexpr std::string_view kTooLargeText = "http: request body too large";

  // RFC 9112's framing rules Beast leaves to us: a request that could be
  // read two ways is refused, since a proxy in front may read it the other
  // way (request smuggling). False for a Transfer-Encoding whose last
  // coding is not chunked, Transfer-Encoding together with Content-Length,
  // and an HTTP/1.1 request without exactly one Host field.
  static bool FramingIsSound(const http::request<http::string_body>& msg) {
    std::string codings;
    size_t te_fields = 0;
    for (const auto& field : msg) {
      if (field.name() == http::field::transfer_encoding) {
        ++te_fields;
        codings += ',';
        codings += field.value();
      }
    }
    if (te_fields > 0) {
      if (msg.count(http::field::content_length) > 0) return false;
      std::string_view last = codings;
      while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
      last = last.substr(last.rfind(',') + 1);
      while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
      if (!EqualFold(last, "chunked")) return false;
    }
    if (msg.version() >= 11 && msg.count(http::field::host) != 1) return false;
    return true;
  }

  // Routes the request. A method outside the standard nine, and an
  // exception while routing, leave `res` answered and no handler.
  Endpoint Route(Request& req, Response& res) {
    Endpoint ep;
    if (!IsStandardMethod(req.method)) {
      res.status = 405;
      return ep;
    }
    Recover(req, res, [&] { ep = ctx_.root.Resolve(req); });
    return ep;
  }

  // When read_timeout is set, the time the request being read must be in by.
  void SetReadDeadline(timefmt::Duration d) {
    read_deadline_ = d > 0 ? Clock::now() + Limit(d) : Clock::time_point::max();
  }

  // Reads until the parser holds the request's head. A failure here ends
  // the connection without an answer, or with a plain-text one.
  awaitable<ReadResult> ReadHead(Parser& parser, bool first) {
    bool waiting_for_start = buffer_.size() == 0;
    if (waiting_for_start) {
      idle_ = true;
      if (ctx_.shutting_down) co_return ReadResult::kClosed;
      timefmt::Duration wait = first || ctx_.options.idle_timeout == 0 ? ctx_.options.read_timeout
                                                                       : ctx_.options.idle_timeout;
      // Without timeouts a silent connection would hold its slot for ever;
      // the fallback only bounds the wait for a first byte.
      ExpireAfter(wait != 0 ? wait : ctx_.options.silent_limit);
      SetReadDeadline(wait);
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(16384), kTuple);
      idle_ = false;
      if (ec) co_return ReadResult::kClosed;
      buffer_.commit(n);
      if (!first) {
        ExpireAfter(ctx_.options.read_timeout);
        SetReadDeadline(ctx_.options.read_timeout);
      }
    } else {
      ExpireAfter(ctx_.options.read_timeout);
      SetReadDeadline(ctx_.options.read_timeout);
    }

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
        if (parser.is_header_done()) co_return ReadResult::kRequest;
        if (!ec && used > 0 && buffer_.size() > 0) continue;
      }
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(16384), kTuple);
      if (ec) co_return ReadResult::kClosed;
      buffer_.commit(n);
    }
  }

  // Feeds the parser what is buffered already, without reading; false when
  // the bytes do not parse.
  bool FeedBuffered(Parser& parser) {
    while (buffer_.size() > 0 && !parser.is_done()) {
      beast::error_code ec;
      size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) return true;
      if (ec) return false;
      if (used == 0) return true;
    }
    return true;
  }

  // Reads the rest of the body, within what is left of read_timeout.
  // Returns "" once the request is whole, else the reading error's text
  // (kTooLargeText for a body over the limit). The connection stays open
  // for the answer: a timeout cancels the read rather than closing.
  awaitable<std::string> ReadBody(Parser& parser) {
    stream_.expires_never();
    struct Watch {
      bool reading = true;
      bool expired = false;
    };
    auto watch = std::make_shared<Watch>();
    asio::steady_timer deadline(ex_);
    if (read_deadline_ != Clock::time_point::max()) {
      deadline.expires_at(read_deadline_);
      deadline.async_wait([self = shared_from_this(), watch](const beast::error_code& ec) {
        if (ec || !watch->reading) return;
        watch->expired = true;
        beast::error_code cec;
        self->stream_.socket().cancel(cec);
      });
    }
    std::string error = co_await ReadBodyUntilDone(parser, *watch);
    watch->reading = false;
    deadline.cancel();
    co_return error;
  }

  template <typename W>
  awaitable<std::string> ReadBodyUntilDone(Parser& parser, const W& watch) {
    bool continue_sent = false;
    for (;;) {
      if (buffer_.size() > 0 && !parser.is_done()) {
        beast::error_code ec;
        size_t used = parser.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == http::error::body_limit) co_return std::string(kTooLargeText);
        if (ec && ec != http::error::need_more) co_return BodyErrorText(ec);
        if (!ec && used > 0 && buffer_.size() > 0) continue;
      }
      if (parser.is_done()) co_return std::string();
      // The client waits for a go-ahead before it sends the body.
      if (!continue_sent && EqualFold(parser.get()[http::field::expect], "100-continue")) {
        continue_sent = true;
        static constexpr std::string_view k100 = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [wec, wn] = co_await asio::async_write(stream_, asio::buffer(k100), kTuple);
        if (wec) co_return wec.message();
      }
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(16384), kTuple);
      if (watch.expired) co_return std::string("i/o timeout");
      if (ec == asio::error::eof) co_return std::string("unexpected EOF");
      if (ec) co_return ec.message();
      buffer_.commit(n);
    }
  }

  // The text a body that does not parse is reported with.
  static std::string BodyErrorText(const beast::error_code& ec) {
    if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
      return "malformed chunked encoding";
    }
    return ec.message();
  }

  // Reads and drops what the client still sends, until it closes or a
  // moment has passed.
  awaitable<void> DrainBriefly() {
    stream_.expires_after(std::chrono::seconds(1));
    for (size_t total = 0; total < (1u << 20);) {
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(16384), kTuple);
      if (ec) break;
      buffer_.consume(buffer_.size());
      total += n;
    }
  }

  // The request as handlers see it, after the steps that come before
  // routing: paths, request id, real client address. nullopt when the
  // target's path is malformed.
  std::optional<Request> PrepareRequest(http::request<http::string_body>& msg) {
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    req.host = std::string(msg[http::field::host]);
    for (const auto& field : msg) {
      req.headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    auto paths = SplitTarget(req.target);
    if (!paths) return std::nullopt;
    req.path = paths->routing;
    req.decoded_path = paths->decoded;
    req.request_id = ctx_.request_ids.Next(req.headers);
    req.remote_addr = RealClientAddress(req.headers, peer_, peer_ip_, ctx_.options.trusted_proxies);
    return req;
  }

  // Runs the routed endpoint's handler where its kind says; an exception is
  // answered 500. Without a handler, `res` (set by Route) is the answer.
  awaitable<Response> Dispatch(Request& req, Endpoint ep, Response res) {
    if (ep.async_handler) {
      WatchPeer(req);
      res = co_await RunAsync(ep.async_handler, req);
      StopWatchingPeer();
    } else if (ep.handler) {
      if (ep.exec != Exec::kInline) {
        WatchPeer(req);
        res = co_await asio::co_spawn(ctx_.pool.get_executor(), RunBlocking(ep.handler, &req),
                                      use_awaitable);
        StopWatchingPeer();
      } else {
        Recover(req, res, [&] { ep.handler(req, res); });
      }
    }
    co_return res;
  }

  // While a handler runs on the pool, a peer that closes the connection (end
  // of stream or a failure; not the bytes of a next request) cancels the
  // request. Nothing else reads or writes the socket meanwhile.
  void WatchPeer(Request& req) {
    req.cancellation = std::make_shared<Cancellation>();
    stream_.socket().async_wait(
        tcp::socket::wait_read,
        [self = shared_from_this(), cancellation = req.cancellation](const beast::error_code& ec) {
          if (ec) return;
          char byte;
          ssize_t n =
              ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            cancellation->Cancel();
          }
        });
  }
  void StopWatchingPeer() {
    beast::error_code ec;
    stream_.socket().cancel(ec);
  }

  // Runs an asynchronous handler on the worker pool and waits, holding no
  // thread, for its answer, which is delivered on this connection's
  // executor. The request lives in Run's frame, which the waiting keeps
  // alive until the answer is delivered.
  awaitable<Response> RunAsync(AsyncHandler handler, Request& req) {
    auto initiate = [this, &handler, &req](auto completion) {
      auto ex = asio::get_associated_executor(completion, ex_);
      Response fallback;
      Fail500(req, fallback);
      // `home` keeps the connection's io_context, so a late answer is never
      // posted to a destroyed one; after shutdown it is simply not run.
      auto call = std::make_shared<AsyncCall>(
          [home = home_.lock(), ex, completion = std::move(completion)](Response answer) mutable {
            asio::post(ex,
                       [completion = std::move(completion), answer = std::move(answer)]() mutable {
                         std::move(completion)(std::move(answer));
                       });
          },
          std::move(fallback));
      asio::post(ctx_.pool, [handler = std::move(handler), &req, call]() {
        try {
          handler(req, call->NewResponder());
        } catch (const std::exception& e) {
          ReportPanic(e.what());
        } catch (...) {
          ReportPanic("unknown exception");
        }
        call->HandlerReturned();
      });
    };
    co_return co_await asio::async_initiate<decltype(use_awaitable), void(Response)>(
        std::move(initiate), use_awaitable);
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

  // The head a streaming answer starts with: a chunked body for HTTP/1.1;
  // for HTTP/1.0, which knows no chunks, a body that ends with the
  // connection.
  static std::string StreamHead(const Response& res, int version, bool keep_alive) {
    Headers headers = res.headers;
    if (version == 10 || !keep_alive) headers.Set("Connection", "close");
    if (version != 10) headers.Set("Transfer-Encoding", "chunked");
    return Head(200, version, headers, /*keep_alive=*/true, std::nullopt);
  }

  // HEAD on a stream: the head a GET would get, nothing else.
  awaitable<bool> WriteStreamHead(const Response& res, int version, bool keep_alive) {
    // Without a length, an HTTP/1.0 answer ends only with the connection.
    std::string head = StreamHead(res, version, keep_alive);
    stream_.expires_never();
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(head), kTuple);
    co_return !ec && version != 10;
  }

  // Serves a streaming answer until it ends; the connection closes after.
  // Returns the status and the body bytes written.
  awaitable<std::pair<int, uint64_t>> WriteStream(const Response& res, int version) {
    std::string head = StreamHead(res, version, true);
    stream_.expires_never();
    beast::error_code nodelay_ec;
    stream_.socket().set_option(tcp::no_delay(true), nodelay_ec);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(head), kTuple);
    if (ec) {
      if (res.stream->on_end) res.stream->on_end(true);
      co_return std::pair{200, uint64_t{0}};
    }
    const bool chunked = version != 10;
    auto stream = std::make_shared<StreamWriter>(ex_, res.stream->queue_capacity, chunked,
                                                 res.stream->stall_limit);
    if (res.stream->on_start) res.stream->on_start(stream);
    const auto end = co_await stream->Run(stream_.socket());
    if (end.stalled && res.stream->on_stall) res.stream->on_stall();
    if (res.stream->on_end) res.stream->on_end(end.client_gone);
    if (!end.client_gone && chunked) {
      static constexpr std::string_view kLast = "0\r\n\r\n";
      co_await asio::async_write(stream_, asio::buffer(kLast), kTuple);
    }
    co_return std::pair{200, end.bytes};
  }

  // A request that cannot be served: the plain answer, then the connection
  // ends, after what the client still sends has been taken (see DrainBriefly).
  awaitable<void> AnswerAndClose(std::string_view text) {
    std::string out = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{}",
        text, text);
    stream_.expires_never();
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(out), kTuple);
    if (ec) co_return;
    beast::error_code sec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, sec);
    co_await DrainBriefly();
  }

  // The request-log line, written once the answer is complete.
  void LogRequest(const Request& req, const Exchange& exchange) {
    LogEntry entry{.request_id = req.request_id,
                   .method = exchange.method,
                   .scheme = "http",
                   .host = req.host,
                   .target = exchange.target,
                   .proto = req.proto,
                   .remote_addr = req.remote_addr,
                   .status = exchange.status,
                   .bytes = exchange.bytes,
                   .elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() -
                                                                                   exchange.started)
                                  .count()};
    logging::RequestLine(FormatLogLine(entry, ctx_.color));
  }

  const SessionContext& ctx_;
  // Weak: the connection lives in operations queued on this io_context.
  std::weak_ptr<asio::io_context> home_;
  asio::any_io_executor ex_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string peer_;     // the client's "ip:port"
  std::string peer_ip_;  // the client's address alone
  uint64_t id_ = 0;
  bool idle_ = false;  // waiting for the first byte of a request (own executor only)
  Clock::time_point read_deadline_ = Clock::time_point::max();  // the request's, when limited
};

}  // namespace

std::shared_ptr<Session> Session::New(const SessionContext& ctx,
                                      std::shared_ptr<asio::io_context> home, tcp::socket socket) {
  return std::make_shared<Connection>(ctx, std::move(home), std::move(socket));
}

}  // namespace corvane::httpd::detail
