// Status ingestion under load: simulated camera nodes publish status
// reports through mosquitto into the running hub, which stores each one and
// announces it on the event stream. Reports, next to mosquitto delivering
// the same messages to a plain subscriber in the same run:
//   - messages per second, from the first publish to the last delivery
//     (for the hub: the last "camera_status" frame, each frame following a
//     stored sample);
//   - publish-to-delivery latency, p50 and p99;
//   - messages lost (for the hub: rows missing from status_logs).
//
// Usage: bench_mqtt <broker port> <hub port> <db path> <nodes> <messages per
//        node> <total rate per second, 0 = as fast as the nodes can>
//
// The hub must already be connected to the broker. Cameras "bench-<n>" are
// registered first by announcement.
//
// Every MQTT client runs in a child process: Paho runs all clients of one
// process on the same two threads, so a subscriber sharing a process with
// fifty publishers falls behind and the broker drops its messages. Timings
// go through shared memory, on the monotonic clock, which all processes
// share.

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mqtt/async_client.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/stream_reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t kNoTime = -1;
constexpr int kPublisherProcesses = 5;

int64_t nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The integer after `key` in text, or -1.
int64_t fieldAfter(std::string_view text, std::string_view key) {
  size_t at = text.find(key);
  if (at == std::string_view::npos) return -1;
  int64_t v = -1;
  const char* start = text.data() + at + key.size();
  std::from_chars(start, text.data() + text.size(), v);
  return v;
}

// One timing slot per message: when it was published, when it arrived. Lives
// in shared memory, written by the child processes.
struct Timings {
  size_t n = 0;
  std::atomic<int64_t>* sent = nullptr;
  std::atomic<int64_t>* received = nullptr;
  std::atomic<size_t>* count = nullptr;

  static Timings Shared(size_t n) {
    size_t bytes = (2 * n + 1) * sizeof(std::atomic<int64_t>);
    void* mem = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
      std::perror("mmap");
      std::exit(1);
    }
    Timings t;
    t.n = n;
    auto* slots = static_cast<std::atomic<int64_t>*>(mem);
    for (size_t i = 0; i < 2 * n; ++i) new (&slots[i]) std::atomic<int64_t>(kNoTime);
    t.sent = slots;
    t.received = slots + n;
    t.count = new (&slots[2 * n]) std::atomic<size_t>(0);
    return t;
  }

  void Arrived(int64_t seq) const {
    if (seq < 0 || static_cast<size_t>(seq) >= n) return;
    int64_t expected = kNoTime;
    if (received[seq].compare_exchange_strong(expected, nanos(Clock::now()))) ++*count;
  }
  bool WaitAll(Clock::duration timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (count->load() < n) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

// Runs fn in a child process and returns its pid.
template <typename Fn>
pid_t child(Fn fn) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 0;
    try {
      fn();
    } catch (const mqtt::exception& e) {
      std::fprintf(stderr, "mqtt: %s\n", e.what());
      rc = 1;
    }
    std::fflush(nullptr);
    ::_exit(rc);
  }
  return pid;
}

bool reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Figures {
  size_t delivered = 0;
  double per_second = 0;
  double p50_ms = 0, p99_ms = 0;
};

Figures summarise(const Timings& t) {
  Figures f;
  int64_t first = INT64_MAX, last = 0;
  std::vector<int64_t> lat;
  for (size_t i = 0; i < t.n; ++i) {
    int64_t s = t.sent[i].load(), r = t.received[i].load();
    if (s != kNoTime) first = std::min(first, s);
    if (r == kNoTime || s == kNoTime) continue;
    last = std::max(last, r);
    lat.push_back(r - s);
  }
  f.delivered = lat.size();
  if (lat.empty()) return f;
  std::sort(lat.begin(), lat.end());
  f.per_second = static_cast<double>(lat.size()) / (static_cast<double>(last - first) / 1e9);
  f.p50_ms = static_cast<double>(lat[lat.size() / 2]) / 1e6;
  f.p99_ms = static_cast<double>(lat[std::min(lat.size() - 1, lat.size() * 99 / 100)]) / 1e6;
  return f;
}

