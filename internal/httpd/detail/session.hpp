#pragma once
// One connection of the server, and what every connection of one server
// shares. The session's Beast parts stay inside detail/session.cpp.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "internal/httpd/router.hpp"
#include "internal/httpd/server.hpp"
#include "internal/httpd/steps.hpp"
#include "internal/task/elastic_pool.hpp"

namespace corvane::httpd::detail {

// Owned by the server, which outlives its sessions' use of it.
struct SessionContext {
  const ServerOptions& options;
  const Router& root;
  task::ElasticPool& pool;  // Exec::kBlocking and kAsync handlers
  task::Executor workers;   // posts to `pool` (Request::workers)
  RequestIDs& request_ids;
  const bool color;                        // colour the request log
  const std::atomic<bool>& shutting_down;  // no new requests once set
  // Called once when a session with this id ends.
  std::function<void(uint64_t id)> forget;
};

class Session {
 public:
  // A connection on `socket`, whose io_context is `home`: every operation
  // and timer of the connection runs there. An answer still to come from an
  // asynchronous handler keeps `home` alive until it is delivered, so that it
  // is never posted to a destroyed io_context (after shutdown it is simply
  // never run).
  static std::shared_ptr<Session> New(const SessionContext& ctx,
                                      std::shared_ptr<boost::asio::io_context> home,
                                      boost::asio::ip::tcp::socket socket);
  virtual ~Session() = default;

  // Serves requests one after another until the connection closes; then
  // calls ctx.forget(id).
  virtual void Start(uint64_t id) = 0;
  // Closes the connection now when it waits for a request; otherwise it
  // closes after the answer in progress.
  virtual void BeginShutdown() = 0;
};

}  // namespace corvane::httpd::detail
