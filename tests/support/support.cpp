/*
 * Provides process, network, database and README helpers shared by the tests. Process forks a
 * child into its own process group and sends its stdout and stderr to per-child log files in its
 * working directory, which the WaitFor methods poll. Hub and Broker each run one server as a
 * Process in a TempDir and read their logs for readiness. Http, RawExchange and Connection talk to
 * loopback ports over plain sockets, all reading through readSome. FreePort picks ports below the
 * ephemeral range.
 */
#include "tests/support/support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Returns -1 after closing the socket when connect fails.
int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket bound to 127.0.0.1:port, or -1.
int bindLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first port of the system's range for ephemeral ports, which port-0
// listeners and the local ends of outgoing connections are given.
int ephemeralPortsFrom() {
  std::istringstream range(ReadFile("/proc/sys/net/ipv4/ip_local_port_range"));
  int first = 0;
  // When no number can be read from the text, 32768 is used.
  return range >> first ? first : 32768;
}

// FreePort draws from here up to just below the ephemeral range, away from ports the system gives
// to outgoing connections.
constexpr int kLowestPort = 10000;

bool sendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    // A zero or negative send, such as one to a closed peer, stops the loop with false.
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads into `out` until the peer closes, the predicate holds, or timeout.
// Returns true when the peer closed.
template <typename Done>
bool readSome(int fd, std::string& out, std::chrono::milliseconds timeout, Done done) {
  const auto deadline = Clock::now() + timeout;
  char buf[65536];
  // The predicate is checked before each read, so one that is already true returns false without
  // reading.
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A poll timeout or interruption loops to recompute the time left.
    if (r <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // End of stream and recv errors both count as the peer closing.
    if (n <= 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
  return false;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

HttpResponse parseResponse(const std::string& raw, bool head_response) {
  HttpResponse res;
  size_t end = raw.find("\r\n\r\n");
  // Without a complete head, the response keeps status 0, no headers and an empty body.
  if (end == std::string::npos) return res;
  std::istringstream head(raw.substr(0, end));
  std::getline(head, res.status_line);
  if (!res.status_line.empty() && res.status_line.back() == '\r') res.status_line.pop_back();
  // The code is read from offset 9, as in "HTTP/1.1 404 Not Found"; shorter lines leave status 0.
  if (res.status_line.size() >= 12) res.status = std::atoi(res.status_line.c_str() + 9);
  std::string line;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Only leading spaces are stripped from the value.
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    res.headers.emplace_back(line.substr(0, colon), value);
  }
  std::string body = raw.substr(end + 4);
  // A HEAD response keeps an empty body whatever its Content-Length says.
  if (head_response) return res;
  if (lower(res.Header("Transfer-Encoding")) == "chunked") {
    size_t pos = 0;
    while (pos < body.size()) {
      size_t eol = body.find("\r\n", pos);
      if (eol == std::string::npos) break;
      // Chunks are read up to the zero-size one; "3\r\nabc\r\n0\r\n\r\n" gives body "abc", and a
      // truncated chunk is taken as far as it goes because substr clamps.
      size_t len = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
      if (len == 0) break;
      res.body += body.substr(eol + 2, len);
      pos = eol + 2 + len + 2;
    }
  } else {
    // Other bodies are taken as read until close, which works because Http asks for Connection:
    // close.
    res.body = body;
  }
  return res;
}

}  // namespace

int FreePort() {
  // The generator is seeded once per process, so separate test processes draw different sequences.
  static std::mt19937 rng{std::random_device{}()};
  const int below = ephemeralPortsFrom();
  // Random picks are used only when over 1000 ports lie below the ephemeral range; with the range
  // starting at 32768, ports are drawn from 10000 to 32767.
  if (below > kLowestPort + 1000) {
    std::uniform_int_distribution<int> pick(kLowestPort, below - 1);
    for (int i = 0; i < 100; ++i) {
      const int port = pick(rng);
      // A successful bind only shows the port was free at that moment; it is released before
      // returning.
      if (const int fd = bindLoopback(port); fd >= 0) {
        ::close(fd);
        return port;
      }
    }
  }
  // One the system hands out.
  const int fd = bindLoopback(0);
  // Port 0 lets the kernel choose, and getsockname reads back the port it chose.
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool Accepting(int port) {
  const int fd = connectLoopback(port);
  // This is a single connect attempt, and the socket is closed right away.
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  return Eventually([port] { return Accepting(port); }, timeout);
}

Process::Process(std::vector<std::string> argv, std::string cwd) {
  // The pid plus a counter name the log files, so children sharing a cwd, even from several test
  // processes, get separate logs.
  static int serial = 0;
  std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
  out_path_ = cwd + "/stdout-" + tag + ".log";
  err_path_ = cwd + "/stderr-" + tag + ".log";
  pid_ = ::fork();
  // The child gets its own process group, its cwd, /dev/null as stdin and the two log files; exit
  // code 127 marks a failed chdir or exec, and Wait reports it like any exit.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());  // a bare name is looked up on PATH
    _exit(127);
  }
}

Process::~Process() {
  // Only a child not yet reaped by Wait is killed and reaped here.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

bool Process::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout,
                            int count) const {
  return Eventually([&] { return Count(Stderr(), text) >= count; }, timeout);
}

bool Process::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout,
                            int count) const {
  return Eventually([&] { return Count(Stdout(), text) >= count; }, timeout);
}