std::unique_ptr<mqtt::async_client> client(int port, const std::string& id) {
  auto c =
      std::make_unique<mqtt::async_client>("tcp://127.0.0.1:" + std::to_string(port), id, nullptr);
  mqtt::connect_options opts;
  opts.set_clean_session(true);
  opts.set_mqtt_version(MQTTVERSION_3_1_1);
  c->connect(opts)->wait();
  return c;
}

// A status report as a node sends it; the sequence number rides in
// video_remaining_sec, which the hub echoes in its event.
std::string statusBody(const std::string& camera, int64_t seq) {
  return fmt::format(
      R"({{"camera_id":"{}","battery_pct":{},"battery_raw":3712,"video_remaining_sec":{},)"
      R"("recording":false,"mode":"video","resolution":"4K","fps":30,"online":true,)"
      R"("rssi":-61,"uptime_sec":{}}})",
      camera, seq % 101, seq, seq);
}

// Publishes every message from `nodes` clients, each on its own thread
// waiting for its broker acknowledgement as a node does, paced to `rate`
// messages per second in all (0: unpaced). The nodes are spread over a few
// processes.
void publishAll(int port, const std::string& root, int nodes, int per_node, double rate,
                const Timings& t) {
  const int procs = std::min(nodes, kPublisherProcesses);
  const auto start = Clock::now() + 500ms;
  std::vector<pid_t> pids;
  for (int p = 0; p < procs; ++p) {
    pids.push_back(child([&, p] {
      std::vector<std::thread> threads;
      for (int n = p; n < nodes; n += procs) {
        threads.emplace_back([&, n] {
          auto c = client(port, fmt::format("bench-{}-{}-{}", root, n, ::getpid()));
          const std::string camera = fmt::format("bench-{}", n);
          const std::string topic = root + camera + "/status";
          std::this_thread::sleep_until(start);
          for (int i = 0; i < per_node; ++i) {
            const int64_t seq = static_cast<int64_t>(i) * nodes + n;
            if (rate > 0) {
              std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<int64_t>(
                                                        1e9 * static_cast<double>(seq) / rate)));
            }
            std::string body = statusBody(camera, seq);
            t.sent[seq] = nanos(Clock::now());
            c->publish(topic, body.data(), body.size(), 1, false)->wait();
          }
          c->disconnect()->wait();
        });
      }
      for (auto& th : threads) th.join();
    }));
  }
  for (pid_t pid : pids) {
    if (!reap(pid)) {
      std::fprintf(stderr, "a publisher failed\n");
      std::exit(1);
    }
  }
}

// Reads the hub's event stream and marks every camera_status frame.
class StatusFrames {
 public:
  StatusFrames(int port, const Timings& t) : stream_(port), t_(t) {
    thread_ = std::thread([this] { run(); });
  }
  ~StatusFrames() {
    stop_ = true;
    thread_.join();
  }
  bool connected() const { return connected_.load(); }

 private:
  void run() {
    while (!stop_) {
      auto ev = stream_.Next(50ms);
      if (!ev) continue;
      if (ev->name == "connected") connected_ = true;
      if (ev->name == "camera_status") t_.Arrived(fieldAfter(ev->data, "\"video_remaining_sec\":"));
    }
  }

  corvane::testing::StreamReader stream_;
  const Timings& t_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::thread thread_;
};

