// Load tool for the event stream: opens many streams on one epoll thread,
// asks bench_events_hub for a burst of broadcasts, and measures delivery.
//
// Usage: bench_events <port> [clients] [events] [rate]
//   rate: broadcasts per second, 0 for as fast as the producer can go.
// Prints one table: delivered frames per second (first broadcast to last
// receipt, over all clients), broadcast-to-receipt latency (p50, p99, max;
// both clocks are the machine's monotonic clock), frames lost, and the
// hub's memory: before any stream, with every stream open, and its peak.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/stream_reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_events: %s\n", what.c_str());
  std::exit(1);
}

// Monotonic nanoseconds on the same clock as the sent_ns stamp in each frame, so a receipt time
// minus that stamp is the latency directly.
int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Blocking connect to 127.0.0.1. Any failure ends the program, so callers never see a bad
// descriptor.
int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    die(std::string("connect: ") + std::strerror(errno));
  }
  return fd;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. A return of 0 also counts as failure, so the loop cannot spin.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) die(std::string("send: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// One plain request on a connection of its own; returns the body.
std::string request(int port, const std::string& method, const std::string& target,
                    const std::string& body = "") {
  // With Connection: close the server ends the connection after the answer, so the read loop runs
  // until recv returns 0. The body is everything after the blank line; Content-Length is not
  // consulted.
  int fd = connectLoopback(port);
  sendAll(fd, method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t head_end = out.find("\r\n\r\n");
  // Any answer whose status does not start with 2, for example "HTTP/1.1 404", ends the program
  // with its status line.
  if (!out.starts_with("HTTP/1.1 2") || head_end == std::string::npos) {
    die(method + " " + target + ": " + out.substr(0, out.find("\r\n")));
  }
  return out.substr(head_end + 4);
}

// Filled in order from the whitespace-separated body of /bench/status: resident KB, peak KB, a
// done flag, and broadcast-loop nanoseconds.
struct HubStatus {
  long rss_kb = 0, hwm_kb = 0;
  bool done = false;
  int64_t broadcast_ns = 0;
};

HubStatus hubStatus(int port) {
  std::istringstream in(request(port, "GET", "/bench/status"));
  HubStatus s;
  // If the body holds fewer numbers, extraction stops and the remaining fields keep their zero
  // defaults.
  int done = 0;
  in >> s.rss_kb >> s.hwm_kb >> done >> s.broadcast_ns;
  s.done = done != 0;
  return s;
}

struct Client {
  int fd = -1;
  corvane::testing::StreamParser stream;  // received, cut into frames
  bool connected = false;
  // Count of frames carrying a sent_ns stamp. It feeds the per-stream minimum, maximum and
  // complete count.
  long events = 0;
};

// Reads what is there on every ready stream and hands each whole frame to
// on_frame(client, frame, receipt time). Returns whether anything arrived
// within the timeout.
template <typename F>
bool poll(int ep, std::vector<Client>& clients, int timeout_ms, F&& on_frame) {
  // One 64 KiB buffer is shared by every call and every client. Each chunk goes to that client's
  // parser before the next recv reuses the buffer.
  static char buf[1 << 16];
  epoll_event ready[256];
  int n = epoll_wait(ep, ready, 256, timeout_ms);
  if (n < 0 && errno != EINTR) die(std::string("epoll_wait: ") + std::strerror(errno));
  for (int i = 0; i < n; ++i) {
    // data.u32 holds the client's index, set when the socket was registered.
    Client& c = clients[ready[i].data.u32];
    // Sockets are non-blocking, so reading stops at EAGAIN once one wake-up has emptied the
    // socket. A return of 0 (the peer closed) or any other error is fatal.
    for (;;) {
      ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (got <= 0) die("a stream ended early");
      // One receipt time per recv chunk, so every frame cut from the same chunk shares it.
      const int64_t at = nowNanos();
      c.stream.Feed(std::string_view(buf, static_cast<size_t>(got)));
      while (auto frame = c.stream.NextFrame()) on_frame(c, std::string_view(*frame), at);
    }
  }
  // True when any socket was ready, even if no whole frame was completed.
  return n > 0;
}

// Takes index floor(p × (n − 1)) of sorted microsecond values. For example, with 1000 values and p
// = 0.99, 0.99 × 999 = 989.01 gives index 989.
double percentile(std::vector<uint32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_events <port> [clients] [events] [rate]");
  const int port = std::atoi(argv[1]);
  const int n_clients = argc > 2 ? std::atoi(argv[2]) : 1000;
  const long n_events = argc > 3 ? std::atol(argv[3]) : 10000;
  const double rate = argc > 4 ? std::atof(argv[4]) : 0;

  // Taken before any stream opens, as the memory baseline.
  const HubStatus before = hubStatus(port);

  int ep = epoll_create1(EPOLL_CLOEXEC);
  std::vector<Client> clients(static_cast<size_t>(n_clients));
  for (int i = 0; i < n_clients; ++i) {
    Client& c = clients[static_cast<size_t>(i)];
    c.fd = connectLoopback(port);
    sendAll(c.fd, corvane::testing::StreamRequest(port));
    // Non-blocking is set only after the stream request is written, so sendAll still blocks. The
    // drain loop in poll depends on this flag to stop at EAGAIN.
    fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    if (epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev) != 0) die("epoll_ctl");
  }

  // Every stream registered: each has its connected frame.
  int connected = 0;
  const auto connect_deadline = Clock::now() + std::chrono::seconds(60);
  while (connected < n_clients) {
    if (Clock::now() > connect_deadline) die("streams did not all open within 60 s");
    poll(ep, clients, 1000, [&](Client& c, std::string_view frame, int64_t) {
      // Each client is counted once, on the first frame containing the connected event line.
      if (!c.connected && frame.find("\nevent: connected\n") != std::string_view::npos) {
        c.connected = true;
        ++connected;
      }
    });
  }
  // Let the hub settle before reading its memory.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const HubStatus open = hubStatus(port);

  std::vector<uint32_t> latency_us;
  // One entry per client per event. With the defaults that is 1000 × 10000 = 10 million uint32
  // values, about 40 MB.
  latency_us.reserve(static_cast<size_t>(n_clients) * static_cast<size_t>(n_events));
  int64_t first_sent = INT64_MAX, last_receipt = 0;
  long delivered = 0;
  auto on_frame = [&](Client& c, std::string_view frame, int64_t at) {
    // Frames without a sent_ns field are ignored. The offset 10 is the length of "\"sent_ns\":".
    size_t k = frame.find("\"sent_ns\":");
    if (k == std::string_view::npos) return;
    int64_t sent = std::strtoll(frame.data() + k + 10, nullptr, 10);
    first_sent = std::min(first_sent, sent);
    last_receipt = std::max(last_receipt, at);
    // A negative difference is clamped to 0. Microseconds in a uint32 cover about 71 minutes.
    latency_us.push_back(static_cast<uint32_t>(std::max<int64_t>(0, at - sent) / 1000));
    ++c.events;
    ++delivered;
  };

  // The body is the event count and the rate. The rate comes from std::to_string on a double, for
  // example "10000 0.000000".
  request(port, "POST", "/bench/burst", std::to_string(n_events) + " " + std::to_string(rate));
  const long want = static_cast<long>(n_clients) * n_events;
  // Done when everything arrived, or the burst is over and the streams have
  // been quiet for 3 s (the rest was dropped).
  HubStatus after;
  // The quiet timer starts here and restarts after every ready poll, or after the hub reports the
  // burst still running.
  auto quiet_since = Clock::now();
  const auto give_up = Clock::now() + std::chrono::minutes(5);
  while (delivered < want) {
    if (Clock::now() > give_up) die("delivery still incomplete after 5 minutes");
    if (poll(ep, clients, 200, on_frame)) {
      quiet_since = Clock::now();
    } else if (Clock::now() - quiet_since > std::chrono::seconds(3)) {
      // After 3 s without data, the hub is asked whether the burst is over. Only then are the
      // missing frames treated as lost.
      after = hubStatus(port);
      if (after.done) break;
      quiet_since = Clock::now();
    }
  }
  // Read again after the loop so that broadcast_ns and the peak cover the whole burst, even when
  // every frame arrived before the hub reported done.
  after = hubStatus(port);
  for (auto& c : clients) ::close(c.fd);

  std::sort(latency_us.begin(), latency_us.end());
  // The throughput window runs from the earliest sent stamp to the latest receipt. It is zero when
  // nothing arrived, which avoids dividing by an unset window.
  const double seconds = delivered > 0 ? static_cast<double>(last_receipt - first_sent) / 1e9 : 0;
  // min_events starts at n_events so that any stream short of events lowers it.
  long min_events = n_events, max_events = 0, complete = 0;
  for (const auto& c : clients) {
    min_events = std::min(min_events, c.events);
    max_events = std::max(max_events, c.events);
    complete += c.events == n_events ? 1 : 0;
  }

  std::printf("%-34s %s\n", "streams", std::to_string(n_clients).c_str());
  std::printf("%-34s %ld%s\n", "events broadcast", n_events,
              rate > 0 ? (" at " + std::to_string(static_cast<long>(rate)) + "/s").c_str()
                       : " (as fast as possible)");
  std::printf("%-34s %.3f s\n", "broadcast loop", static_cast<double>(after.broadcast_ns) / 1e9);
  std::printf("%-34s %ld of %ld (%ld lost)\n", "frames delivered", delivered, want,
              want - delivered);
  std::printf("%-34s %ld of %d (per stream %ld..%ld)\n", "streams that got every event", complete,
              n_clients, min_events, max_events);
  std::printf("%-34s %.0f frames/s over %.3f s\n", "delivery throughput",
              seconds > 0 ? static_cast<double>(delivered) / seconds : 0, seconds);
  std::printf("%-34s p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", "broadcast-to-receipt latency",
              percentile(latency_us, 0.50) / 1000, percentile(latency_us, 0.99) / 1000,
              latency_us.empty() ? 0.0 : latency_us.back() / 1000.0);
  std::printf("%-34s %.1f MiB\n", "hub RSS before any stream", before.rss_kb / 1024.0);
  // The figure in parentheses is the growth from the baseline, owed to the open streams.
  std::printf("%-34s %.1f MiB (+%.1f MiB, target < 64 MiB)\n", "hub RSS with streams open",
              open.rss_kb / 1024.0, (open.rss_kb - before.rss_kb) / 1024.0);
  std::printf("%-34s %.1f MiB\n", "hub peak RSS (incl. burst)", after.hwm_kb / 1024.0);
  return 0;
}