void Process::Signal(int sig) const {
  // Once Wait has reaped the child, signals stop, so a reused pid is not hit.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  // The status is cached, because a reaped child cannot be waited for again.
  if (status_) return status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Death by a signal is reported as 128 plus the signal number, so SIGKILL gives 137 and
      // SIGTERM 143.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::string HubPath() { return CORVANE_HUB_PATH; }

Hub::Hub(const std::string& config, bool wait_until_serving) {
  std::string text = config.empty() ? "port: {port}\n" : config;
  // Every {port} becomes 0, and WaitServing learns the port actually used from the hub's log.
  for (size_t pos; (pos = text.find("{port}")) != std::string::npos;) text.replace(pos, 6, "0");
  WriteFile(dir_.File("config.yaml"), text);
  Start(wait_until_serving);
}

void Hub::Start(bool wait_until_serving) {
  // Resetting first kills and reaps any running hub, so a restart reuses the same directory and
  // config.
  process_.reset();
  port_ = 0;
  process_.emplace(std::vector<std::string>{HubPath()}, dir_.path());
  // Without waiting, port_ stays 0 until WaitServing is called.
  if (wait_until_serving && !WaitServing(30s)) {
    throw std::runtime_error("hub did not start serving; stderr:\n" + process_->Stderr());
  }
}

bool Hub::WaitServing(std::chrono::milliseconds timeout) {
  port_ = WaitListeningPort(*process_, timeout);
  return port_ > 0;
}

int WaitListeningPort(const Process& hub, std::chrono::milliseconds timeout) {
  // Requiring the newline keeps a half-written line from being parsed.
  static const std::regex kListening(R"(Server listening on port (\d+)\n)");
  const auto deadline = Clock::now() + timeout;
  int port = 0;
  const bool logged = Eventually(
      [&] {
        std::smatch m;
        const std::string err = hub.Stderr();
        if (!std::regex_search(err, m, kListening)) return false;
        port = std::stoi(m[1]);
        return true;
      },
      timeout);
  // A port of the config file's own is logged just before it is bound.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The port check gets at least 1000 ms even when the log took the whole timeout; 0 means no port
  // was logged or it never accepted.
  return logged && port > 0 && WaitForPort(port, std::max(left, 1000ms)) ? port : 0;
}

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    // Names compare case-insensitively, and the first match wins.
    if (lower(n) == lower(name)) return v;
  }
  return "";
}

std::vector<std::string> HttpResponse::HeaderValues(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (lower(n) == lower(name)) out.push_back(v);
  }
  return out;
}

HttpResponse Http(int port, const std::string& method, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body, bool head_response) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\n";
  bool has_length = false;
  for (const auto& [n, v] : headers) {
    req += n + ": " + v + "\r\n";
    // A caller's own Content-Length, in any letter case, suppresses the automatic one.
    has_length = has_length || lower(n) == "content-length";
  }
  if (!body.empty() && !has_length)
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  // HEAD always parses without a body, and head_response does the same for other methods.
  return parseResponse(RawExchange(port, req, 15s), head_response || method == "HEAD");
}

