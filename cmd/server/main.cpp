// corvane-hub: the hub of a multi-camera rig. Reads "config.yaml" from the
// working directory, serves the REST API, the event stream, the health check
// and the dashboard on one port, and shuts down on SIGINT or SIGTERM. Takes
// only --version and --help.

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "cmd/server/api_router.hpp"
#include "cmd/server/config.hpp"
#include "cmd/server/frontend.hpp"
#include "internal/alerts/engine.hpp"
#include "internal/alerts/mqtt_notifier.hpp"
#include "internal/api/topic_level.hpp"
#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/httpd/router.hpp"
#include "internal/httpd/server.hpp"
#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/mqtt/subscriber.hpp"
#include "internal/notify/webhooks.hpp"
#include "internal/rig/rig.hpp"
#include "internal/store/retention_task.hpp"
#include "internal/store/store.hpp"
#include "internal/task/loop_thread.hpp"
#include "internal/task/ticker.hpp"
#include "internal/timefmt/time.hpp"

namespace {

using namespace corvane;

constexpr auto kShutdownGrace = std::chrono::seconds(5);

constexpr std::string_view kUsage =
    "Usage: corvane-hub [--version | --help]\n"
    "\n"
    "The hub of a Corvane camera rig. Reads config.yaml from the working\n"
    "directory (see config.example.yaml), stores what the camera nodes report\n"
    "over MQTT, and serves the REST API, the event stream and the dashboard.\n"
    "SIGINT or SIGTERM stops it.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this text and exit\n";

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

// Cameras registered before ids had to be MQTT topic levels stay listed,
// but no command can reach them: say so once at start-up.
void reportUnreachableCameras(db::DB& db) {
  auto ids = store::CameraIDs(db);
  if (!ids) return;
  for (const auto& id : *ids) {
    if (auto problem = api::TopicLevelProblem(id); !problem.empty()) {
      logging::Log("WARNING: camera {} cannot receive commands: {}", logging::Quote(id), problem);
    }
  }
}

// What ingestion stores and the watchdog decides reaches the rig, then the
// alerts.
class RigObserver final : public mqtt::IngestObserver {
 public:
  RigObserver(rig::Rig& rig, alerts::Engine& alerts) : rig_(rig), alerts_(alerts) {}
  void ReportStored(const models::StatusLog& sample, const timefmt::Time& received) override {
    rig_.ReportStored(sample, received);
    alerts_.ReportStored(sample, received);
  }
  void CameraOffline(std::string_view camera_id, const timefmt::Time& last_seen) override {
    rig_.CameraOffline(camera_id, last_seen);
    alerts_.CameraOffline(camera_id, last_seen);
  }
  void CameraOnline(std::string_view camera_id, const timefmt::Time& at) override {
    rig_.CameraOnline(camera_id, at);
    alerts_.CameraOnline(camera_id, at);
  }

 private:
  rig::Rig& rig_;
  alerts::Engine& alerts_;
};

// The rig's settled commands and takes raise and clear alerts.
void alertOnRig(rig::Rig& rig, alerts::Engine& alerts) {
  rig.OnCommandSettled([&alerts](rig::CommandTracker::Id, const std::string& camera_id,
                                 const rig::CommandState& state) {
    if (state.state != rig::Progress::kConfirmed && state.state != rig::Progress::kUnconfirmed) {
      return;
    }
    alerts.CommandSettled(camera_id, state.word == rig::Word::kStart,
                          state.state == rig::Progress::kConfirmed, timefmt::Time::NowUTC());
  });
  rig.takes().Listen({.stopped_on_its_own =
                          [&alerts](const std::string& camera_id, const timefmt::Time&) {
                            alerts.StoppedOnItsOwn(camera_id, timefmt::Time::NowUTC());
                          },
                      .ended = [&alerts](const timefmt::Time& at) { alerts.TakeEnded(at); }});
}

// Alert changes handed to the webhook sender, which queues them and returns.
class WebhookNotifier final : public alerts::Notifier {
 public:
  explicit WebhookNotifier(notify::Webhooks& webhooks) : webhooks_(webhooks) {}
  void Notify(const alerts::AlertChange& c) override {
    webhooks_.Enqueue(alerts::ChangeBody(c), alerts::KindName(c.alert.kind),
                      c.alert.severity == alerts::Severity::kCritical ? notify::Severity::kCritical
                                                                      : notify::Severity::kWarning);
  }

 private:
  notify::Webhooks& webhooks_;
};

// Every connection takes a descriptor: take all the system allows (the soft
// limit is often 1,024 while the hard one is far higher).
void raiseOpenFilesLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &rl);
}

