// corvane-sim-watch: the dashboards' side of a load run. Holds many event
// streams of one hub and asks for the camera list at a steady pace, on one
// thread, and measures how late each camera_status event arrives (its
// last_seen, the time the node stamped on its report, against this
// machine's clock) and how long each list takes.
//
// Usage: corvane-sim-watch HOST:PORT STREAMS LIST_INTERVAL_MS
// On SIGUSR1 it prints one line of figures for the time since the last
// line and starts afresh; on SIGINT or SIGTERM it prints a last line and
// exits. Streams that end are counted and opened again.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {
namespace {

using std::chrono::microseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

// Latencies in tenths of a millisecond, up to a minute; later ones land in
// the last bucket.
class Histogram {
 public:
  void Add(int64_t micros) {
    // The bucket is micros / 100: 2,345 µs lands in bucket 23 (2.3 to 2.4 ms). Negative latencies,
    // from a report stamped ahead of this clock, go to bucket 0, and 60 s or more goes to the last
    // bucket.
    const int64_t b = std::clamp<int64_t>(micros / 100, 0, kBuckets - 1);
    ++buckets_[static_cast<size_t>(b)];
    ++count_;
  }
  uint64_t count() const { return count_; }
  // The q-quantile in milliseconds; nothing when empty.
  std::optional<double> Quantile(double q) const {
    if (count_ == 0) return std::nullopt;
    // The 1-based rank of the wanted sample: with q = 0.5 and 5 samples, rank = 0.5 × 4 + 1 = 3.
    const uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(count_ - 1)) + 1;
    uint64_t seen = 0;
    for (size_t i = 0; i < buckets_.size(); ++i) {
      seen += buckets_[i];
      // Returns the upper edge of the bucket, so a quantile is rounded up to the next tenth of a
      // millisecond: bucket 23 gives 2.4 ms.
      if (seen >= rank) return (static_cast<double>(i) + 1) / 10.0;
    }
    return kBuckets / 10.0;
  }
  void Clear() {
    std::fill(buckets_.begin(), buckets_.end(), 0);
    count_ = 0;
  }

 private:
  // 600,000 buckets of 100 µs each cover 60 s.
  static constexpr int64_t kBuckets = 600'000;
  std::vector<uint64_t> buckets_ = std::vector<uint64_t>(kBuckets);
  uint64_t count_ = 0;
};

// Microseconds since the epoch of an RFC 3339 time such as
// "2026-12-17T10:00:00.5Z" or "...+02:00"; nothing when unreadable.
std::optional<int64_t> parseTime(std::string_view t) {
  // Reads a number of exactly len digits at a fixed position. The separators between fields are
  // not checked.
  auto num = [&](size_t at, size_t len) -> std::optional<int> {
    int v = 0;
    if (at + len > t.size()) return std::nullopt;
    auto [end, ec] = std::from_chars(t.data() + at, t.data() + at + len, v);
    if (ec != std::errc() || end != t.data() + at + len) return std::nullopt;
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
       s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *y - 1900;
  tm.tm_mon = *mo - 1;
  tm.tm_mday = *d;
  tm.tm_hour = *h;
  tm.tm_min = *mi;
  tm.tm_sec = *s;
  // timegm reads the fields as UTC; the zone offset is applied afterwards.
  int64_t us = static_cast<int64_t>(timegm(&tm)) * 1'000'000;
  size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    // Fraction digits are scaled from tenths down: ".5" adds 500,000 µs and ".123" adds 123,000.
    // From the seventh digit on, scale has reached 0, so those digits add nothing.
    int64_t scale = 100'000;
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      us += (t[i] - '0') * scale;
      scale /= 10;
    }
  }
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    auto oh = num(i + 1, 2), om = num(i + 4, 2);
    if (!oh || !om) return std::nullopt;
    const int64_t offset = (*oh * 3600 + *om * 60) * int64_t{1'000'000};
    // A "+02:00" offset means local time is ahead of UTC, so 7,200 s are subtracted. 'Z', or
    // anything else, leaves the value as UTC.
    us += t[i] == '+' ? -offset : offset;
  }
  return us;
}

