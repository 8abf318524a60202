// corvane-hub: the hub of a multi-camera rig. Reads "config.yaml" from the
// working directory, serves the REST API, the event stream, the health check
// and the dashboard on one port, and shuts down on SIGINT or SIGTERM.

#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "cmd/server/api_router.hpp"
#include "cmd/server/config.hpp"
#include "cmd/server/frontend.hpp"
#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/httpd/router.hpp"
#include "internal/httpd/server.hpp"
#include "internal/logging/log.hpp"
#include "internal/mqtt/subscriber.hpp"
#include "internal/store/retention_task.hpp"

namespace {

using namespace corvane;

constexpr auto kShutdownGrace = std::chrono::seconds(5);

// Waits for SIGINT or SIGTERM on a thread of its own, then shuts the server
// down gracefully. Later signals are absorbed: the registration stays.
class ShutdownTask {
 public:
  explicit ShutdownTask(httpd::Server& server) : signals_(ioc_, SIGINT, SIGTERM) {
    signals_.async_wait([this, &server](const boost::system::error_code& ec, int) {
      if (ec) return;
      logging::Line("Shutting down server...");
      server.Shutdown(kShutdownGrace);
      done_.set_value();
      Absorb();
    });
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~ShutdownTask() {
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void Wait() { done_.get_future().wait(); }

 private:
  void Absorb() {
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (!ec) Absorb();
    });
  }

  boost::asio::io_context ioc_;
  boost::asio::signal_set signals_;
  std::promise<void> done_;
  std::thread thread_;
};

int run() {
  logging::Line("Corvane hub starting...");

  auto cfg = server::loadConfig("config.yaml");
  if (!cfg) {
    logging::Printf("Failed to load config: {}", cfg.error().text());
    return 1;
  }

  auto db = db::Open(cfg->db_path);
  if (!db) {
    logging::Printf("Failed to open database: {}", db.error().text());
    return 1;
  }
  logging::Printf("Database open: {}", cfg->db_path);

  auto hub = events::NewHub();

  // Without a retention setting every row is kept, as before.
  std::optional<store::RetentionTask> retention;
  if (cfg->retention > 0) {
    retention.emplace(**db, store::RetentionOptions{.max_age = cfg->retention});
    retention->Start();
  }

  // Not fatal: the subscriber keeps trying in the background and serves as
  // the command publisher either way.
  auto subscriber = mqtt::NewSubscriber(cfg->mqtt.broker, cfg->mqtt.client_id, **db, *hub);
  if (Status s = subscriber->Connect(); !s) {
    logging::Printf("WARNING: MQTT subscriber failed to connect: {} (running without MQTT)",
                    s.error().text());
  }

  auto dashboard = server::frontendHandler();
  if (!dashboard) {
    logging::Line(dashboard.error().text());
    std::_Exit(1);
  }
  auto root = server::rootRouter(*hub, **db, subscriber.get(), cfg->api_key, *std::move(dashboard));

  httpd::Server srv(
      httpd::ServerOptions{
          .port = cfg->port,
          .read_timeout = cfg->read_timeout,
          .idle_timeout = cfg->idle_timeout,
      },
      root);

  ShutdownTask shutdown(srv);

  // Port "0" lets the system pick one: the line names it once it is bound.
  std::jthread announce;
  if (cfg->port == "0") {
    announce = std::jthread([&srv] {
      if (srv.WaitListening()) logging::Printf("Server listening on port {}", srv.BoundPort());
    });
  } else {
    logging::Printf("Server listening on port {}", cfg->port);
  }
  auto served = srv.ListenAndServe();
  if (!served && !served.error().Is(ErrorKind::kClosed)) {
    logging::Printf("Server failed: {}", served.error().text());
    std::_Exit(1);
  }
  shutdown.Wait();
  if (retention) retention->Stop();
  subscriber->Close();
  (*db)->Close();
  return 0;
}

}  // namespace

int main() { return run(); }
