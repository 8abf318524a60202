#pragma once
// Command-line options of corvane-sim.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sim {

struct Options {
  // Number of simulated nodes, up to 10,000. Default: 3.
  int cameras = 3;
  // New connections per second while the nodes start. Default: 200.
  double connect_rate = 200;
  // Broker address as host:port. Default: 127.0.0.1:1883.
  std::string broker_host = "127.0.0.1";
  int broker_port = 1883;
  // Camera ids are "<prefix>-01", "<prefix>-02", ... Default: "cam".
  std::string prefix = "cam";
  // Seeds every node's story (battery, storage, resolution, signal).
  // Default: 1.
  uint64_t seed = 1;
  // Default: 30s.
  std::chrono::nanoseconds heartbeat = std::chrono::seconds(30);
  // Default: 5s.
  std::chrono::nanoseconds status = std::chrono::seconds(5);
  // The first node stops its heartbeats this long after start. Default: never.
  std::optional<std::chrono::nanoseconds> silent_after;
  // The first `ignore_commands` nodes ignore start and stop commands, as a
  // busy camera does. Default: 0.
  int ignore_commands = 0;
  // The first node stops recording by itself this long after each start.
  // Default: never.
  std::optional<std::chrono::nanoseconds> stop_after;
  // Each node re-sends its first `replay` status reports once it has sent
  // them. Default: 0 (no replay).
  int replay = 0;
  // Load mode: status messages per second across all nodes, for `duration`.
  // Both are set or neither.
  std::optional<double> rate;
  std::optional<std::chrono::nanoseconds> duration;
  // Broker credentials: the password is read from password_file when the
  // options are parsed (one trailing line end dropped). Default: anonymous.
  std::string username;
  std::string password_file;
  std::string password;
  // TLS to the broker: on with --tls or any --tls-* file. ca empty: the
  // system's CAs. cert and key: a client certificate. verify_name: the
  // broker's certificate must name its host (default on).
  bool tls = false;
  std::string tls_ca;
  std::string tls_cert;
  std::string tls_key;
  bool tls_verify_name = true;
  bool help = false;

  bool LoadMode() const { return rate.has_value(); }
  // "tcp://host:port" ("ssl://..." with TLS) for the MQTT client.
  std::string BrokerURI() const;
};

// Parses argv[1..]. The error is a one-line message naming the bad option.
std::expected<Options, std::string> ParseOptions(const std::vector<std::string>& args);

// The --help text.
std::string Usage();

}  // namespace corvane::sim