int64_t nowMicros() {
  // Wall-clock time, because last_seen is a wall-clock stamp made by another machine.
  return std::chrono::duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

struct Conn {
  int fd = -1;
  bool is_list = false;
  bool header_done = false;
  bool ok = false;  // status 200
  std::string buf;
  steady_clock::time_point sent;
};

class Watch {
 public:
  // The list request asks the server to close the connection, so the end of the connection marks
  // the end of the answer. The stream request leaves the connection open.
  Watch(sockaddr_in addr, const std::string& host, int streams, int list_interval_ms)
      : addr_(addr),
        streams_(streams),
        list_interval_ms_(list_interval_ms),
        list_request_("GET /api/v1/cameras HTTP/1.1\r\nHost: " + host +
                      "\r\nConnection: close\r\n\r\n"),
        stream_request_("GET /api/v1/events/stream HTTP/1.1\r\nHost: " + host + "\r\n\r\n") {}

  int Run() {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocking these signals stops them from acting in their default way, so they are read from
    // sig_fd_ instead. The signal fd and the timer fd are registered with a null pointer, which
    // marks them apart from connections.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    sig_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    add(sig_fd_, nullptr);
    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    const long ms = list_interval_ms_;
    // Both the first expiry and the period are the interval: 1500 ms gives {1 s, 500,000,000 ns}.
    itimerspec period{{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
    timerfd_settime(timer_fd_, 0, &period, nullptr);
    add(timer_fd_, nullptr);
    // One slot beyond the streams holds the list connection.
    conns_.resize(static_cast<size_t>(streams_) + 1);
    for (int i = 0; i < streams_; ++i) open(conns_[static_cast<size_t>(i)], false);

    std::array<epoll_event, 256> evs;
    std::vector<char> chunk(1 << 16);
    for (;;) {
      const int n = epoll_wait(ep_, evs.data(), static_cast<int>(evs.size()), -1);
      // An EINTR leaves n negative, so the event loop below does nothing and the wait starts
      // again.
      if (n < 0 && errno != EINTR) return 1;
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<Conn*>(evs[static_cast<size_t>(i)].data.ptr);
        if (c == nullptr) {
          // A null pointer means the signal fd or the timer fd. otherEvent tries both non-blocking
          // fds, since either may be the one that is ready.
          if (const int r = otherEvent(evs[static_cast<size_t>(i)]); r >= 0) return r;
          continue;
        }
        read(*c, chunk);
      }
    }
  }

 private:
  // A signal or the list timer; an exit status to stop with, else -1.
  int otherEvent(const epoll_event&) {
    signalfd_siginfo si;
    while (::read(sig_fd_, &si, sizeof si) == sizeof si) {
      print();
      // SIGUSR1 prints a line and goes on; SIGINT or SIGTERM prints the last line and ends Run
      // with status 0.
      if (si.ssi_signo != SIGUSR1) return 0;
    }
    uint64_t ticks;
    // ticks counts the expirations since the last read, so several missed ticks are handled as
    // one.
    if (::read(timer_fd_, &ticks, sizeof ticks) == sizeof ticks) {
      Conn& l = conns_.back();
      if (l.fd >= 0) {
        ++list_overdue_;  // the last list has not come back yet
      } else {
        open(l, true);
      }
    }
    return -1;
  }

  void add(int fd, Conn* c) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = c;
    epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }

  void open(Conn& c, bool is_list) {
    // Resets the slot: flags, buffer and fd start afresh. A failed connect or write counts an
    // error and leaves fd at -1.
    c = Conn{};
    c.is_list = is_list;
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(c.fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0) {
      ::close(c.fd);
      c.fd = -1;
      ++(is_list ? list_errors_ : stream_errors_);
      return;
    }
    const std::string& req = is_list ? list_request_ : stream_request_;
    // Taken before the write, so a list's time includes sending the request.
    c.sent = steady_clock::now();
    if (::write(c.fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
      ::close(c.fd);
      c.fd = -1;
      ++(is_list ? list_errors_ : stream_errors_);
      return;
    }
    // The socket becomes non-blocking only after the blocking connect and write, so that read can
    // drain it until EAGAIN.
    fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    add(c.fd, &c);
  }

  void read(Conn& c, std::vector<char>& chunk) {
    for (;;) {
      const ssize_t r = ::read(c.fd, chunk.data(), chunk.size());
      if (r > 0) {
        if (c.is_list) {
          // A list's body is thrown away. Only enough bytes to see the status line are kept, and
          // once 12 bytes have arrived, header_done stops any further copying.
          if (!c.header_done) {
            c.buf.append(chunk.data(), static_cast<size_t>(r));
            c.ok = c.buf.starts_with("HTTP/1.1 200");
            c.header_done = c.buf.size() >= 12;
          }
          continue;
        }
        c.buf.append(chunk.data(), static_cast<size_t>(r));
        frames(c);
        continue;
      }
      // Any other read result (0 for end of data, or an error) closes the connection below.
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
      // The end of the answer (a list) or of a stream.
      ::close(c.fd);
      c.fd = -1;
      if (c.is_list) {
        if (c.ok) {
          // A list's time runs from just before its request was written to the end of its
          // connection.
          list_.Add(std::chrono::duration_cast<microseconds>(steady_clock::now() - c.sent).count());
        } else {
          ++list_errors_;
        }
      } else {
        ++stream_errors_;
        // The stream is opened again in the same slot, so the pointer epoll holds for it stays
        // right.
        open(c, false);
      }
      return;
    }
  }

  // Takes the complete frames off the stream's buffer.
  void frames(Conn& c) {
    // The HTTP header ends at the first blank line ("\r\n\r\n"). Each frame after it ends with
    // "\n\n".
    size_t at = 0;
    if (!c.header_done) {
      const size_t end = c.buf.find("\r\n\r\n");
      if (end == std::string::npos) return;
      c.header_done = true;
      at = end + 4;
    }
    // A single reading of the clock serves every frame taken in this call.
    const int64_t now = nowMicros();
    for (;;) {
      const size_t end = c.buf.find("\n\n", at);
      if (end == std::string::npos) break;
      const std::string_view frame(c.buf.data() + at, end - at);
      at = end + 2;
      // Only camera_status frames count. last_seen is found by a plain text search, without
      // parsing the JSON.
      if (frame.find("event: camera_status\n") == std::string_view::npos) continue;
      constexpr std::string_view kKey = "\"last_seen\":\"";
      const size_t k = frame.find(kKey);
      if (k == std::string_view::npos) continue;
      const size_t v = k + kKey.size();
      const size_t q = frame.find('"', v);
      if (q == std::string_view::npos) continue;
      if (auto t = parseTime(frame.substr(v, q - v))) {
        // Latency in microseconds: this machine's clock minus the node's stamp, so a node clock
        // ahead of this one gives a negative value.
        events_.Add(now - *t);
      } else {
        ++unreadable_;
      }
    }
    // Drops the frames already handled and keeps any partial frame for the next read.
    c.buf.erase(0, at);
  }

  void print() {
    // An empty histogram prints "-".
    auto ms = [](std::optional<double> v) { return v ? fmt::format("{:.1f}", *v) : "-"; };
    fmt::print(
        "events {} event_p50_ms {} event_p99_ms {} lists {} list_p50_ms {} list_p99_ms {} "
        "list_errors {} list_overdue {} stream_reopened {} unreadable {}\n",
        events_.count(), ms(events_.Quantile(0.5)), ms(events_.Quantile(0.99)), list_.count(),
        ms(list_.Quantile(0.5)), ms(list_.Quantile(0.99)), list_errors_, list_overdue_,
        stream_errors_, unreadable_);
    std::fflush(stdout);
    // Every figure is reset after printing, so each line covers only the time since the previous
    // one.
    events_.Clear();
    list_.Clear();
    list_errors_ = list_overdue_ = stream_errors_ = unreadable_ = 0;
  }

  const sockaddr_in addr_;
  const int streams_;
  const int list_interval_ms_;
  const std::string list_request_;
  const std::string stream_request_;
  int ep_ = -1;
  int sig_fd_ = -1;
  int timer_fd_ = -1;
  // The streams, then the list request; the addresses stay put.
  std::vector<Conn> conns_;
  Histogram events_;
  Histogram list_;
  uint64_t list_errors_ = 0;
  uint64_t list_overdue_ = 0;
  uint64_t stream_errors_ = 0;
  uint64_t unreadable_ = 0;
};

int run(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("Usage: corvane-sim-watch HOST:PORT STREAMS LIST_INTERVAL_MS\n", stderr);
    return 2;
  }
  const std::string_view target = argv[1];
  const size_t colon = target.rfind(':');
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  int port = 0, streams = 0, interval = 0;
  const std::string host(target.substr(0, colon == std::string_view::npos ? 0 : colon));
  // The host must be an IPv4 literal, with the port taken from after the last colon. A stream
  // count of 0 leaves only the list requests.
  if (colon == std::string_view::npos || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      std::from_chars(argv[1] + colon + 1, argv[1] + target.size(), port).ec != std::errc() ||
      std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), streams).ec != std::errc() ||
      std::from_chars(argv[3], argv[3] + std::strlen(argv[3]), interval).ec != std::errc() ||
      port <= 0 || port > 65535 || streams < 0 || interval <= 0) {
    std::fputs("corvane-sim-watch: want an IPv4 HOST:PORT, a stream count and milliseconds\n",
               stderr);
    return 2;
  }
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The whole HOST:PORT text is used as the Host header.
  return Watch(addr, std::string(target), streams, interval).Run();
}

}  // namespace
}  // namespace corvane::sim

int main(int argc, char** argv) { return corvane::sim::run(argc, argv); }
