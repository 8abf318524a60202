// One connection: reads requests one after another, hands each to its
// handler, writes the answer and the request-log line.

#include "internal/httpd/detail/session.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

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

std::string FormatEndpoint(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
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

  std::mutex mu_;  // guards the members below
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
  uint64_t bytes = 0;  // body bytes written
  metrics::RouteCounters* counters = metrics::HttpOther();  // the route that answered
};

class Connection final : public Session, public std::enable_shared_from_this<Connection> {
 public:
  Connection(const SessionContext& ctx, std::shared_ptr<asio::io_context> home, tcp::socket socket)
      : ctx_(ctx), home_(std::move(home)), ex_(socket.get_executor()), stream_(std::move(socket)) {
    beast::error_code ec;
    auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = FormatEndpoint(remote);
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

  // The connection's loop: read a request, dispatch it, write the answer,
  // log it; until the connection closes.
  awaitable<void> Run() {
    for (bool first = true;; first = false) {
      Parser parser;
      parser.header_limit(static_cast<std::uint32_t>(ctx_.options.max_header_bytes));
      parser.body_limit(ctx_.options.max_body_bytes);
      ReadResult got = co_await ReadRequest(parser, first);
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
      std::optional<Request> req = PrepareRequest(msg, got == ReadResult::kTooLarge);
      if (!req) {
        co_await AnswerAndClose("400 Bad Request");
        co_return;
      }
      exchange.method = req->method;
      exchange.target = req->target;

      Response res = co_await Dispatch(*req, exchange.counters);

      const bool keep_alive = msg.keep_alive() && !res.close_connection &&
                              got != ReadResult::kTooLarge && !ctx_.shutting_down;
      bool open = false;
      exchange.status = res.status;
      if (res.stream) {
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
        co_return;
      }
    }
  }

  // Reads bytes until `parser` holds a whole request. The parser is fed
  // here, synchronously, so that anything it throws (a header field too
  // long for it) is caught in this coroutine.
  awaitable<ReadResult> ReadRequest(Parser& parser, bool first) {
    bool waiting_for_start = buffer_.size() == 0;
    if (waiting_for_start) {
      idle_ = true;
      if (ctx_.shutting_down) co_return ReadResult::kClosed;
      timefmt::Duration wait = first || ctx_.options.idle_timeout == 0
                                   ? ctx_.options.read_timeout
                                   : ctx_.options.idle_timeout;
      ExpireAfter(wait);
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(16384), kTuple);
      idle_ = false;
      if (ec) co_return ReadResult::kClosed;
      buffer_.commit(n);
      if (!first) ExpireAfter(ctx_.options.read_timeout);
    } else {
      ExpireAfter(ctx_.options.read_timeout);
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

  // The request as handlers see it, after the steps that come before
  // routing: paths, request id, real client address. nullopt when the
  // target's path is malformed.
  std::optional<Request> PrepareRequest(http::request<http::string_body>& msg, bool too_large) {
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    req.host = std::string(msg[http::field::host]);
    for (const auto& field : msg) {
      req.headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    req.body = std::move(msg.body());
    if (too_large) req.body_error = "http: request body too large";
    auto paths = SplitTarget(req.target);
    if (!paths) return std::nullopt;
    req.path = paths->routing;
    req.decoded_path = paths->decoded;
    req.request_id = ctx_.request_ids.Next(req.headers);
    req.remote_addr = RealClientAddress(req.headers, peer_);
    return req;
  }

  // Routes the request and runs its handler where its kind says; an
  // exception from either is answered 500.
  awaitable<Response> Dispatch(Request& req, metrics::RouteCounters*& counters) {
    Response res;
    if (!IsStandardMethod(req.method)) {
      res.status = 405;
      co_return res;
    }
    Endpoint ep;
    Recover(req, res, [&] { ep = ctx_.root.Resolve(req); });
    counters = ep.counters;
    if (ep.async_handler) {
      res = co_await RunAsync(ep.async_handler, req);
    } else if (ep.handler) {
      if (ep.exec != Exec::kInline) {
        res = co_await asio::co_spawn(ctx_.pool.get_executor(), RunBlocking(ep.handler, &req),
                                      use_awaitable);
      } else {
        Recover(req, res, [&] { ep.handler(req, res); });
      }
    }
    co_return res;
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
            asio::post(ex, [completion = std::move(completion),
                            answer = std::move(answer)]() mutable {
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

  // Serves a streaming answer until it ends; the connection closes after.
  // Returns the status and the body bytes written.
  awaitable<std::pair<int, uint64_t>> WriteStream(const Response& res, int version) {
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
    auto stream = std::make_shared<StreamWriter>(ex_, res.stream->queue_capacity);
    if (res.stream->on_start) res.stream->on_start(stream);
    auto [gone, bytes] = co_await stream->Run(stream_.socket());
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
                   .elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  Clock::now() - exchange.started)
                                  .count()};
    logging::RequestLine(FormatLogLine(entry, ctx_.color));
  }

  const SessionContext& ctx_;
  // Weak: the connection lives in operations queued on this io_context.
  std::weak_ptr<asio::io_context> home_;
  asio::any_io_executor ex_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string peer_;  // the client's "ip:port"
  uint64_t id_ = 0;
  bool idle_ = false;  // waiting for the first byte of a request (own executor only)
};

}  // namespace

std::shared_ptr<Session> Session::New(const SessionContext& ctx,
                                      std::shared_ptr<asio::io_context> home, tcp::socket socket) {
  return std::make_shared<Connection>(ctx, std::move(home), std::move(socket));
}

}  // namespace corvane::httpd::detail
