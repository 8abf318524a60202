// The hub's configuration schema: the keys of config.yaml and the fields
// they fill, the defaults, the checks across settings, and reading the file.

#include "cmd/server/config.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "internal/httpd/allowed_hosts.hpp"
#include "internal/httpd/steps.hpp"
#include "internal/yaml/record_decoder.hpp"
#include "internal/yaml/tree.hpp"

namespace corvane::server {
namespace {

using yaml::Node;
using yaml::RecordDecoder;

void decodeTLS(RecordDecoder& dec, const Node& n, MQTTTLSConfig& out) {
  dec.Record(n, "main.MQTTTLSConfig",
             {
                 {"enabled", out.enabled},
                 {"ca_file", out.ca_file},
                 {"cert_file", out.cert_file},
                 {"key_file", out.key_file},
                 {"verify_server_name", out.verify_server_name},
             });
}

void decodeMQTT(RecordDecoder& dec, const Node& n, MQTTConfig& out) {
  dec.Record(n, "main.MQTTConfig",
             {
                 {"broker", out.broker},
                 {"client_id", out.client_id},
                 {"username", out.username},
                 {"password", out.password},
                 {"password_file", out.password_file},
                 {"tls", [&](RecordDecoder& d, const Node& v) { decodeTLS(d, v, out.tls); }},
                 {"persistent_session", out.persistent_session},
             });
}

void decodePlatform(RecordDecoder& dec, const Node& n, PlatformConfig& out) {
  dec.Record(n, "main.PlatformConfig",
             {
                 {"type", out.type},
                 {"max_cameras", out.max_cameras},
             });
}

void decodeExport(RecordDecoder& dec, const Node& n, ExportConfig& out) {
  dec.Record(n, "main.ExportConfig", {{"max_concurrent", out.max_concurrent}});
}

// The system's message in lower case, as in "no such file or directory".
std::string sysMessage(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, sysMessage(errno)));
  std::string data;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Fail(fmt::format("read {}: {}", path, sysMessage(err)));
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// Settings that are each valid but cannot work together.
Status checkMQTT(const MQTTConfig& m) {
  if (!m.password.empty() && !m.password_file.empty()) {
    return Fail("mqtt: password and password_file are both set");
  }
  if ((!m.password.empty() || !m.password_file.empty()) && m.username.empty()) {
    return Fail("mqtt: a password needs a username");
  }
  if (!m.tls.key_file.empty() && m.tls.cert_file.empty()) {
    return Fail("mqtt.tls: key_file needs cert_file");
  }
  return {};
}

}  // namespace

Result<Config> DecodeConfig(std::string_view text) {
  auto root = yaml::Parse(text);
  if (!root) return std::unexpected(root.error());

  Config cfg;
  if (!*root) return cfg;
  RecordDecoder dec;
  dec.Record(
      **root, "main.Config",
      {
          {"db_path", cfg.db_path},
          {"api_key", cfg.api_key},
          {"port", cfg.port},
          {"read_timeout", cfg.read_timeout},
          {"write_timeout", cfg.write_timeout},
          {"idle_timeout", cfg.idle_timeout},
          {"trusted_proxies", cfg.trusted_proxies},
          {"mqtt", [&](RecordDecoder& d, const Node& v) { decodeMQTT(d, v, cfg.mqtt); }},
          {"platform",
           [&](RecordDecoder& d, const Node& v) { decodePlatform(d, v, cfg.platform); }},
          {"retention", cfg.retention},
          {"allowed_hosts", cfg.allowed_hosts},
          {"export", [&](RecordDecoder& d, const Node& v) { decodeExport(d, v, cfg.exports); }},
      });
  if (Status s = dec.Finish(); !s) return std::unexpected(s.error());
  return cfg;
}

Result<Config> loadConfig(const std::string& path) {
  auto text = readFile(path);
  if (!text) return std::unexpected(text.error().Wrap("read config file"));
  auto cfg = DecodeConfig(*text);
  if (!cfg) return std::unexpected(cfg.error().Wrap("parse config"));
  if (cfg->trusted_proxies) {
    if (auto trusted = httpd::TrustedProxies::Parse(*cfg->trusted_proxies); !trusted) {
      return Fail("parse config: trusted_proxies: " + trusted.error().text());
    }
  }
  if (cfg->allowed_hosts) {
    if (auto allowed = httpd::AllowedHosts::Parse(*cfg->allowed_hosts); !allowed) {
      return Fail("parse config: allowed_hosts: " + allowed.error().text() +
                  " (a name without scheme or port, such as hub.rig.example)");
    }
  }
  if (Status s = checkMQTT(cfg->mqtt); !s) return std::unexpected(s.error().Wrap("parse config"));
  if (cfg->exports.max_concurrent < 0) {
    return Fail("parse config: export.max_concurrent must not be negative");
  }
  if (cfg->exports.max_concurrent == 0) cfg->exports.max_concurrent = 4;

  if (cfg->retention < std::chrono::nanoseconds::zero())
    return Fail("parse config: retention must not be negative");
  if (cfg->port.empty()) cfg->port = "8080";
  if (cfg->db_path.empty()) cfg->db_path = "corvane.db";
  if (cfg->mqtt.broker.empty()) cfg->mqtt.broker = "localhost:1883";
  if (cfg->mqtt.client_id.empty()) cfg->mqtt.client_id = "corvane-hub";
  if (!cfg->mqtt.password_file.empty()) {
    auto secret = readFile(cfg->mqtt.password_file);
    if (!secret) return std::unexpected(secret.error().Wrap("read mqtt password file"));
    // One trailing line end, as an editor or `echo` leaves it.
    if (secret->ends_with('\n')) secret->pop_back();
    if (secret->ends_with('\r')) secret->pop_back();
    cfg->mqtt.password = *std::move(secret);
  }
  return cfg;
}

}  // namespace corvane::server
