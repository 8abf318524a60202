/*
 * Delivers queued notification bodies to webhook targets over HTTP or HTTPS on one background
 * io_context thread. Enqueue, from any thread, appends to the deque of each Target that wants the
 * alert, under that Target's mutex. It posts a spawn of the target's `run` coroutine only when
 * none is running. `run` drains the deque one Delivery at a time through `deliver`, which repeats
 * `attemptOnce` with growing jittered pauses until a 2xx answer, a refusal or the age limit. Each
 * attempt opens a new Connection whose timer closes the socket at the time limit. The failure
 * episode (failing, counts, pause) is touched only on the sender's thread.
 */
#include "internal/notify/webhooks.hpp"

#include <openssl/ssl.h>

#include <deque>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "internal/logging/log.hpp"
#include "internal/logging/throttled_log.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::notify {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Makes each awaited step return an (error_code, result) tuple instead of throwing, so every
// network failure becomes an Attempt value rather than an exception.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A duration as a person reads it in a log line: "10m", "2m30s", "1.5s".
std::string humanDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Below one second prints whole milliseconds (800 ms gives "800ms"). Above that, sub-second
  // parts are truncated: 150 s gives s=150, which is not a multiple of 60, so "2m30s"; 600 s gives
  // "10m".
  if (d < 1s) return fmt::format("{}ms", duration_cast<milliseconds>(d).count());
  const auto s = duration_cast<seconds>(d).count();
  if (s < 60) return fmt::format("{}s", s);
  if (s % 60 == 0) return fmt::format("{}m", s / 60);
  return fmt::format("{}m{}s", s / 60, s % 60);
}

// How one attempt ended.
struct Attempt {
  // Defaults to kRetry, so an Attempt built without a kind counts as a transient failure.
  enum Kind { kDelivered, kRetry, kRefused } kind = kRetry;
  std::string error;  // what failed, for the log
};

// Any 2xx status delivers. 408, 429 and every status of 500 or more are retried. All others are
// refused at once, 1xx and 3xx included; 404, for example, gives kRefused with "answered 404".
Attempt byStatus(unsigned status) {
  if (status >= 200 && status < 300) return {Attempt::kDelivered, ""};
  std::string error = fmt::format("answered {}", status);
  if (status == 408 || status == 429 || status >= 500) return {Attempt::kRetry, std::move(error)};
  return {Attempt::kRefused, std::move(error)};
}

// Every transport failure is retried. When the timer fired, the error code only reflects the
// socket it closed, so the message states the limit instead, e.g. "no answer within 5s".
Attempt failed(std::string_view step, const error_code& ec, bool timed_out,
               std::chrono::nanoseconds limit) {
  if (timed_out) return {Attempt::kRetry, fmt::format("no answer within {}", humanDuration(limit))};
  return {Attempt::kRetry, fmt::format("{}: {}", step, ec.message())};
}

// The sockets of one attempt, shared with the timer that cuts it off.
template <typename Stream>
struct Connection {
  // Extra arguments go to the stream's constructor, such as the ssl::context for a TLS stream. The
  // Connection is held by shared_ptr so that the timer's handler can keep it alive.
  template <typename... Args>
  explicit Connection(const asio::any_io_executor& ex, Args&&... args)
      : resolver(ex), stream(ex, std::forward<Args>(args)...), timer(ex) {}
  tcp::resolver resolver;
  Stream stream;
  asio::steady_timer timer;
  bool timed_out = false;
};

}  // namespace

struct Webhooks::Impl {
  // The body is shared by every target that took this notification; `enqueued` is the moment from
  // which give_up_after is counted.
  struct Delivery {
    std::shared_ptr<const std::string> body;
    Clock::time_point enqueued;
  };

  struct Target {
    // Constant after construction.
    WebhookTarget config;
    std::optional<WebhookUrl> url;  // nullopt: a URL the config check should have refused
    std::string url_error;
    std::string name;  // "webhook 1 (https://chat.example)"
    // Created only for https targets. attemptOnce chooses a TLS or plain stream by whether this is
    // set.
    std::unique_ptr<ssl::context> tls;

    // Guards only the handover state shared by Enqueue's callers and the sender coroutine.
    sync::Mutex mu;
    std::deque<Delivery> waiting CORVANE_GUARDED_BY(mu);
    // A coroutine is sending (it ends once `waiting` is empty).
    bool running CORVANE_GUARDED_BY(mu) = false;
    // Held by the coroutine: taken off `waiting`, not yet done.
    size_t in_hand CORVANE_GUARDED_BY(mu) = 0;

    // The sender's thread only.
    bool failing = false;
    // This and given_up are reset by the next delivery and reported in the "delivering again"
    // line.
    int64_t failed_attempts = 0;  // in this episode
    int64_t given_up = 0;         // in this episode
    // The last pause used in this episode. Zero means no retry yet, so the next retry starts at
    // first_pause.
    std::chrono::nanoseconds pause{};
  };

