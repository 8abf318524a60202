#pragma once
// A fixture serving a test's router on a real socket: register routes on
// router_, then Start.

#include <memory>

#include <gtest/gtest.h>

#include "internal/httpd/router.hpp"
#include "internal/httpd/server.hpp"
#include "tests/support/test_server.hpp"

namespace corvane::httpd {

class ServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {}) {
    server_ = std::make_unique<corvane::testing::TestServer>(router_, options);
    port_ = server_->port();
  }

  std::shared_ptr<Router> router_ = std::make_shared<Router>();
  std::unique_ptr<corvane::testing::TestServer> server_;
  int port_ = 0;
};

}  // namespace corvane::httpd
