// The read loop of one connection: reads requests one after another, routes
// each and runs its handler where its endpoint says, then has the answer
// written and the request recorded. The only user of Beast: its parser reads
// the requests.

#include "internal/httpd/detail/session.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "internal/httpd/detail/async_call.hpp"
#include "internal/httpd/detail/exchange.hpp"
#include "internal/httpd/detail/framing.hpp"
#include "internal/httpd/detail/recover.hpp"
#include "internal/httpd/detail/response_writer.hpp"
#include "internal/logging/log.hpp"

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
asio::ip::address peerAddress(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return addr;
}

std::string formatEndpoint(const tcp::endpoint& ep) {
  asio::ip::address addr = peerAddress(ep);
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

class BeastSession final : public Session, public std::enable_shared_from_this<BeastSession> {
 public:
  BeastSession(const SessionContext& ctx, std::shared_ptr<asio::io_context> home,
               tcp::socket socket)
      : ctx_(ctx), home_(std::move(home)), ex_(socket.get_executor()), stream_(std::move(socket)) {
    beast::error_code ec;
    auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      peer_ = formatEndpoint(remote);
      peer_ip_ = peerAddress(remote).to_string();
    }
  }

  void Start(uint64_t id) override {
    id_ = id;
    asio::co_spawn(ex_, run(), [self = shared_from_this()](std::exception_ptr e) {
      if (e) logEndingException(e);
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

  static constexpr std::string_view kTooLargeText = "http: request body too large";

  // An exception that ended the connection's coroutine: every step inside
  // catches its own, so this is a fault worth a line in the service log.
  static void logEndingException(std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      logging::Log("http: connection ended by exception: {}", ex.what());
    } catch (...) {
      logging::Line("http: connection ended by an exception of unknown type");
    }
  }

  void expireAfter(std::chrono::nanoseconds d) {
    if (d > std::chrono::nanoseconds::zero()) {
      stream_.expires_after(d);
    } else {
      stream_.expires_never();
    }
  }

  // The connection's loop: read a request's head, route it, read its body
  // when the endpoint wants it, run the handler, write the answer, record
  // it; until the connection closes.
  awaitable<void> run() {
    for (bool first = true;; first = false) {
      Parser parser;
      parser.header_limit(static_cast<std::uint32_t>(ctx_.options.max_header_bytes));
      parser.body_limit(ctx_.options.max_body_bytes);
      ReadResult got = co_await readHead(parser, first);
      Exchange exchange;
      switch (got) {
        case ReadResult::kClosed:
          co_return;
        case ReadResult::kHeadersTooLarge:
          co_await answerAndClose("431 Request Header Fields Too Large");
          co_return;
        case ReadResult::kBadRequest:
          co_await answerAndClose("400 Bad Request");
          co_return;
        case ReadResult::kTooLarge:
        case ReadResult::kRequest:
          break;
      }

      auto& msg = parser.get();
      std::expected<Request, std::string_view> req = prepareRequest(msg);
      if (!req) {
        co_await answerAndClose(req.error());
        co_return;
      }
      exchange.method = req->method;
      exchange.target = req->target;

      Response res;
      Endpoint ep = route(*req, res);
      exchange.counters = ep.counters;

      // The body: read whole for an endpoint that wants it (a failure to
      // read it reaches the handler as body_error); otherwise only what
      // came with the head.
      bool body_whole = true;
      if (got == ReadResult::kTooLarge) {
        req->body_error = kTooLargeText;  // said by its Content-Length
        body_whole = false;
      } else if (ep.body == Body::kRead) {
        req->body_error = co_await readBody(parser);
        body_whole = req->body_error.empty();
        req->body = std::move(msg.body());
      } else {
        body_whole = feedBuffered(parser) && parser.is_done();
        if (body_whole) req->body = std::move(msg.body());
      }

      res = co_await dispatch(*req, std::move(ep), std::move(res));

      const bool keep_alive =
          msg.keep_alive() && !res.close_connection && body_whole && !ctx_.shutting_down;
      bool open = false;
      exchange.status = res.status;
      stream_.expires_never();
      if (res.stream && req->method == "HEAD") {
        // The stream's head alone; the stream never starts.
        exchange.status = 200;
        open = co_await WriteStreamHead(stream_.socket(), res, msg.version(), keep_alive);
      } else if (res.stream) {
        std::tie(exchange.status, exchange.bytes) =
            co_await ServeStream(stream_.socket(), res, msg.version());
      } else {
        open = co_await WriteAnswer(stream_.socket(), req->method, res, msg.version(), keep_alive);
        exchange.bytes = req->method == "HEAD" ? 0 : res.body.size();
      }

      Record(*req, exchange, ctx_.color);

      if (!open || !keep_alive) {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        // Closing with unread bytes would reset the connection, and the
        // client could lose the answer: take what it still sends, briefly.
        if (!body_whole && open) co_await drainBriefly();
        co_return;
      }
    }
  }

  // Routes the request. A method outside the standard nine, a host the
  // server does not serve, several Origin fields (which a browser never
  // sends; a check reading the first could be fooled by the second), and an
  // exception while routing, leave `res` answered and no handler; the body
  // of a refused request is not read.
  Endpoint route(Request& req, Response& res) {
    Endpoint ep;
    if (!IsStandardMethod(req.method)) {
      res.status = 405;
      return ep;
    }
    if (ctx_.options.allowed_hosts && !ctx_.options.allowed_hosts->Admits(req)) {
      PlainError(res, 421, "421 misdirected request: this server does not serve that host");
      ep.body = Body::kIgnored;
      return ep;
    }
    if (req.headers.Values("Origin").size() > 1) {
      PlainError(res, 400, "400 bad request: several Origin fields");
      ep.body = Body::kIgnored;
      return ep;
    }
    Recover(req, res, [&] { ep = ctx_.root.Resolve(req); });
    return ep;
  }

  // When read_timeout is set, the time the request being read must be in by.
  void setReadDeadline(std::chrono::nanoseconds d) {
    read_deadline_ =
        d > std::chrono::nanoseconds::zero() ? Clock::now() + d : Clock::time_point::max();
  }

  // Reads until the parser holds the request's head. A failure here ends
  // the connection without an answer, or with a plain-text one.
  awaitable<ReadResult> readHead(Parser& parser, bool first) {
    const auto& options = ctx_.options;
    bool waiting_for_start = buffer_.size() == 0;
    if (waiting_for_start) {
      idle_ = true;
      if (ctx_.shutting_down) co_return ReadResult::kClosed;
      const std::chrono::nanoseconds wait =
          first || options.idle_timeout == std::chrono::nanoseconds::zero() ? options.read_timeout
                                                                            : options.idle_timeout;
      // Without timeouts a silent connection would hold its slot for ever;
      // the fallback only bounds the wait for a first byte.
      expireAfter(wait != std::chrono::nanoseconds::zero() ? wait : options.silent_limit);
      setReadDeadline(wait);
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(16384), kTuple);
      idle_ = false;
      if (ec) co_return ReadResult::kClosed;
      buffer_.commit(n);
      if (!first) {
        expireAfter(options.read_timeout);
        setReadDeadline(options.read_timeout);
      }
    } else {
      expireAfter(options.read_timeout);
      setReadDeadline(options.read_timeout);
    }

    for (;;) {
      if (buffer_.size() > 0) {
        beast::error_code ec;
        size_t used = 0;
        try {
          used = parser.put(buffer_.data(), ec);
        } catch (const std::length_error&) {
          // Beast's way of refusing a single header field of 64 KiB or more.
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
  bool feedBuffered(Parser& parser) {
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
  awaitable<std::string> readBody(Parser& parser) {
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
    std::string error = co_await readBodyUntilDone(parser, *watch);
    watch->reading = false;
    deadline.cancel();
    co_return error;
  }

  template <typename W>
  awaitable<std::string> readBodyUntilDone(Parser& parser, const W& watch) {
    bool continue_sent = false;
    for (;;) {
      if (buffer_.size() > 0 && !parser.is_done()) {
        beast::error_code ec;
        size_t used = parser.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == http::error::body_limit) co_return std::string(kTooLargeText);
        if (ec && ec != http::error::need_more) co_return bodyErrorText(ec);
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
  static std::string bodyErrorText(const beast::error_code& ec) {
    if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
      return "malformed chunked encoding";
    }
    return ec.message();
  }

  // Reads and drops what the client still sends, until it closes or a
  // moment has passed.
  awaitable<void> drainBriefly() {
    stream_.expires_after(std::chrono::seconds(1));
    for (size_t total = 0; total < (1u << 20);) {
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(16384), kTuple);
      if (ec) break;
      buffer_.consume(buffer_.size());
      total += n;
    }
  }

  // The request as handlers see it, after the steps that come before
  // routing: framing check, paths, request id, real client address. When
  // the framing is unsound or the target's path malformed: the status line
  // to refuse it with.
  std::expected<Request, std::string_view> prepareRequest(http::request<http::string_body>& msg) {
    static constexpr std::string_view kBadRequest = "400 Bad Request";
    Request req;
    for (const auto& field : msg) {
      req.headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    switch (CheckFraming(req.headers, msg.version())) {
      case Framing::kSound:
        break;
      case Framing::kAmbiguous:
        return std::unexpected(kBadRequest);
      case Framing::kUnknownCoding:
        return std::unexpected("501 Not Implemented");
    }
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    req.host = std::string(msg[http::field::host]);
    auto paths = SplitTarget(req.target);
    if (!paths) return std::unexpected(kBadRequest);
    req.path = paths->routing;
    req.decoded_path = paths->decoded;
    req.request_id = ctx_.request_ids.Next(req.headers);
    req.workers = ctx_.workers;
    req.remote_addr = RealClientAddress(req.headers, peer_, peer_ip_, ctx_.options.trusted_proxies);
    return req;
  }

  // Runs the routed endpoint's handler where its kind says; an exception is
  // answered 500. Without a handler, `res` (set by route) is the answer.
  awaitable<Response> dispatch(Request& req, Endpoint ep, Response res) {
    if (ep.async_handler) {
      watchPeer(req);
      res = co_await runAsync(ep.async_handler, req);
      stopWatchingPeer();
    } else if (ep.handler) {
      if (ep.exec != Exec::kInline) {
        watchPeer(req);
        res = co_await runBlocking(ep.handler, req);
        stopWatchingPeer();
      } else {
        Recover(req, res, [&] { ep.handler(req, res); });
      }
    }
    co_return res;
  }

  // While a handler runs on the pool, a peer that closes the connection (end
  // of stream or a failure; not the bytes of a next request) cancels the
  // request. Nothing else reads or writes the socket meanwhile.
  void watchPeer(Request& req) {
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
  void stopWatchingPeer() {
    beast::error_code ec;
    stream_.socket().cancel(ec);
  }

  // Runs a blocking handler on the worker pool and waits, holding no thread,
  // for its answer, which is delivered on this connection's executor. The
  // request lives in run's frame, which the waiting keeps alive.
  awaitable<Response> runBlocking(Handler handler, Request& req) {
    auto initiate = [this, &handler, &req](auto completion) {
      auto ex = asio::get_associated_executor(completion, ex_);
      // Shared: the pool's work is copyable. `home` as in runAsync.
      auto done = std::make_shared<decltype(completion)>(std::move(completion));
      ctx_.pool.Post([home = home_.lock(), ex, done, handler = std::move(handler), &req] {
        Response out;
        Recover(req, out, [&] { handler(req, out); });
        asio::post(ex,
                   [done, out = std::move(out)]() mutable { std::move (*done)(std::move(out)); });
      });
    };
    co_return co_await asio::async_initiate<decltype(use_awaitable), void(Response)>(
        std::move(initiate), use_awaitable);
  }

  // Runs an asynchronous handler on the worker pool and waits, holding no
  // thread, for its answer, which is delivered on this connection's
  // executor. The request lives in run's frame, which the waiting keeps
  // alive until the answer is delivered.
  awaitable<Response> runAsync(AsyncHandler handler, Request& req) {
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
      ctx_.pool.Post([handler = std::move(handler), &req, call]() {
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

  // A request that cannot be served: the plain answer, then the connection
  // ends, after what the client still sends has been taken (see drainBriefly).
  awaitable<void> answerAndClose(std::string_view status) {
    stream_.expires_never();
    if (!co_await WritePlainAnswer(stream_.socket(), status)) co_return;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    co_await drainBriefly();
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
  return std::make_shared<BeastSession>(ctx, std::move(home), std::move(socket));
}

}  // namespace corvane::httpd::detail
