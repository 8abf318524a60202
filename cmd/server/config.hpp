#pragma once
// The hub's settings, read once at start from "config.yaml".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/error.hpp"
#include "internal/notify/webhook_target.hpp"

namespace corvane::server {

struct MQTTTLSConfig {
  bool enabled = false;            // Default: off (plain TCP)
  std::string ca_file;             // CAs for the broker's certificate; empty: the system's
  std::string cert_file;           // client certificate (PEM); empty: none
  std::string key_file;            // its private key (PEM); needs cert_file
  bool verify_server_name = true;  // the certificate must name the broker's host
};

struct MQTTConfig {
  std::string broker;     // host:port without scheme. Default: "localhost:1883"
  std::string client_id;  // Default: "corvane-hub"
  std::string username;   // Default: none (anonymous)
  // The password as written, or (after loadConfig) the content of
  // password_file without its trailing newline. Needs a username.
  std::string password;
  std::string password_file;  // read once by loadConfig; excludes password
  MQTTTLSConfig tls;
  // Default false: a clean session at each connection. True: the broker
  // keeps the hub's reports while it is away (see mqtt::BrokerOptions).
  bool persistent_session = false;
  // Default false: reports of a camera id the registry does not hold are
  // dropped (and logged). True: the first status report or heartbeat of
  // such an id registers it (name = id, no MAC address).
  bool register_unknown_cameras = false;
  // How long one connection attempt may take (TCP, TLS and the broker's
  // answer). Default: 30s; at least 1s.
  std::chrono::nanoseconds connect_timeout{};
};

// The "export" section.
struct ExportConfig {
  // History downloads (history.csv) served at once; one more is answered
  // 503 with Retry-After. Default (unset or 0): 4.
  int64_t max_concurrent = 0;
};

struct PlatformConfig {
  std::string type;         // decoded, has no effect
  int64_t max_cameras = 0;  // decoded and validated, has no effect
};

// How the hub follows its recording commands.
struct CommandsConfig {
  // How long a command the broker confirmed waits for a status report that
  // shows it done before it counts as unconfirmed; more than zero.
  // Default: 15s (three of a node's usual report periods).
  std::optional<std::chrono::nanoseconds> confirm_within;
};

// When a camera counts as fit to record a take (GET /api/v1/readiness).
struct ReadinessConfig {
  std::optional<int64_t> min_battery_pct;  // 0..100; 0: no check. Default: 20
  std::optional<int64_t> min_video_sec;    // 0 or more; 0: no check. Default: 600
  // The newest status report may be at most this old; more than zero.
  // Default: 30s.
  std::optional<std::chrono::nanoseconds> max_report_age;
};

// When the hub raises alerts, and where it sends them ("alerts").
struct AlertsConfig {
  // Battery warning at or below this (critical at 5, cleared 5 points
  // above); 0..100. Default: 15.
  std::optional<int64_t> battery_pct;
  // Video remaining warning at or below this many seconds (critical at 60,
  // cleared 120 s above); 0 or more. Default: 300.
  std::optional<int64_t> video_sec;
  // The broker link down this long raises broker_down; more than zero.
  // Default: 30s.
  std::optional<std::chrono::nanoseconds> broker_down_after;
  // Free space on the database's volume below this many MB raises disk_low;
  // 0: no check. Default: 200.
  std::optional<int64_t> min_free_mb;
  // Publish each change on corvane/hub/alerts and keep the retained
  // corvane/hub/alerts/active summary. Default: false.
  bool mqtt = false;
  // POST each change to these receivers. Default: none.
  std::vector<notify::WebhookTarget> webhooks;
};

struct Config {
  std::string db_path;                       // Default: "corvane.db"
  std::string api_key;                       // Default: none; empty leaves the API open
  std::string port;                          // Default: "8080"; listen address ":<port>"
  std::chrono::nanoseconds read_timeout{};   // whole-request read limit; 0: none
  std::chrono::nanoseconds write_timeout{};  // decoded and validated, has no effect
  std::chrono::nanoseconds idle_timeout{};   // keep-alive idle limit; 0: the read limit applies
  // Proxies whose X-Forwarded-For, X-Real-IP and True-Client-IP are believed,
  // as addresses or CIDR networks. Default (absent): the loopback peers.
  std::optional<std::vector<std::string>> trusted_proxies;
  // Host names the hub is reached by (a DNS name, a proxy's name) beyond IP
  // addresses, "localhost" and the machine's own name (also with ".local");
  // a request naming any other host is answered 421. Default: none.
  std::optional<std::vector<std::string>> allowed_hosts;
  // Age after which samples and closed periods go; 0 (also written as a
  // bare 0): kept. Otherwise at least an hour.
  std::chrono::nanoseconds retention{};
  MQTTConfig mqtt;
  PlatformConfig platform;
  ExportConfig exports;  // "export"

  // What the hub should say at start about settings it takes but doubts,
  // one line each, without "WARNING: ": unknown keys (with the nearest
  // known one), TLS files given without TLS enabled, secrets readable by
  // every user.
  std::vector<std::string> warnings;

  // Unset values are filled with their defaults by loadConfig.
  CommandsConfig commands;
  ReadinessConfig readiness;
  AlertsConfig alerts;
};

// The largest password file the hub reads.
inline constexpr size_t kMaxPasswordFileBytes = 4096;

// Reads and decodes the file at `path`, fills the defaults, checks the
// files it names and reads the MQTT password file. Errors read "read config
// file: ...", "parse config: ...", "read mqtt password file: ..." or
// "mqtt.tls.<key>: ..." (a TLS file that cannot be read); no partial record
// is returned. Warnings start with `path`.
[[nodiscard]] Result<Config> loadConfig(const std::string& path);

// Decodes YAML text into a zeroed record (without defaults, files
// unchecked). The error text is the YAML reader's message; each unknown key
// is a warning ("unknown setting "mqtt.password_flie" ignored (did you
// mean "mqtt.password_file"?)").
[[nodiscard]] Result<Config> DecodeConfig(std::string_view text);

// The key among `known` nearest to `key` by edit distance (a swap of two
// neighbours counting as one edit), when near enough to be a slip of the
// keyboard; empty otherwise.
std::string NearestKey(std::string_view key, const std::vector<std::string>& known);

}  // namespace corvane::server