int64_t countOne(const std::string& db_path, const char* sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    n = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

int64_t countRows(const std::string& db_path) {
  return countOne(db_path, "SELECT COUNT(*) FROM status_logs WHERE camera_id LIKE 'bench-%'");
}
int64_t countCameras(const std::string& db_path) {
  return countOne(db_path, "SELECT COUNT(*) FROM cameras WHERE camera_id LIKE 'bench-%'");
}

void row(const char* path, size_t sent, const Figures& f, int64_t lost) {
  std::printf("%-28s %9zu %12.0f %10.2f %10.2f %7lld\n", path, sent, f.per_second, f.p50_ms,
              f.p99_ms, static_cast<long long>(lost));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: %s <broker port> <hub port> <db path> <nodes> <messages per node> "
                 "<rate per second, 0 = unpaced>\n",
                 argv[0]);
    return 2;
  }
  const int broker = std::atoi(argv[1]);
  const int hub = std::atoi(argv[2]);
  const std::string db_path = argv[3];
  const int nodes = std::atoi(argv[4]);
  const int per_node = std::atoi(argv[5]);
  const double rate = std::atof(argv[6]);
  const size_t total = static_cast<size_t>(nodes) * static_cast<size_t>(per_node);

  // Register the cameras, and wait until the hub has them all.
  if (!reap(child([&] {
        auto c = client(broker, fmt::format("bench-setup-{}", ::getpid()));
        for (int n = 0; n < nodes; ++n) {
          std::string body =
              fmt::format(R"({{"mac_address":"bench-mac-{}","friendly_name":"Bench {}"}})", n, n);
          c->publish(fmt::format("corvane/cameras/bench-{}/announce", n), body.data(), body.size(),
                     2, false)
              ->wait();
        }
        c->disconnect()->wait();
      }))) {
    return 1;
  }
  for (int i = 0; i < 1000 && countCameras(db_path) < nodes; ++i) std::this_thread::sleep_for(10ms);

  // mosquitto alone: the same messages to a plain subscriber, on a root the
  // hub does not listen to.
  Timings plain = Timings::Shared(total);
  auto* ready = static_cast<std::atomic<int>*>(::mmap(nullptr, sizeof(std::atomic<int>),
                                                      PROT_READ | PROT_WRITE,
                                                      MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (ready) std::atomic<int>(0);
  pid_t sub = child([&] {
    auto c = client(broker, fmt::format("bench-plain-{}", ::getpid()));
    c->set_message_callback([&plain](mqtt::const_message_ptr m) {
      plain.Arrived(fieldAfter(m->get_payload_str(), "\"video_remaining_sec\":"));
    });
    c->subscribe("bench/cameras/+/status", 1)->wait();
    *ready = 1;
    plain.WaitAll(60s);
    c->disconnect()->wait();
  });
  while (*ready == 0) std::this_thread::sleep_for(1ms);
  publishAll(broker, "bench/cameras/", nodes, per_node, rate, plain);
  reap(sub);

  // The hub: nodes -> mosquitto -> hub -> database -> event stream.
  Timings through = Timings::Shared(total);
  std::optional<StatusFrames> stream;
  try {
    stream.emplace(hub, through);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  for (int i = 0; i < 500 && !stream->connected(); ++i) std::this_thread::sleep_for(10ms);
  if (!stream->connected()) {
    std::fprintf(stderr, "no event stream\n");
    return 1;
  }
  publishAll(broker, "corvane/cameras/", nodes, per_node, rate, through);
  through.WaitAll(120s);

  const int64_t stored = countRows(db_path);
  std::printf("%d nodes x %d status reports, QoS 1, %s\n", nodes, per_node,
              rate > 0 ? fmt::format("paced at {:.0f}/s in all", rate).c_str() : "unpaced");
  std::printf("%-28s %9s %12s %10s %10s %7s\n", "path", "messages", "msgs/s", "p50 ms", "p99 ms",
              "lost");
  Figures pf = summarise(plain);
  row("mosquitto -> subscriber", total, pf, static_cast<int64_t>(total - pf.delivered));
  Figures hf = summarise(through);
  row("hub: stored -> SSE frame", total, hf, static_cast<int64_t>(total) - stored);
  if (hf.delivered != total) {
    std::printf("(event frames received: %zu of %zu)\n", hf.delivered, total);
  }
  return 0;
}
