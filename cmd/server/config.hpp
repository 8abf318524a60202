#pragma once
// The hub's settings, read once at start from "config.yaml".

#include <cstdint>
#include <string>

#include "internal/errors/error.hpp"
#include "internal/timefmt/duration.hpp"

namespace corvane::server {

struct MQTTConfig {
  std::string Broker;    // host:port without scheme. Default: "localhost:1883"
  std::string ClientID;  // Default: "corvane-hub"
};

struct PlatformConfig {
  std::string Type;        // decoded, has no effect
  int64_t MaxCameras = 0;  // decoded and validated, has no effect
};

struct Config {
  std::string DBPath;                 // Default: "corvane.db"
  std::string APIKey;                 // Default: none; empty leaves the API open
  std::string Port;                   // Default: "8080"; listen address ":<Port>"
  timefmt::Duration ReadTimeout = 0;  // whole-request read limit; 0: none
  timefmt::Duration WriteTimeout = 0; // decoded and validated, has no effect
  timefmt::Duration IdleTimeout = 0;  // keep-alive idle limit; 0: the read limit applies
  MQTTConfig MQTT;
  PlatformConfig Platform;
};

// Reads and decodes the file at `path` and fills the defaults. Errors read
// "read config file: ..." or "parse config: ..."; no partial record is
// returned.
Result<Config> loadConfig(const std::string& path);

// Decodes YAML text into a zeroed record (without defaults). The error text
// is the YAML reader's message.
Result<Config> decodeConfig(std::string_view yaml);

}  // namespace corvane::server
