#pragma once
// The hub's settings, read once at start from "config.yaml".

#include <cstdint>
#include <string>

#include "internal/errors/error.hpp"
#include "internal/timefmt/duration.hpp"

namespace corvane::server {

struct MQTTConfig {
  std::string broker;    // host:port without scheme. Default: "localhost:1883"
  std::string client_id;  // Default: "corvane-hub"
};

struct PlatformConfig {
  std::string type;        // decoded, has no effect
  int64_t max_cameras = 0;  // decoded and validated, has no effect
};

struct Config {
  std::string db_path;                 // Default: "corvane.db"
  std::string api_key;                 // Default: none; empty leaves the API open
  std::string port;                   // Default: "8080"; listen address ":<port>"
  timefmt::Duration read_timeout = 0;  // whole-request read limit; 0: none
  timefmt::Duration write_timeout = 0; // decoded and validated, has no effect
  timefmt::Duration idle_timeout = 0;  // keep-alive idle limit; 0: the read limit applies
  timefmt::Duration retention = 0;     // age after which samples and closed periods go; 0: kept
  MQTTConfig mqtt;
  PlatformConfig platform;
};

// Reads and decodes the file at `path` and fills the defaults. Errors read
// "read config file: ..." or "parse config: ..."; no partial record is
// returned.
Result<Config> loadConfig(const std::string& path);

// Decodes YAML text into a zeroed record (without defaults). The error text
// is the YAML reader's message.
Result<Config> decodeConfig(std::string_view text);

}  // namespace corvane::server