  // Each Target lives on the heap, so its address stays fixed for the posted handlers and
  // coroutines that hold it. The work guard keeps io.run from returning while nothing is queued,
  // so the thread lives until io.stop.
  Impl(std::vector<WebhookTarget> targets, WebhookOptions opts)
      : options(std::move(opts)), work(asio::make_work_guard(io)), rng(std::random_device{}()) {
    for (size_t i = 0; i < targets.size(); ++i) {
      auto& t = this->targets.emplace_back(std::make_unique<Target>());
      t->config = std::move(targets[i]);
      // A URL that fails to parse does not drop the target: it keeps url_error, and every attempt
      // fails with that text. Targets are numbered from 1 in names.
      auto url = ParseWebhookUrl(t->config.url);
      if (url) {
        t->url = *std::move(url);
        t->name = fmt::format("webhook {} ({})", i + 1, t->url->origin);
      } else {
        t->url_error = "bad url: " + url.error().text();
        t->name = fmt::format("webhook {}", i + 1);
      }
      if (t->url && t->url->tls) setUpTls(*t);
    }
    // Started last, once every Target is fully built, because handlers on this thread read them.
    thread = std::thread([this] { io.run(); });
  }

  // Counts before stopping the io_context; in_hand adds the one the coroutine has taken off the
  // deque. The join precedes FlushAll, so no sender-thread Note can come after the flush.
  ~Impl() {
    size_t abandoned = 0;
    for (auto& t : targets) {
      sync::Lock lock(t->mu);
      abandoned += t->waiting.size() + t->in_hand;
    }
    if (abandoned > 0) {
      logging::Log("Webhooks: stopping with {} notification(s) not delivered; they are dropped",
                   abandoned);
    }
    io.stop();
    thread.join();
    throttled.FlushAll();
  }

  // Allows TLS 1.2 and later only. A failure to load either CA source is logged, not fatal: the
  // context is kept, and verification relies on whatever did load.
  void setUpTls(Target& t) {
    t.tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    t.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    error_code ec;
    t.tls->set_default_verify_paths(ec);
    if (ec) logging::Log("Webhooks: {}: cannot load the system's CAs: {}", t.name, ec.message());
    if (!t.config.ca_file.empty()) {
      t.tls->load_verify_file(t.config.ca_file, ec);
      if (ec) {
        logging::Log("Webhooks: {}: cannot load ca_file {}: {}", t.name, t.config.ca_file,
                     ec.message());
      }
    }
  }

  // The body is moved into one shared string at the first target that wants it, so all targets
  // share a single copy. A notification that no target wants is never copied.
  void Enqueue(std::string body, std::string_view kind, Severity severity) {
    std::shared_ptr<const std::string> shared;
    const auto now = Clock::now();
    for (auto& t : targets) {
      if (!Wants(t->config, kind, severity)) continue;
      if (!shared) shared = std::make_shared<const std::string>(std::move(body));
      bool start = false;
      bool dropped = false;
      {
        sync::Lock lock(t->mu);
        // At capacity the oldest waiting entry is dropped to make room, and that drop is reported
        // as a failed outcome.
        if (t->waiting.size() >= options.queue_capacity) {
          t->waiting.pop_front();
          dropped = true;
        }
        t->waiting.push_back({shared, now});
        // exchange sets running and returns its old value, so only the caller that flips it from
        // false starts a sender. A sender that is already running will reach the new entry.
        start = !std::exchange(t->running, true);
      }
      // Both the outcome callback and the log run outside the lock, on Enqueue's thread.
      if (dropped) {
        outcome(Outcome::kFailed);
        throttled.Note("full\x1f" + t->name,
                       fmt::format("Webhooks: {}: {} notifications wait; the oldest is dropped",
                                   t->name, options.queue_capacity),
                       fmt::format("notifications dropped from the full queue of {}", t->name));
      }
      if (start) {
        // Posted so that co_spawn happens on the sender's thread.
        asio::post(io, [this, target = t.get()] { spawn(*target); });
      }
    }
  }

