// The listener: binds the port, accepts connections and spreads them over the
// I/O threads, owns the worker pools, and stops it all on shutdown.

#include "internal/httpd/server.hpp"

#include <netdb.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>

#include "internal/httpd/detail/session.hpp"
#include "internal/httpd/request_log.hpp"
#include "internal/logging/log.hpp"
#include "internal/sync/mutex.hpp"
#include "internal/task/elastic_pool.hpp"

namespace corvane::httpd {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using Clock = std::chrono::steady_clock;

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

class Server::Impl {
 public:
  Impl(ServerOptions options, std::shared_ptr<const Router> root)
      : options_(std::move(options)),
        root_(std::move(root)),
        iocs_(makeContexts(options_.io_threads)),
        acceptor_(*iocs_[0]),
        pool_({.max_threads = WorkerThreads(options_)}),
        session_context_{.options = options_,
                         .root = *root_,
                         .pool = pool_,
                         .workers = pool_.AsExecutor(),
                         .request_ids = request_ids_,
                         .color = StdoutIsCharDevice(),
                         .shutting_down = shutting_down_,
                         .forget = [this](uint64_t id) { forget(id); }} {}

  ~Impl() { stopThreads(); }

  Status ListenAndServe() {
    if (auto st = listen(); !st) {
      setListenState(false);
      return st;
    }
    {
      // A Shutdown that came first leaves nothing to start; one that comes
      // later finds every thread in threads_.
      sync::Lock lock(mu_);
      if (!shutting_down_) {
        asio::co_spawn(*iocs_[0], accept(), [](std::exception_ptr) {});
        for (auto& ioc : iocs_) {
          threads_.emplace_back([&ioc] { runIO(*ioc); });
        }
      }
    }
    // Only now: a caller told "listening" may shut the server down at once.
    setListenState(true);
    sync::Lock lock(mu_);
    while (!shutting_down_.load()) lock.Wait(cv_);
    return Fail("http: Server closed", ErrorKind::kClosed);
  }

  void Shutdown(std::chrono::milliseconds grace) {
    const auto deadline = Clock::now() + grace;
    {
      sync::Lock lock(mu_);
      shutting_down_ = true;
    }
    cv_.notify_all();
    asio::post(*iocs_[0], [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
    });
    for (auto& session : sessions()) session->BeginShutdown();
    {
      sync::Lock lock(mu_);
      while (!sessions_.empty() && lock.WaitUntil(cv_, deadline)) {
      }
    }
    stopThreads();
  }

  uint16_t BoundPort() const { return bound_port_.load(); }

  bool WaitListening() const {
    sync::Lock lock(mu_);
    while (listen_state_ == 0) lock.Wait(cv_);
    return listen_state_ > 0;
  }

 private:
  using IoContext = std::shared_ptr<asio::io_context>;

  // One io_context per I/O thread: a connection stays on one thread, so its
  // handlers need no strand and no thread wakes another for it.
  static std::vector<IoContext> makeContexts(unsigned n) {
    std::vector<IoContext> out;
    for (unsigned i = 0; i < std::max(1u, n); ++i)
      out.push_back(std::make_shared<asio::io_context>(1));
    return out;
  }