std::optional<double> MetricValue(int port, const std::string& series, const std::string& api_key) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!api_key.empty()) headers.emplace_back("X-API-Key", api_key);
  const HttpResponse page = Http(port, "GET", "/metrics", headers);
  if (page.status != 200) return std::nullopt;
  std::istringstream lines(page.body);
  for (std::string line; std::getline(lines, line);) {
    // The series must be followed by a space, so "x_total" matches neither "x_total_bytes 5" nor
    // "x_total{a=\"b\"} 5".
    if (line.size() > series.size() && line.starts_with(series) && line[series.size()] == ' ') {
      // strtod reads only the leading number, so a trailing timestamp is ignored and an unreadable
      // value gives 0.
      return std::strtod(line.c_str() + series.size() + 1, nullptr);
    }
  }
  return std::nullopt;
}

std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  int fd = connectLoopback(port);
  // An unreachable port gives "", which parseResponse turns into status 0.
  if (fd < 0) return "";
  sendAll(fd, bytes);
  std::string out;
  // Reads until the peer closes or the timeout passes and returns whatever arrived.
  readSome(fd, out, timeout, [] { return false; });
  ::close(fd);
  return out;
}

// A failed connect leaves fd_ at -1, and each method then does nothing or returns false.
Connection::Connection(int port) : fd_(connectLoopback(port)) {}

Connection::~Connection() { Close(); }

void Connection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Connection::Send(const std::string& bytes) { return fd_ >= 0 && sendAll(fd_, bytes); }

void Connection::CloseWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool Connection::ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  // After the peer closed, only the text already received is searched.
  if (!peer_closed_) {
    peer_closed_ = readSome(fd_, received_, timeout,
                            [&] { return received_.find(text) != std::string::npos; });
  }
  // received_ accumulates for the connection's whole life, so text from an earlier call also
  // matches.
  return received_.find(text) != std::string::npos;
}

void Connection::ReadFor(std::chrono::milliseconds timeout) {
  if (fd_ >= 0 && !peer_closed_)
    peer_closed_ = readSome(fd_, received_, timeout, [] { return false; });
}

bool Connection::WaitClosed(std::chrono::milliseconds timeout) {
  if (fd_ >= 0 && !peer_closed_) {
    peer_closed_ = readSome(fd_, received_, timeout, [] { return false; });
  }
  return peer_closed_;
}

std::string Sql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("open " + db_path + ": " + msg);
  }
  // A locked database is retried for up to 5 s instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  std::string out;
  char* err = nullptr;
  // Each row becomes its values joined by "|" plus a newline, with SQL NULL written as NULL; rows
  // (1,'a') and (2,NULL) give "1|a\n2|NULL\n".
  auto collect = [](void* arg, int n, char** values, char**) {
    std::string& o = *static_cast<std::string*>(arg);
    for (int i = 0; i < n; ++i) {
      if (i) o += "|";
      o += values[i] ? values[i] : "NULL";
    }
    o += "\n";
    return 0;
  };
  int rc = sqlite3_exec(db, sql.c_str(), collect, &out, &err);
  // The message is copied before sqlite3_free releases it.
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sql: " + msg + " in: " + sql);
  return out;
}

Broker::Broker() : Broker("allow_anonymous true\n") {}

Broker::Broker(const std::string& settings) : settings_(settings) {
  constexpr int kAttempts = 5;
  // A port can be taken between FreePort's check and mosquitto's bind, so only that case moves to
  // a new port, up to 5 times; other failures throw at once.
  for (int attempt = 1;; ++attempt) {
    port_ = FreePort();
    const Launch launched = launch();
    if (launched == Launch::kRunning) return;
    if (launched == Launch::kFailed || attempt == kAttempts) {
      throw std::runtime_error("mosquitto did not start:\n" + Log());
    }
  }
}

Broker::Launch Broker::launch() {
  // mosquitto's default log, plus a line for each subscription.
  WriteFile(dir_.File("mosquitto.conf"),
            "user root\nlistener " + std::to_string(port_) + " 127.0.0.1\n" + settings_ +
                "\nlog_type error\nlog_type warning\n"
                "log_type notice\nlog_type information\nlog_type subscribe\n");
  process_.emplace(
      std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir_.File("mosquitto.conf")},
      dir_.path());
  // "mosquitto version 2.0.11 running" comes once every listener is bound;
  // a port already taken ends the process instead.
  bool exited = false;
  const bool settled = Eventually(
      [&] {
        if (process_->Stderr().find(" running\n") != std::string::npos) return true;
        // Wait(0ms) checks for an exit once without sleeping, and reaps the child if it has died.
        exited = process_->Wait(0ms).has_value();
        return exited;
      },
      10s);
  // exited can also be true when settled is, if the process ended before logging "running".
  if (settled && !exited) return Launch::kRunning;
  // A broker still silent after 10 s is killed and reaped before its log is checked.
  if (!exited) {
    process_->Signal(SIGKILL);
    process_->Wait(5s);
  }
  // Only a bind conflict counts as kPortTaken, the one case the constructor retries.
  return Log().find("Address already in use") != std::string::npos ? Launch::kPortTaken
                                                                   : Launch::kFailed;
}

