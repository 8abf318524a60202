#pragma once
// The hub's settings, read once at start from "config.yaml".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/error.hpp"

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
  // Age after which samples and closed periods go; 0: kept.
  std::chrono::nanoseconds retention{};
  MQTTConfig mqtt;
  PlatformConfig platform;
  ExportConfig exports;  // "export"
};

// Reads and decodes the file at `path`, fills the defaults and reads the
// MQTT password file. Errors read "read config file: ...", "parse config:
// ..." or "read mqtt password file: ..."; no partial record is returned.
[[nodiscard]] Result<Config> loadConfig(const std::string& path);

// Decodes YAML text into a zeroed record (without defaults). The error text
// is the YAML reader's message.
[[nodiscard]] Result<Config> DecodeConfig(std::string_view text);

}  // namespace corvane::server
