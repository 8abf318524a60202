#include "tests/notify/receiver.hpp"

#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "tests/support/eventually.hpp"

namespace corvane::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
// Awaiting with this token puts the error code in a tuple instead of throwing, so each coroutine
// tests ec and ends quietly.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

struct Receiver::Impl {
  explicit Impl(Options o)
      : options(std::move(o)), acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    // An empty cert_file means plain HTTP and leaves tls null; accept and Url both pick the scheme
    // from that. A bad certificate or key file throws out of the constructor.
    if (!options.cert_file.empty()) {
      tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      tls->use_certificate_chain_file(options.cert_file);
      tls->use_private_key_file(options.key_file, asio::ssl::context::pem);
    }
    port = acceptor.local_endpoint().port();
    // The accept coroutine is spawned before the thread calls run(), so run() has work and does
    // not return at once.
    asio::co_spawn(io, accept(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~Impl() {
    // Stopping first makes run() return so join can finish; pending coroutines, including silent
    // connections kept in held, are abandoned with the context.
    io.stop();
    thread.join();
  }

  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      // An accept error, such as the one after the context stops, ends the loop, and no further
      // connections are taken.
      if (ec) co_return;
      if (tls) {
        asio::co_spawn(io, serveTls(std::move(socket)), asio::detached);
      } else {
        // The plain socket goes into a shared_ptr so serve has one shape for both stream types and
        // can keep either in held.
        asio::co_spawn(io, serve(std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
      }
    }
  }

  asio::awaitable<void> serveTls(tcp::socket socket) {
    auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), *tls);
    auto [ec] = co_await stream->async_handshake(asio::ssl::stream_base::server, kTuple);
    // A failed handshake is counted and the connection is dropped before anything is read.
    if (ec) {
      std::lock_guard lock(mu);
      ++failed_handshakes;
      co_return;
    }
    co_await serve(stream);
  }

  template <typename Stream>
  asio::awaitable<void> serve(std::shared_ptr<Stream> stream) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    // Only one request is read per connection; the answer sets keep_alive false.
    auto [ec, n] = co_await http::async_read(*stream, buffer, req, kTuple);
    if (ec) co_return;
    unsigned status = 200;
    {
      std::lock_guard lock(mu);
      requests.push_back({std::string(req.target()), std::string(req[http::field::content_type]),
                          std::string(req["X-Corvane-Signature"]), req.body()});
      // In silent mode the request is still recorded, so WaitForRequests sees it while the client
      // gets neither an answer nor a close.
      if (options.silent) {
        held.push_back(stream);  // never answered, never closed
        co_return;
      }
      // answered indexes the script: with answers {500, 503}, the first request gets 500, the
      // second 503, and the third and later ones 200.
      if (answered < options.answers.size()) status = options.answers[answered];
      ++answered;
    }
    // 11 selects HTTP/1.1.
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.keep_alive(false);
    res.body() = "{}";
    res.prepare_payload();
    co_await http::async_write(*stream, res, kTuple);
  }

  const Options options;
  asio::io_context io{1};
  tcp::acceptor acceptor;
  uint16_t port = 0;
  std::unique_ptr<asio::ssl::context> tls;
  std::thread thread;

  // mu guards requests, answered, failed_handshakes and held, which the io thread writes and the
  // test thread reads.
  mutable std::mutex mu;
  std::vector<Request> requests;
  size_t answered = 0;
  size_t failed_handshakes = 0;
  // A shared_ptr<void> holds either stream type alive.
  std::vector<std::shared_ptr<void>> held;
};

Receiver::Receiver(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Receiver::~Receiver() = default;

uint16_t Receiver::port() const { return impl_->port; }

std::string Receiver::Url(const std::string& path) const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) + path;
}

std::vector<Receiver::Request> Receiver::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

bool Receiver::WaitForRequests(size_t n) const {
  // Each poll copies the whole request list under the lock.
  return Eventually([&] { return Requests().size() >= n; });
}

size_t Receiver::FailedHandshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->failed_handshakes;
}

}  // namespace corvane::testing