bool Broker::WaitForLog(const std::string& text, int count,
                        std::chrono::milliseconds timeout) const {
  return process_ && process_->WaitForStderr(text, timeout, count);
}

void Broker::Reload() const {
  if (process_) process_->Signal(SIGHUP);
}

// The leading space and trailing newline match the filter whole, so "a/b" counts neither "x/a/b"
// nor "a/b/c" lines.
bool Broker::WaitSubscribed(const std::string& filter, int count,
                            std::chrono::milliseconds timeout) const {
  // "<time>: <client id> <qos> <filter>"
  return process_ && process_->WaitForStderr(" " + filter + "\n", timeout, count);
}

bool Broker::WaitHubSubscribed(const std::string& client_id, int count,
                               std::chrono::milliseconds timeout) const {
  static const std::string kFilters[] = {"corvane/cameras/+/status", "corvane/cameras/+/heartbeat",
                                         "corvane/cameras/+/announce", "corvane/cameras/+/command"};
  return process_ && Eventually(
                         [&] {
                           // "<time>: <client id> <qos> <filter>", one line per filter.
                           std::map<std::string, int> seen;
                           std::istringstream log(process_->Stderr());
                           for (std::string line; std::getline(log, line);) {
                             std::istringstream fields(line);
                             std::string time, id, qos, filter, more;
                             // A line counts only with exactly four fields, the given client id
                             // and a one-character QoS.
                             if (fields >> time >> id >> qos >> filter && !(fields >> more) &&
                                 id == client_id && qos.size() == 1) {
                               ++seen[filter];
                             }
                           }
                           // Every one of the four filters must reach count; count 2 waits until
                           // each has been subscribed twice.
                           return std::ranges::all_of(
                               kFilters, [&](const std::string& f) { return seen[f] >= count; });
                         },
                         timeout);
}

Broker::~Broker() { Stop(); }

void Broker::Start() {
  // Unlike the constructor, this keeps port_ and does not retry, so a taken port throws too.
  if (launch() != Launch::kRunning) throw std::runtime_error("mosquitto did not start:\n" + Log());
}

// A frozen broker keeps its sockets open but answers nothing; Kill, or the Process destructor
// after Stop, ends it with SIGKILL, which acts on a stopped process.
void Broker::Freeze() {
  if (process_) process_->Signal(SIGSTOP);
}

void Broker::Kill() {
  if (!process_) return;
  process_->Signal(SIGKILL);
  // Waiting reaps the child before reset, so the destructor has nothing left to kill.
  process_->Wait(5s);
  process_.reset();
}

void Broker::Stop() {
  if (!process_) return;
  // SIGTERM gives mosquitto 5 s to exit; if it is still running, reset's destructor kills it.
  process_->Signal(SIGTERM);
  process_->Wait(5s);
  process_.reset();
}

std::string ReadmeSnippet(const std::string& marker) {
  // Returns the first fenced block after the first line containing marker, without its fence
  // lines; "" when the marker or either fence is missing.
  std::istringstream in(ReadFile(CORVANE_README_PATH));
  std::string line, out;
  bool found = false, inside = false;
  while (std::getline(in, line)) {
    if (!found) {
      found = line.find(marker) != std::string::npos;
    } else if (!inside) {
      inside = line.starts_with("```");
    } else if (line.starts_with("```")) {
      return out;
    } else {
      out += line + "\n";
    }
  }
  return "";
}

bool WaitForBrokerLink(int hub_port, bool connected, std::chrono::milliseconds timeout) {
  // Matches the compact JSON "mqtt":{"connected":true, so connected must be the mqtt object's
  // first key, written without spaces.
  const std::string want = std::string("\"mqtt\":{\"connected\":") + (connected ? "true" : "false");
  return Eventually(
      [&] { return Http(hub_port, "GET", "/api/v1/hub").body.find(want) != std::string::npos; },
      timeout);
}

}  // namespace corvane::testing
