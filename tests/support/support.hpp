#pragma once
// Test support: child processes with captured output, the hub executable on
// a port of its own choosing, a raw HTTP/1.1 client (and a reader of the
// hub's /metrics) and a mosquitto broker on a loopback port, with what it
// records of subscriptions. The pieces the benchmarks share (temporary
// folders, polling, the event-stream client, the standard-error capture)
// have headers of their own, included here for the tests.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/eventually.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/stream_reader.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/text.hpp"

namespace corvane::testing {

using namespace std::chrono_literals;

// A loopback TCP port that nothing is bound to right now, picked at random
// below the system's range for ephemeral ports: port-0 listeners (every hub
// in the tests) and the local ends of connections never get one of those.
// Another test may still pick the same port before it is bound, so whoever
// binds it must be ready to fail and try another. Only for programs that
// cannot take port 0 and say which port they got (mosquitto).
int FreePort();
// True when something accepts connections on 127.0.0.1:port now.
bool Accepting(int port);
// True once something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// A child process whose standard output and error go to files.
class Process {
 public:
  Process(std::vector<std::string> argv, std::string cwd);
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  std::string Stdout() const { return ReadFile(out_path_); }
  std::string Stderr() const { return ReadFile(err_path_); }
  // Waits until the captured stream holds `text` (count times); false on timeout.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout = 15s,
                     int count = 1) const;
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout = 15s,
                     int count = 1) const;
  void Signal(int sig) const;
  // The exit status, or nullopt when it is still running after `timeout`.
  // A process ended by a signal reports 128 + the signal.
  std::optional<int> Wait(std::chrono::milliseconds timeout = 15s);

 private:
  pid_t pid_ = -1;
  std::string out_path_;
  std::string err_path_;
  std::optional<int> status_;
};

// The port a hub started with port "0" names in its "Server listening on
// port <port>" line, once it accepts connections there; 0 when that does
// not happen within the timeout.
int WaitListeningPort(const Process& hub, std::chrono::milliseconds timeout = 30s);

// The hub executable in a temporary working folder with its config.yaml.
// It listens on port "0": the system picks a free port, and the hub names it
// in its "Server listening on port <port>" line, which is where port()
// comes from.
class Hub {
 public:
  // `config` is written as config.yaml; {port} stands where the port goes.
  explicit Hub(const std::string& config = "", bool wait_until_serving = true);
  // The port read by the last WaitServing (Start waits when asked to);
  // 0 before.
  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  Process& process() { return *process_; }
  // Starts the executable; with wait_until_serving, returns once it serves
  // and throws std::runtime_error when it does not within 30 s.
  void Start(bool wait_until_serving = true);
  // Waits until the running executable has logged its port and accepts
  // connections there; false when it does not within the timeout.
  bool WaitServing(std::chrono::milliseconds timeout = 30s);

 private:
  TempDir dir_;
  int port_ = 0;
  std::optional<Process> process_;
};

// Whether the hub executable listening on `hub_port` reports its broker link
// (GET /api/v1/hub, no API key) as `connected` within `timeout`.
bool WaitForBrokerLink(int hub_port, bool connected, std::chrono::milliseconds timeout = 20s);

// The first fenced code block (``` ... ```) of the repository's README.md
// after the line that holds `marker`, without its fence lines; "" when
// there is none. README's snippets are run as written.
std::string ReadmeSnippet(const std::string& marker);

std::string HubPath();

struct HttpResponse {
  int status = 0;  // 0 when no answer could be read
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                                   // de-chunked
  std::string Header(const std::string& name) const;  // first value, case-insensitive
  std::vector<std::string> HeaderValues(const std::string& name) const;
};

// Sends one request on a new connection ("Connection: close" is added) and
// reads the whole answer.
HttpResponse Http(int port, const std::string& method, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  const std::string& body = "", bool head_response = false);

// The value of one series of the hub's /metrics page, named as the page
// writes it: `corvane_mqtt_connected` or
// `corvane_mqtt_messages_total{kind="status",outcome="duplicate"}`.
// nullopt when the page cannot be read or has no such series.
std::optional<double> MetricValue(int port, const std::string& series,
                                  const std::string& api_key = "");

// Sends raw bytes and reads until the peer closes or the timeout passes.
std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds timeout = 5s);

// A connected socket for tests that drive the exchange themselves.
class Connection {
 public:
  explicit Connection(int port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool Send(const std::string& bytes);
  // Ends the sending side (a half-close); the answer can still be read.
  void CloseWrite();
  // Reads until `text` appears in everything read so far, or the timeout.
  bool ReadUntil(const std::string& text, std::chrono::milliseconds timeout = 5s);
  // Reads whatever arrives within `timeout`.
  void ReadFor(std::chrono::milliseconds timeout);
  // True when the peer closed the connection within the timeout.
  bool WaitClosed(std::chrono::milliseconds timeout);
  const std::string& received() const { return received_; }
  void Close();

 private:
  int fd_ = -1;
  bool peer_closed_ = false;
  std::string received_;
};

// Runs SQL on a database file (several statements allowed) and returns the
// rows as "a|b|c" lines, NULL as "NULL". Waits for locks; throws on errors.
std::string Sql(const std::string& db_path, const std::string& sql);

// A mosquitto broker on a loopback port. mosquitto 2 takes port 0 for a
// unix socket and cannot say which TCP port it got, so the port is chosen
// up front (FreePort). Should another program take it first, mosquitto
// exits with "Address already in use" and the broker starts again on
// another port. It counts as started once it logs that it runs, which it
// does after binding its listener, so a stranger on the port is never taken
// for it.
class Broker {
 public:
  // Anonymous clients allowed, plain TCP.
  Broker();
  // The listener takes `settings` (mosquitto.conf lines such as
  // "allow_anonymous false", "password_file ...", "certfile ...") instead of
  // "allow_anonymous true". The broker keeps root's rights when run as root,
  // so it can read files in the test's private folders.
  explicit Broker(const std::string& settings);
  ~Broker();
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void Stop();
  // Starts the broker again on its port; throws std::runtime_error when it
  // does not run within 10 s.
  void Start();
  // Stops the broker without ending it (SIGSTOP): connections stay open and
  // what clients send waits unread. Kill ends a frozen broker at once.
  void Freeze();
  void Kill();
  // Waits until some client of the running broker has subscribed to
  // `filter` (exactly that text) `count` times in all.
  bool WaitSubscribed(const std::string& filter, int count = 1,
                      std::chrono::milliseconds timeout = 15s) const;
  // Waits until the hub with MQTT client id `client_id` has subscribed to
  // all four of its topic filters, `count` times each (once per connection).
  bool WaitHubSubscribed(const std::string& client_id = "corvane-hub", int count = 1,
                         std::chrono::milliseconds timeout = 15s) const;
  // Waits until the broker's log holds `text` `count` times.
  bool WaitForLog(const std::string& text, int count = 1,
                  std::chrono::milliseconds timeout = 15s) const;
  std::string Log() const { return process_ ? process_->Stderr() : ""; }
  // Makes the running broker read its configuration and password file again.
  void Reload() const;

 private:
  enum class Launch { kRunning, kPortTaken, kFailed };
  // Writes mosquitto.conf for port_ and starts mosquitto on it.
  Launch launch();

  TempDir dir_;
  std::string settings_;
  int port_ = 0;
  std::optional<Process> process_;
};

}  // namespace corvane::testing
