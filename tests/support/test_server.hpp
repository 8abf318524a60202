#pragma once
// An httpd::Server serving a router on a free loopback port for the length of
// a test, for tests of the library pieces that sit behind the server.

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "internal/httpd/router.hpp"
#include "internal/httpd/server.hpp"

namespace corvane::testing {

class TestServer {
 public:
  explicit TestServer(std::shared_ptr<const httpd::Router> root,
                      httpd::ServerOptions options = {}) {
    options.port = "0";
    server_ = std::make_unique<httpd::Server>(std::move(options), std::move(root));
    serving_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
    if (!server_->WaitListening()) throw std::runtime_error("test server could not listen");
  }
  ~TestServer() { Shutdown(std::chrono::seconds(2)); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return server_->BoundPort(); }
  httpd::Server& server() { return *server_; }

  // Shuts down gracefully and returns what ListenAndServe returned.
  Status Shutdown(std::chrono::milliseconds grace) {
    if (!serving_.valid()) return result_;
    server_->Shutdown(grace);
    result_ = serving_.get();
    return result_;
  }

 private:
  std::unique_ptr<httpd::Server> server_;
  std::future<Status> serving_;
  Status result_;
};

}  // namespace corvane::testing