int run() {
  const auto started_at = timefmt::Time::NowLocal();
  logging::Line("Corvane hub starting...");
  raiseOpenFilesLimit();

  auto cfg = server::loadConfig("config.yaml");
  if (!cfg) {
    // The reader lists its errors one to a line.
    logging::LineAsIs(fmt::format("Failed to load config: {}", cfg.error().text()));
    return 1;
  }
  for (const auto& warning : cfg->warnings) logging::Log("WARNING: {}", warning);

  auto db = db::Open(cfg->db_path);
  if (!db) {
    logging::Log("Failed to open database: {}", db.error().text());
    return 1;
  }
  logging::Log("Database open: {}", cfg->db_path);
  // Whatever is written after the file is gone is lost at the next start:
  // stop at once and let the service manager start the hub afresh.
  (*db)->OnFileLost([](const Error& err) {
    logging::Log("FATAL: {}; exiting", err.text());
    std::fflush(nullptr);
    std::_Exit(1);
  });
  reportUnreachableCameras(**db);

  auto hub = events::NewHub();

  // Upkeep, on a loop thread of its own: the retention passes, which block
  // for a while (batches with pauses; without a retention setting every row
  // is kept), and every 10 s the database connections a burst of readers
  // (downloads) left idle are closed and the memory freed since goes back to
  // the system.
  task::LoopThread upkeep_loop;
  std::optional<store::RetentionTask> retention;
  if (cfg->retention > std::chrono::nanoseconds::zero()) {
    retention.emplace(**db, store::RetentionOptions{.max_age = cfg->retention});
    retention->Start(upkeep_loop);
  }
  task::Ticker upkeep(upkeep_loop, std::chrono::seconds(10), [&db = **db](std::stop_token) {
    db.CloseIdleConnections();
    ::malloc_trim(0);
  });
  upkeep.Start();

  // The broker is tried in the background: the hub serves at once, and
  // commands answer 502 "broker not connected" until it is connected. An
  // address that is no URL leaves the hub without MQTT.
  const server::MQTTConfig& m = cfg->mqtt;
  mqtt::BrokerOptions broker{
      .username = m.username,
      .password = m.password,
      .tls = {.enabled = m.tls.enabled,
              .ca_file = m.tls.ca_file,
              .cert_file = m.tls.cert_file,
              .key_file = m.tls.key_file,
              .verify_server_name = m.tls.verify_server_name},
      .persistent_session = m.persistent_session,
      .connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(m.connect_timeout),
  };
  auto subscriber = mqtt::NewSubscriber(m.broker, m.client_id, std::move(broker), **db, *hub, {},
                                        {.register_unknown_cameras = m.register_unknown_cameras});
  // Commands, readiness and takes: the rig publishes through the subscriber
  // and hears what it stores.
  rig::Rig rig(
      **db, *subscriber, *subscriber, *hub,
      rig::Settings{
          .confirm_within =
              std::chrono::duration_cast<std::chrono::milliseconds>(*cfg->commands.confirm_within),
          .readiness = {.min_battery_pct = *cfg->readiness.min_battery_pct,
                        .min_video_sec = *cfg->readiness.min_video_sec,
                        .max_report_age = std::chrono::duration_cast<std::chrono::milliseconds>(
                            *cfg->readiness.max_report_age)}});
  // Alerts: raised from what the rig and ingestion hear and from the broker
  // link and the storage; with alerts.mqtt also published on the broker.
  std::optional<alerts::MqttNotifier> mqtt_alerts;
  std::optional<notify::Webhooks> webhooks;
  std::optional<WebhookNotifier> webhook_alerts;
  alerts::Engine alert_engine(
      **db, *hub, *subscriber,
      alerts::Settings{
          .battery_pct = *cfg->alerts.battery_pct,
          .video_sec = *cfg->alerts.video_sec,
          .broker_down_after =
              std::chrono::duration_cast<std::chrono::milliseconds>(*cfg->alerts.broker_down_after),
          .min_free_mb = *cfg->alerts.min_free_mb,
      });
  if (cfg->alerts.mqtt) {
    mqtt_alerts.emplace(
        [&sub = *subscriber](std::string topic, std::string body, int qos, bool retain,
                             std::function<void(Status)> done) {
          sub.PublishAsync(std::move(topic), std::move(body), qos, retain, std::move(done));
        },
        [&sub = *subscriber] { return sub.Link().connected; });
    alert_engine.AddNotifier(*mqtt_alerts);
  }
  if (!cfg->alerts.webhooks.empty()) {
    webhooks.emplace(
        cfg->alerts.webhooks, notify::WebhookOptions{.on_outcome = [](notify::Outcome o) {
          metrics::CountNotification(metrics::Channel::kWebhook, o == notify::Outcome::kSent
                                                                     ? metrics::Delivery::kSent
                                                                     : metrics::Delivery::kFailed);
        }});
    webhook_alerts.emplace(*webhooks);
    alert_engine.AddNotifier(*webhook_alerts);
  }
  alertOnRig(rig, alert_engine);
  RigObserver rig_observer(rig, alert_engine);
  subscriber->Observe(rig_observer);
  if (Status s = alert_engine.Start(); !s) {
    logging::Log("WARNING: alerts: {} (the active alerts were not taken up)", s.error().text());
  }
  if (Status s = rig.Start(); !s) {
    logging::Log("WARNING: takes: {} (no take is followed)", s.error().text());
  }
  if (Status s = subscriber->Start(); !s) {
    logging::Log("ERROR: {} (running without MQTT)", s.error().text());
  }

  auto dashboard = server::frontendHandler();
  if (!dashboard) {
    logging::Line(dashboard.error().text());
    std::_Exit(1);
  }
  // What only a scrape can know: open streams, cameras by watchdog state
  // and their values (one query for the registered ids, the rest from
  // memory; unreadable ids leave those gauges out), whether a take runs, the
  // database's size.
  auto scrape = [&hub, &db = **db, &subscriber, &rig, path = cfg->db_path] {
    metrics::ScrapeValues v;
    v.event_stream_clients = static_cast<int64_t>(hub->ClientCount());
    if (auto ids = store::CameraIDs(db)) {
      auto view = subscriber->Handlers().ViewForMetrics(*ids);
      v.cameras_by_state = {
          {"online", view.online}, {"offline", view.offline}, {"unknown", view.unknown}};
      v.cameras = std::move(view.cameras);
    }
    v.take_running = rig.takes().Active();
    server::ReadDatabaseSize(path, v);
    return v;
  };
  // The lists were checked when the config was read.
  httpd::TrustedProxies trusted;
  if (cfg->trusted_proxies) {
    trusted = httpd::TrustedProxies::Parse(*cfg->trusted_proxies).value_or(trusted);
  }
  auto allowed_hosts =
      httpd::AllowedHosts::Parse(cfg->allowed_hosts.value_or(std::vector<std::string>{}));
  if (!allowed_hosts) {
    logging::Log("Failed to load config: allowed_hosts: {}", allowed_hosts.error().text());
    return 1;
  }

  auto root = server::RootRouter(
      *hub, **db, subscriber.get(), *subscriber,
      server::RootOptions{.api_key = cfg->api_key,
                          .info = api::HubInfo{CORVANE_VERSION, started_at},
                          .scrape = std::move(scrape),
                          .rig = &rig,
                          .alerts = &alert_engine,
                          .max_downloads = static_cast<size_t>(cfg->exports.max_concurrent),
                          .allowed_hosts = *allowed_hosts,
                          .hooks = {.report_pushed =
                                        [&subscriber](const models::StatusLog& report) {
                                          subscriber->Handlers().NoteReport(report);
                                        },
                                    .camera_removed =
                                        [&subscriber, &alert_engine](const std::string& id) {
                                          subscriber->Handlers().ForgetReports(id);
                                          alert_engine.CameraRemoved(id, timefmt::Time::NowUTC());
                                        }}},
      *std::move(dashboard));

  httpd::Server srv(
      httpd::ServerOptions{
          .port = cfg->port,
          .read_timeout = cfg->read_timeout,
          .idle_timeout = cfg->idle_timeout,
          .trusted_proxies = trusted,
          .allowed_hosts = *allowed_hosts,
      },
      root);

  ShutdownTask shutdown(srv);

  // Said once the socket is bound, with the port it got (port "0" lets the
  // system pick one).
  std::jthread announce([&srv] {
    if (srv.WaitListening()) logging::Log("Server listening on port {}", srv.BoundPort());
  });
  auto served = srv.ListenAndServe();
  if (!served && !served.error().Is(ErrorKind::kClosed)) {
    logging::Log("Server failed: {}", served.error().text());
    std::_Exit(1);
  }
  shutdown.Wait();
  if (retention) retention->Stop();
  upkeep.Stop();
  subscriber->Close();
  rig.Stop();
  alert_engine.Stop();
  (*db)->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && arg == "--version") {
      std::fputs("corvane-hub " CORVANE_VERSION "\n", stdout);
      return 0;
    }
    if (argc == 2 && arg == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    // The first argument that is not one of the two, or the one too many.
    int bad = 1;
    while (bad < argc - 1 && (std::string_view(argv[bad]) == "--version" ||
                              std::string_view(argv[bad]) == "--help")) {
      ++bad;
    }
    std::fprintf(stderr, "corvane-hub: unexpected argument %s\n\n",
                 logging::Quote(argv[bad]).c_str());
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    return 2;
  }
  return run();
}
