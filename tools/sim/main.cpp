// corvane-sim: plays camera nodes against an MQTT broker, so the hub can be
// demonstrated, tested and measured without cameras.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/timefmt/duration.hpp"
#include "tools/sim/log.hpp"
#include "tools/sim/node.hpp"
#include "tools/sim/options.hpp"
#include "tools/sim/scheduler.hpp"

namespace corvane::sim {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFriendlyNames[] = {"Front",    "Rear",     "Left Side",  "Right Side",
                                          "Overhead", "Pit Lane", "Start Line", "Finish Line"};

// The fourth octet of the MAC addresses: 0 for the default prefix, else a
// byte derived from the prefix, so that two simulators with different
// prefixes on one broker do not claim each other's cameras.
int prefixOctet(const std::string& prefix) {
  if (prefix == "cam") return 0;
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : prefix) h = (h ^ c) * 16777619u;
  return static_cast<int>(h % 255) + 1;
}

// Threads stepping the nodes: their work is building small messages, so a
// few carry thousands of nodes.
constexpr int kSchedulerThreads = 4;

std::vector<std::unique_ptr<Node>> makeNodes(const Options& o, Scheduler& scheduler, Tally& tally) {
  const int width = std::max<int>(2, static_cast<int>(std::to_string(o.cameras).size()));
  std::vector<std::unique_ptr<Node>> nodes;
  nodes.reserve(o.cameras);
  for (int i = 0; i < o.cameras; ++i) {
    const int number = i + 1;
    NodeConfig c;
    c.camera_id = fmt::format("{}-{:0{}}", o.prefix, number, width);
    c.mac_address = fmt::format("02:c0:4a:{:02x}:{:02x}:{:02x}", prefixOctet(o.prefix), number >> 8,
                                number & 0xff);
    c.friendly_name = i < static_cast<int>(std::size(kFriendlyNames))
                          ? kFriendlyNames[i]
                          : fmt::format("Camera {}", number);
    c.broker_uri = o.BrokerURI();
    c.broker_text = fmt::format("{}:{}", o.broker_host, o.broker_port);
    c.username = o.username;
    c.password = o.password;
    c.tls = o.tls;
    c.tls_ca = o.tls_ca;
    c.tls_cert = o.tls_cert;
    c.tls_key = o.tls_key;
    c.tls_verify_name = o.tls_verify_name;
    c.seed = o.seed ^ (0x9e3779b97f4a7c15ull * static_cast<uint64_t>(number));
    c.heartbeat = o.heartbeat;
    c.status = o.status;
    if (i == 0) c.silent_after = o.silent_after;
    if (i == 0) c.stop_after = o.stop_after;
    c.ignore_commands = i < o.ignore_commands;
    c.replay = o.replay;
    c.periodic = !o.LoadMode();
    nodes.push_back(std::make_unique<Node>(std::move(c), scheduler, tally));
  }
  return nodes;
}

