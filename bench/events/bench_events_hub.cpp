// A bench-only server: the event hub behind the real HTTP server, as the
// service runs them, plus routes that let the load tool start a burst of
// broadcasts and read this process's memory use. The service itself has no
// way to trigger broadcasts from outside, hence this executable.
//
// Usage: bench_events_hub
// Prints the bound port on the first line of standard output, then serves
// until SIGINT or SIGTERM:
//   GET  /api/v1/events/stream  the event stream
//   POST /bench/burst           body "<events> <rate>": broadcasts that many
//                               events from a thread of its own, paced at
//                               <rate> per second (0: as fast as possible)
//   GET  /bench/status          "<VmRSS kB> <VmHWM kB> <burst done 0|1> <broadcast ns>"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "internal/events/hub.hpp"
#include "internal/httpd/server.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::bench {

// One event: a camera status as the status ingestion sends it, and the
// moment of the broadcast on the monotonic clock, which the load tool
// shares.
struct Stamped {
  models::CameraStatus status;
  int64_t sent_ns = 0;
};

void WriteJSON(json::Writer& w, const Stamped& e) {
  w.BeginObject().Key("sent_ns").Int(e.sent_ns).Key("status");
  models::WriteJSON(w, e.status);
  w.EndObject();
}

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// VmRSS and VmHWM of this process, in kB.
std::pair<long, long> memoryKB() {
  std::ifstream in("/proc/self/status");
  long rss = 0, hwm = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
    if (line.starts_with("VmHWM:")) hwm = std::stol(line.substr(6));
  }
  return {rss, hwm};
}

class Burst {
 public:
  ~Burst() {
    if (thread_.joinable()) thread_.join();
  }

  // False when a burst is already running.
  bool Start(std::shared_ptr<events::Hub> hub, long count, double rate) {
    if (running_.exchange(true)) return false;
    if (thread_.joinable()) thread_.join();
    done_ = false;
    thread_ = std::thread([this, hub = std::move(hub), count, rate] {
      const models::CameraStatus status{.camera_id = "cam-front-01",
                                        .friendly_name = "Front left",
                                        .battery_pct = 87,
                                        .video_remaining_sec = 5400,
                                        .recording = true,
                                        .mode = "video",
                                        .resolution = "4K",
                                        .fps = 60,
                                        .online = true,
                                        .last_seen = timefmt::Time::NowUTC()};
      const auto start = Clock::now();
      for (long i = 0; i < count; ++i) {
        if (rate > 0) {
          std::this_thread::sleep_until(
              start + std::chrono::nanoseconds(static_cast<int64_t>(1e9 * i / rate)));
        }
        hub->Broadcast(events::kEventCameraStatus, Stamped{status, nowNanos()});
      }
      elapsed_ns_ = (Clock::now() - start).count();
      done_ = true;
      running_ = false;
    });
    return true;
  }

  bool done() const { return done_; }
  int64_t elapsed_ns() const { return elapsed_ns_; }

 private:
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> done_{false};
  std::atomic<int64_t> elapsed_ns_{0};
};

int run() {
  auto hub = events::NewHub();
  Burst burst;

  auto api = std::make_shared<httpd::Router>();
  api->HandleAll("/events/stream", hub->Handler());
  auto root = std::make_shared<httpd::Router>();
  root->Mount("/api/v1", api);
  root->Handle("POST", "/bench/burst", [&](httpd::Request& req, httpd::Response& res) {
    std::istringstream in(req.body);
    long count = 0;
    double rate = 0;
    in >> count >> rate;
    res.status = count > 0 && burst.Start(hub, count, rate) ? 202 : 409;
  });
  root->Handle("GET", "/bench/status", [&](httpd::Request&, httpd::Response& res) {
    auto [rss, hwm] = memoryKB();
    res.status = 200;
    res.body = fmt::format("{} {} {} {}", rss, hwm, burst.done() ? 1 : 0, burst.elapsed_ns());
  });

  // Blocked before any thread starts, so that sigwait below gets them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // The service's own settings: default thread counts, no limits.
  httpd::Server server(httpd::ServerOptions{.port = "0"}, root);

  auto serving = std::async(std::launch::async, [&] { return server.ListenAndServe(); });
  if (!server.WaitListening()) {
    std::fprintf(stderr, "bench_events_hub: %s\n", serving.get().error().text().c_str());
    return 1;
  }
  std::printf("%u\n", server.BoundPort());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  server.Shutdown(std::chrono::seconds(1));
  serving.wait();
  return 0;
}

}  // namespace
}  // namespace corvane::bench

int main() { return corvane::bench::run(); }
