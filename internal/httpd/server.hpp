#pragma once
// The HTTP/1.1 server: accepts connections on ":<port>", applies the
// service-wide request steps (request id, real client address, request log,
// recovery from exceptions) and hands each request to the root router.
//
// Connections and event streams run asynchronously on a few I/O threads;
// handlers registered as blocking run on a worker pool, so a handler that
// waits never holds up other connections.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/errors/error.hpp"
#include "internal/httpd/allowed_hosts.hpp"
#include "internal/httpd/router.hpp"
#include "internal/httpd/steps.hpp"

namespace corvane::httpd {

struct ServerOptions {
  std::string port;                          // listen on ":<port>", all interfaces; "0" picks one
  std::chrono::nanoseconds read_timeout{0};  // whole request; 0: none
  std::chrono::nanoseconds idle_timeout{0};  // between requests; 0: read_timeout applies
  unsigned io_threads = 2;
  // Exec::kBlocking and kAsync handlers run on a pool that keeps one thread
  // while idle and adds one whenever work would wait, up to this many.
  // 0: four per processor, at least 8.
  unsigned worker_threads = 0;
  // Bodies beyond this are not read whole: the request reaches its handler
  // with body_error set, and the connection closes after the answer.
  size_t max_body_bytes = 65536;
  size_t max_header_bytes = 1 << 20;
  // Peers whose forwarding headers name the client in the request log.
  TrustedProxies trusted_proxies{};
  // When set, a request for a host it does not allow is answered 421
  // before routing (AllowedHosts::Admits); unset: any host.
  std::optional<AllowedHosts> allowed_hosts{};
  // Connections served at once; beyond it a new one gets a bare 503 and is
  // closed. 0: the open-files limit less kReservedDescriptors (the database,
  // MQTT, logs and the dashboard's files need theirs).
  size_t max_connections = 0;
  // How long a connection may wait to send a request's first byte when
  // neither timeout above is set: a silent peer cannot hold a slot for ever.
  std::chrono::nanoseconds silent_limit = std::chrono::seconds(60);
};

// The most worker threads `options` allows (worker_threads, or its default).
size_t WorkerThreads(const ServerOptions& options);

// Descriptors kept out of the connection cap for the rest of the process.
inline constexpr size_t kReservedDescriptors = 64;

class Server {
 public:
  Server(ServerOptions options, std::shared_ptr<const Router> root);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and serves. Returns only when serving stops: with an error of
  // kind kClosed once Shutdown has begun, or with the listen error
  // ("listen tcp :8080: bind: address already in use").
  [[nodiscard]] Status ListenAndServe();

  // Stops accepting, closes idle connections at once, lets requests in
  // progress finish, and closes each connection when it becomes idle.
  // Returns when all are closed or `grace` has passed; connections still
  // open then (event streams) are cut. Callable from any thread, once.
  void Shutdown(std::chrono::milliseconds grace);

  // The port actually bound (after ListenAndServe has started listening).
  uint16_t BoundPort() const;
  // Blocks until the server listens or failed to; true when it listens.
  bool WaitListening() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::httpd