// Waits up to `timeout` for SIGINT or SIGTERM (blocked in every thread);
// true when one came.
bool signalled(const sigset_t& signals, std::chrono::nanoseconds timeout) {
  timeout = std::max(timeout, std::chrono::nanoseconds(0));
  const timespec ts{static_cast<time_t>(timeout.count() / 1'000'000'000),
                    static_cast<long>(timeout.count() % 1'000'000'000)};
  return sigtimedwait(&signals, nullptr, &ts) > 0;
}

// Publishes status reports at the requested rate, round-robin over the
// nodes, then waits for the broker's acknowledgements and prints the count
// and the achieved rate. 0 on success (also when interrupted), 1 when the
// nodes cannot connect or acknowledgements are missing.
int runLoad(const Options& o, std::vector<std::unique_ptr<Node>>& nodes, const sigset_t& signals) {
  for (auto& node : nodes) {
    if (!node->WaitConnected(10s)) {
      std::fprintf(stderr, "corvane-sim: %s could not connect to %s:%d within 10s\n",
                   node->camera_id().c_str(), o.broker_host.c_str(), o.broker_port);
      return 1;
    }
  }
  const double rate = *o.rate;
  const uint64_t total = static_cast<uint64_t>(
      std::llround(std::chrono::duration<double>(*o.duration).count() * rate));
  const auto start = SteadyClock::now();
  const auto end = start + *o.duration;
  // Report k (counting from 0) is due at k / rate.
  auto due_at = [&](uint64_t k) {
    return start + std::chrono::duration_cast<SteadyClock::duration>(
                       std::chrono::duration<double>(k / rate));
  };
  uint64_t sent = 0;
  size_t next = 0;
  bool interrupted = false;
  // Stops at the end of the duration also when the reports could not keep up.
  for (auto now = start; sent < total && now < end; now = SteadyClock::now()) {
    while (sent < total && due_at(sent) <= now && nodes[next]->PublishLoadSample()) {
      ++sent;
      next = (next + 1) % nodes.size();
    }
    // Sleep until the next report is due (a refused one is tried again
    // within a millisecond), watching for a stop signal meanwhile.
    const auto wait = std::min<SteadyClock::duration>(due_at(sent) - SteadyClock::now(), 1ms);
    if (sent < total && signalled(signals, wait)) {
      interrupted = true;
      break;
    }
  }

  // All reports count once the broker has acknowledged them.
  size_t pending = 0;
  const auto ack_deadline = SteadyClock::now() + 30s;
  do {
    pending = 0;
    for (auto& node : nodes) pending += node->Unacknowledged();
  } while (pending > 0 && SteadyClock::now() < ack_deadline && !signalled(signals, 2ms));
  // The rate is over the whole duration, or longer when acknowledgements
  // came in after it.
  const auto finished = interrupted ? SteadyClock::now() : std::max(SteadyClock::now(), end);
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(finished - start);
  const uint64_t acknowledged = sent - pending;
  fmt::print(
      "load: published {} status messages in {}: {:.1f} msg/s (target {} msg/s, {} camera{}){}\n",
      acknowledged, timefmt::FormatDuration(elapsed),
      acknowledged / std::chrono::duration<double>(elapsed).count(), rate, nodes.size(),
      nodes.size() == 1 ? "" : "s", interrupted ? " (interrupted)" : "");
  std::fflush(stdout);
  if (pending > 0) {
    std::fprintf(stderr, "corvane-sim: %zu status messages were not acknowledged\n", pending);
    return 1;
  }
  return 0;
}

int run(int argc, char** argv) {
  auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "corvane-sim: %s\nTry 'corvane-sim --help'.\n", options.error().c_str());
    return 2;
  }
  const Options& o = *options;
  if (o.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }

  // Blocked before any thread starts, so every thread inherits the mask and
  // only sigtimedwait here sees the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Log("corvane-sim: {} camera(s) on {}:{}, seed {}", o.cameras, o.broker_host, o.broker_port,
      o.seed);
  // The scheduler outlives the nodes, and stops before any node does: a
  // node is never stepped while it disconnects or after it is gone.
  Tally tally;
  Scheduler scheduler(kSchedulerThreads);
  auto nodes = makeNodes(o, scheduler, tally);
  struct StopAll {
    Scheduler& scheduler;
    std::vector<std::unique_ptr<Node>>& nodes;
    ~StopAll() {
      scheduler.Stop();
      for (auto& node : nodes) node->BeginStop();
      for (auto& node : nodes) node->Stop();
    }
  } stop_all{scheduler, nodes};

  // Connections open at the connect rate: node k starts at k / rate.
  const auto start = SteadyClock::now();
  bool interrupted = false;
  for (size_t k = 0; k < nodes.size() && !interrupted; ++k) {
    const auto due = start + std::chrono::duration_cast<SteadyClock::duration>(
                                 std::chrono::duration<double>(k / o.connect_rate));
    if (const auto now = SteadyClock::now(); due > now) interrupted = signalled(signals, due - now);
    if (interrupted) break;
    if (auto started = nodes[k]->Start(); !started) {
      std::fprintf(stderr, "corvane-sim: %s\n", started.error().c_str());
      return 1;
    }
  }

  int rc = 0;
  if (interrupted) {
    // Stopped while the nodes were starting.
  } else if (o.LoadMode()) {
    rc = runLoad(o, nodes, signals);
  } else {
    while (!signalled(signals, 1h)) {
    }
  }
  Log("corvane-sim: stopping");
  scheduler.Stop();
  if (!o.LoadMode()) {
    // What was sent counts once the broker has acknowledged it.
    const auto deadline = SteadyClock::now() + 10s;
    while (tally.statuses_acknowledged.load() < tally.statuses_sent.load() &&
           SteadyClock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }
  for (auto& node : nodes) node->BeginStop();
  for (auto& node : nodes) node->Stop();
  Log("corvane-sim: status reports sent {}, acknowledged by the broker {}",
      tally.statuses_sent.load(), tally.statuses_acknowledged.load());
  return rc;
}

}  // namespace
}  // namespace corvane::sim

int main(int argc, char** argv) { return corvane::sim::run(argc, argv); }