  // Starts sending for `t` (on the sender's thread).
  void spawn(Target& t) {
    // Only an exception is handled. Resetting running and in_hand lets the next Enqueue start a
    // fresh sender; the notification that was in hand is neither retried nor counted.
    asio::co_spawn(io, run(t), [&t](std::exception_ptr e) {
      if (!e) return;
      {
        sync::Lock lock(t.mu);
        t.running = false;
        t.in_hand = 0;
      }
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        logging::Log("Webhooks: {}: sender stopped: {}", t.name, ex.what());
      }
    });
  }

  void outcome(Outcome o) {
    if (options.on_outcome) options.on_outcome(o);
  }

  // Sends what waits for `t`, in order, until nothing does.
  asio::awaitable<void> run(Target& t) {
    for (;;) {
      Delivery d;
      {
        // running is cleared under the same lock that sees the deque empty. An Enqueue that pushes
        // afterwards therefore sees false and starts a new sender, so no entry is left without
        // one.
        sync::Lock lock(t.mu);
        if (t.waiting.empty()) {
          t.running = false;
          co_return;
        }
        d = std::move(t.waiting.front());
        t.waiting.pop_front();
        // Lets the destructor count a notification that is mid-delivery as abandoned.
        t.in_hand = 1;
      }
      co_await deliver(t, d);
      sync::Lock lock(t.mu);
      t.in_hand = 0;
    }
  }

  // Tries one notification until it is delivered or given up.
  asio::awaitable<void> deliver(Target& t, const Delivery& d) {
    // Computed once per notification and reused for every attempt.
    const std::string signature =
        t.config.secret.empty() ? "" : Signature(t.config.secret, *d.body);
    const auto deadline = d.enqueued + options.give_up_after;
    int attempts = 0;
    // While the target fails, a notification already too old is not tried.
    if (t.failing && Clock::now() >= deadline) {
      giveUp(t, attempts, "");
      co_return;
    }
    for (;;) {
      ++attempts;
      Attempt a = co_await attemptOnce(t, *d.body, signature);
      if (a.kind == Attempt::kDelivered) {
        if (t.failing) {
          logging::Log(
              "Webhooks: {}: delivering again ({} attempt(s) failed, {} notification(s) "
              "given up)",
              t.name, t.failed_attempts, t.given_up);
        }
        // A delivery ends the episode: the next failure logs again and restarts the pause at
        // first_pause.
        t.failing = false;
        t.failed_attempts = 0;
        t.given_up = 0;
        t.pause = {};
        outcome(Outcome::kSent);
        co_return;
      }
      ++t.failed_attempts;
      // Only the first failure of an episode is logged; later ones only raise the count.
      if (!t.failing) {
        t.failing = true;
        logging::Log("Webhooks: {}: delivery failing: {}; {}", t.name, a.error,
                     a.kind == Attempt::kRefused
                         ? "not tried again"
                         : "trying again for up to " + humanDuration(options.give_up_after));
      }
      if (a.kind == Attempt::kRefused) {
        giveUp(t, attempts, a.error);
        co_return;
      }
      // pause lives on the Target, so it keeps doubling across notifications within an episode.
      // With 2 s and 2 min the pauses run 2, 4, 8, 16, 32, 64, then 120 s from there on.
      t.pause = t.pause == std::chrono::nanoseconds::zero()
                    ? options.first_pause
                    : std::min(t.pause * 2, options.max_pause);
      const auto wait = jittered(t.pause);
      // Gives up when the next attempt would start at or after the deadline, so no attempt is made
      // past give_up_after.
      if (Clock::now() + wait >= deadline) {
        giveUp(t, attempts, a.error);
        co_return;
      }
      // The wait's result is ignored. io.stop abandons the coroutine here rather than completing
      // the wait.
      asio::steady_timer timer(co_await asio::this_coro::executor, wait);
      co_await timer.async_wait(kTuple);
    }
  }

  // Draws between half and all of the pause: 8 s waits between 4 and 8 s. A zero pause gives zero.
  std::chrono::nanoseconds jittered(std::chrono::nanoseconds pause) {
    std::uniform_int_distribution<int64_t> half(0, pause.count() / 2);
    return pause - std::chrono::nanoseconds(half(rng));
  }

  // The throttle key combines a tag with the target's name, so each target's give-ups are counted
  // separately.
  void giveUp(Target& t, int attempts, const std::string& error) {
    ++t.given_up;
    outcome(Outcome::kFailed);
    std::string line =
        attempts == 0
            ? fmt::format("Webhooks: {}: a notification older than {} was dropped untried", t.name,
                          humanDuration(options.give_up_after))
            : fmt::format("Webhooks: {}: a notification was dropped after {} attempt(s): {}",
                          t.name, attempts, error);
    throttled.Note("gave up\x1f" + t.name, line,
                   fmt::format("notifications to {} given up", t.name));
  }

  asio::awaitable<Attempt> attemptOnce(Target& t, const std::string& body,
                                       const std::string& signature) {
    // With no parsed URL the attempt is a retry, so such a target keeps failing until
    // give_up_after.
    if (!t.url) co_return Attempt{Attempt::kRetry, t.url_error};
    // HTTP/1.1 with Connection: close: one request per connection. prepare_payload sets
    // Content-Length from the body.
    http::request<http::string_body> req{http::verb::post, t.url->target, 11};
    req.set(http::field::host, t.url->host_header);
    req.set(http::field::user_agent, "corvane-hub");
    req.set(http::field::content_type, "application/json");
    if (!signature.empty()) req.set("X-Corvane-Signature", signature);
    req.keep_alive(false);
    req.body() = body;
    req.prepare_payload();

    auto ex = co_await asio::this_coro::executor;
    if (t.tls) {
      using Stream = beast::ssl_stream<beast::tcp_stream>;
      auto c = std::make_shared<Connection<Stream>>(ex, *t.tls);
      co_return co_await exchange(t, c, req);
    }
    auto c = std::make_shared<Connection<beast::tcp_stream>>(ex);
    co_return co_await exchange(t, c, req);
  }

  template <typename Stream>
  asio::awaitable<Attempt> exchange(Target& t, std::shared_ptr<Connection<Stream>> c,
                                    http::request<http::string_body>& req) {
    constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;
    const auto limit = options.attempt_timeout;
    // The timer cuts the attempt off wherever it is: the lookup is
    // cancelled, the socket closed, and the step under way fails.
    c->timer.expires_after(limit);
    // The handler holds its own copy of `c`, so the Connection outlives the coroutine until the
    // timer completes. A cancelled wait returns with an error code and touches nothing.
    c->timer.async_wait([c](const error_code& ec) {
      if (ec) return;
      c->timed_out = true;
      c->resolver.cancel();
      error_code ignored;
      beast::get_lowest_layer(c->stream).socket().close(ignored);
    });
    // Cancels the timer on every co_return, so a finished attempt is never cut off afterwards and
    // the handler releases `c` promptly.
    struct CancelTimer {
      asio::steady_timer& timer;
      ~CancelTimer() { timer.cancel(); }
    } cancel_timer{c->timer};

    const WebhookUrl& url = *t.url;
    auto [rec, endpoints] =
        co_await c->resolver.async_resolve(url.host, std::to_string(url.port), kTuple);
    // timed_out is checked even without an error, because the timer may fire between a step's
    // completion and its resumption.
    if (rec || c->timed_out) co_return failed("look up " + url.host, rec, c->timed_out, limit);
    auto [cec, ep] = co_await beast::get_lowest_layer(c->stream).async_connect(endpoints, kTuple);
    if (cec || c->timed_out) co_return failed("connect", cec, c->timed_out, limit);

    if constexpr (kTls) {
      if (!t.tls) co_return Attempt{Attempt::kRetry, "no TLS context"};
      SSL* ssl_handle = c->stream.native_handle();
      error_code ip_ec;
      // A host that parses as an IP address leaves ip_ec clear, so no server name is sent.
      asio::ip::make_address(url.host, ip_ec);
      // Server Name Indication takes names only, not addresses.
      if (ip_ec && !SSL_set_tlsext_host_name(ssl_handle, url.host.c_str())) {
        co_return Attempt{Attempt::kRetry, "TLS: cannot set the server name"};
      }
      c->stream.set_verify_mode(ssl::verify_peer);
      // Verifies the certificate chain and that the certificate matches the URL's host.
      c->stream.set_verify_callback(ssl::host_name_verification(url.host));
      auto [hec] = co_await c->stream.async_handshake(ssl::stream_base::client, kTuple);
      if (hec || c->timed_out) co_return failed("TLS handshake", hec, c->timed_out, limit);
    }

    auto [wec, written] = co_await http::async_write(c->stream, req, kTuple);
    if (wec || c->timed_out) co_return failed("send", wec, c->timed_out, limit);
    beast::flat_buffer buffer;
    // Only the answer's head is read; the body is never read. The shutdown errors are ignored
    // because the status is all that matters.
    http::response_parser<http::empty_body> parser;
    auto [rdec, read] = co_await http::async_read_header(c->stream, buffer, parser, kTuple);
    if (rdec || c->timed_out) co_return failed("read the answer", rdec, c->timed_out, limit);
    error_code ignored;
    beast::get_lowest_layer(c->stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return byStatus(parser.get().result_int());
  }

  // Constant after construction.
  const WebhookOptions options;
  std::vector<std::unique_ptr<Target>> targets;

  logging::ThrottledLog throttled{"Webhooks: "};
  // A concurrency hint of 1, matching the single sender thread.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::mt19937_64 rng;  // the sender's thread only
  std::thread thread;
};

Webhooks::Webhooks(std::vector<WebhookTarget> targets, WebhookOptions options)
    : impl_(std::make_unique<Impl>(std::move(targets), std::move(options))) {}

Webhooks::~Webhooks() = default;

void Webhooks::Enqueue(std::string body, std::string_view kind, Severity severity) {
  impl_->Enqueue(std::move(body), kind, severity);
}

}  // namespace corvane::notify