  static void runIO(asio::io_context& ioc) {
    // A context with no connection yet must keep running; StopThreads ends it.
    auto guard = asio::make_work_guard(ioc);
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        // Nothing should get here; keep serving the other connections.
        logging::Log("http: unexpected exception on I/O thread: {}", e.what());
      }
    }
  }

  void stopThreads() {
    for (auto& ioc : iocs_) ioc->stop();
    std::vector<std::thread> threads;
    {
      sync::Lock lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    pool_.Stop();
  }

  void setListenState(bool ok) {
    {
      sync::Lock lock(mu_);
      listen_state_ = ok ? 1 : -1;
    }
    cv_.notify_all();
  }

  // A port given as digits (with an optional sign) must lie in 0..65535.
  static Status checkPortNumber(std::string_view port) {
    std::string_view digits = port;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return {};  // a service name, or nothing: the lookup decides
    }
    uint32_t value = 0;
    for (char c : digits) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) break;
    }
    if (port[0] == '-' && value != 0) value = 65536;
    if (value > 65535) return Fail(fmt::format("listen tcp: address {}: invalid port", port));
    return {};
  }

  Status listen() {
    const std::string where = ":" + options_.port;
    auto fail = [&](std::string_view op, const std::string& why) {
      return Fail(fmt::format("listen tcp {}: {}{}", where, op, why));
    };
    // The port may be a number or a service name. A number is checked here:
    // the lookup would take "99999" modulo 65536.
    if (auto st = checkPortNumber(options_.port); !st) return st;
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

    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::address_v6::any(), port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) {
      acceptor_.set_option(asio::ip::v6_only(false), ec);
    } else {
      // No IPv6 here: listen on IPv4 only.
      ep = tcp::endpoint(asio::ip::address_v4::any(), port);
      acceptor_.open(ep.protocol(), ec);
      if (ec) return fail("socket: ", lowerFirst(ec.message()));
    }
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor_.bind(ep, ec);
    if (ec) return fail("bind: ", lowerFirst(ec.message()));
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen: ", lowerFirst(ec.message()));
    bound_port_ = acceptor_.local_endpoint().port();
    return {};
  }

  awaitable<void> accept() {
    for (;;) {
      const IoContext& home = iocs_[next_ioc_++ % iocs_.size()];
      auto [ec, socket] = co_await acceptor_.async_accept(*home, kTuple);
      if (ec) {
        if (!acceptor_.is_open()) co_return;
        // Out of descriptors and the like: wait a moment and go on.
        asio::steady_timer pause(*iocs_[0], std::chrono::milliseconds(50));
        co_await pause.async_wait(kTuple);
        continue;
      }
      boost::system::error_code nec;
      socket.set_option(tcp::no_delay(true), nec);
      size_t open = 0;
      {
        sync::Lock lock(mu_);
        open = sessions_.size();
      }
      if (open >= max_connections_) {
        refuse(socket, open);
        continue;
      }
      if (refused_ > 0) {
        logging::Log("HTTP: serving new connections again ({} refused)", refused_);
        refused_ = 0;
      }
      auto session = detail::Session::New(session_context_, home, std::move(socket));
      uint64_t id;
      {
        sync::Lock lock(mu_);
        if (shutting_down_) continue;
        id = ++next_session_;
        sessions_[id] = session;
      }
      session->Start(id);
    }
  }

  // Over the cap: a bare 503 (the kernel takes these few bytes at once) and
  // the connection closes. Logged when refusing starts and when it ends.
  template <typename Socket>
  void refuse(Socket& socket, size_t open) {
    static constexpr std::string_view k503 =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
        "Retry-After: 1\r\n\r\n";
    if (refused_++ == 0) {
      logging::Log("HTTP: {} connections open, the most served at once: refusing new ones", open);
    }
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    socket.write_some(asio::buffer(k503), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  // The cap when none is set: what the open-files limit leaves.
  static size_t defaultMaxConnections() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 20;
    const auto limit = static_cast<size_t>(rl.rlim_cur);
    return limit > 2 * kReservedDescriptors ? limit - kReservedDescriptors : limit / 2;
  }

  std::vector<std::shared_ptr<detail::Session>> sessions() {
    sync::Lock lock(mu_);
    std::vector<std::shared_ptr<detail::Session>> out;
    for (auto& [id, weak] : sessions_) {
      if (auto s = weak.lock()) out.push_back(std::move(s));
    }
    return out;
  }

  void forget(uint64_t id) {
    {
      sync::Lock lock(mu_);
      sessions_.erase(id);
    }
    cv_.notify_all();
  }

  ServerOptions options_;
  std::shared_ptr<const Router> root_;
  // Shared with sessions waiting for a late answer (see detail::Session).
  std::vector<IoContext> iocs_;
  size_t next_ioc_ = 0;  // accept loop only
  const size_t max_connections_ = options_.max_connections > 0 ? options_.max_connections
                                                               : defaultMaxConnections();
  uint64_t refused_ = 0;  // in a row; accept loop only
  tcp::acceptor acceptor_;
  task::ElasticPool pool_;
  std::vector<std::thread> threads_ CORVANE_GUARDED_BY(mu_);
  RequestIDs request_ids_;
  std::atomic<bool> shutting_down_{false};
  detail::SessionContext session_context_;
  std::atomic<uint16_t> bound_port_{0};

  mutable sync::Mutex mu_;
  mutable std::condition_variable cv_;
  int listen_state_ CORVANE_GUARDED_BY(mu_) = 0;  // 0 not yet, 1 listening, -1 failed
  uint64_t next_session_ CORVANE_GUARDED_BY(mu_) = 0;
  std::map<uint64_t, std::weak_ptr<detail::Session>> sessions_ CORVANE_GUARDED_BY(mu_);
};

size_t WorkerThreads(const ServerOptions& options) {
  if (options.worker_threads > 0) return options.worker_threads;
  return std::max(8u, 4 * std::thread::hardware_concurrency());
}

Server::Server(ServerOptions options, std::shared_ptr<const Router> root)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(root))) {}

Server::~Server() = default;

Status Server::ListenAndServe() { return impl_->ListenAndServe(); }

void Server::Shutdown(std::chrono::milliseconds grace) { impl_->Shutdown(grace); }

uint16_t Server::BoundPort() const { return impl_->BoundPort(); }

bool Server::WaitListening() const { return impl_->WaitListening(); }

}  // namespace corvane::httpd
