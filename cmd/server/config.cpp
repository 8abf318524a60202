// The hub's configuration schema: YAML text decoded into Config with the
// decoder's own error texts, defaults filled in, and reading the file.

#include "cmd/server/config.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "internal/httpd/steps.hpp"
#include "internal/yaml/scalar.hpp"
#include "internal/yaml/tree.hpp"

namespace corvane::server {
namespace {

using yaml::IsNull;
using yaml::Node;
using yaml::Resolve;
using yaml::Resolved;
using yaml::TagName;

// Decodes one mapping into a record, collecting value errors.
class Decoder {
 public:
  std::vector<std::string> errors;

  void TypeError(const Node& n, std::string_view into) {
    std::string shown = n.kind == Node::kScalar ? fmt::format(" `{}`", n.value) : "";
    errors.push_back(
        fmt::format("line {}: cannot unmarshal {}{} into {}", n.line, TagName(n), shown, into));
  }

  void Text(const Node& n, std::string& out) {
    if (n.kind != Node::kScalar) return TypeError(n, "string");
    out = IsNull(n) ? "" : n.value;
  }

  // A sequence of texts.
  void TextList(const Node& n, std::vector<std::string>& out) {
    if (n.kind != Node::kSequence) return TypeError(n, "[]string");
    out.clear();
    for (const auto& item : n.items) {
      std::string text;
      Text(*item, text);
      out.push_back(std::move(text));
    }
  }
  void Duration(const Node& n, timefmt::Duration& out) {
    if (n.kind != Node::kScalar) return TypeError(n, "time.Duration");
    switch (Resolve(n)) {
      case Resolved::kNull:
        out = 0;
        return;
      case Resolved::kBool:
      case Resolved::kInt:
      case Resolved::kFloat:
        // A number without a unit, even 0 when unquoted, is refused.
        return TypeError(n, "time.Duration");
      case Resolved::kString:
        break;
    }
    auto d = timefmt::ParseDuration(n.value);
    if (!d) return TypeError(n, "time.Duration");
    out = *d;
  }

  void Bool(const Node& n, bool& out) {
    if (n.kind != Node::kScalar) return TypeError(n, "bool");
    switch (Resolve(n)) {
      case Resolved::kNull:
        return;  // keeps the default
      case Resolved::kBool:
        out = n.value[0] == 't' || n.value[0] == 'T';
        return;
      default:
        return TypeError(n, "bool");
    }
  }

  void Integer(const Node& n, int64_t& out) {
    if (n.kind != Node::kScalar) return TypeError(n, "int64");
    switch (Resolve(n)) {
      case Resolved::kNull:
        out = 0;
        return;
      case Resolved::kInt: {
        if (auto v = yaml::ParseInt(n.value)) {
          out = *v;
          return;
        }
        return TypeError(n, "int64");
      }
      case Resolved::kFloat: {
        // A fraction is cut off; what does not fit is refused.
        errno = 0;
        double d = std::strtod(n.value.c_str(), nullptr);
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
          out = static_cast<int64_t>(d);
          return;
        }
        return TypeError(n, "int64");
      }
      default:
        return TypeError(n, "int64");
    }
  }
};

// Visits each pair whose key is a known field name; a repeated known key is
// an error and its second value is not taken.
template <typename Visit>
void ForEachField(const Node& mapping, Decoder& dec, std::initializer_list<std::string_view> known,
                  Visit visit) {
  std::map<std::string, int, std::less<>> seen;
  for (const auto& [key, value] : mapping.pairs) {
    if (key->kind != Node::kScalar) continue;
    bool is_known = false;
    for (std::string_view k : known) is_known = is_known || key->value == k;
    if (!is_known) continue;
    if (auto it = seen.find(key->value); it != seen.end()) {
      dec.errors.push_back(fmt::format("line {}: mapping key \"{}\" already defined at line {}",
                                       key->line, key->value, it->second));
      continue;
    }
    seen.emplace(key->value, key->line);
    visit(key->value, *value);
  }
}

void DecodeTLS(const Node& n, Decoder& dec, MQTTTLSConfig& out) {
  if (IsNull(n)) return;
  if (n.kind != Node::kMapping) return dec.TypeError(n, "main.MQTTTLSConfig");
  ForEachField(n, dec, {"enabled", "ca_file", "cert_file", "key_file", "verify_server_name"},
               [&](std::string_view key, const Node& v) {
                 if (key == "enabled")
                   dec.Bool(v, out.enabled);
                 else if (key == "ca_file")
                   dec.Text(v, out.ca_file);
                 else if (key == "cert_file")
                   dec.Text(v, out.cert_file);
                 else if (key == "key_file")
                   dec.Text(v, out.key_file);
                 else
                   dec.Bool(v, out.verify_server_name);
               });
}

void DecodeMQTT(const Node& n, Decoder& dec, MQTTConfig& out) {
  if (IsNull(n)) return;
  if (n.kind != Node::kMapping) return dec.TypeError(n, "main.MQTTConfig");
  ForEachField(
      n, dec,
      {"broker", "client_id", "username", "password", "password_file", "tls", "persistent_session"},
      [&](std::string_view key, const Node& v) {
        if (key == "persistent_session")
          dec.Bool(v, out.persistent_session);
        else if (key == "broker")
          dec.Text(v, out.broker);
        else if (key == "client_id")
          dec.Text(v, out.client_id);
        else if (key == "username")
          dec.Text(v, out.username);
        else if (key == "password")
          dec.Text(v, out.password);
        else if (key == "password_file")
          dec.Text(v, out.password_file);
        else
          DecodeTLS(v, dec, out.tls);
      });
}

void DecodePlatform(const Node& n, Decoder& dec, PlatformConfig& out) {
  if (IsNull(n)) return;
  if (n.kind != Node::kMapping) return dec.TypeError(n, "main.PlatformConfig");
  ForEachField(n, dec, {"type", "max_cameras"}, [&](std::string_view key, const Node& v) {
    if (key == "type")
      dec.Text(v, out.type);
    else
      dec.Integer(v, out.max_cameras);
  });
}

}  // namespace

Result<Config> decodeConfig(std::string_view text) {
  auto root = yaml::Parse(text);
  if (!root) return std::unexpected(root.error());

  Config cfg;
  if (!*root || IsNull(**root)) return cfg;
  const Node& top = **root;
  Decoder dec;
  if (top.kind != Node::kMapping) {
    dec.TypeError(top, "main.Config");
  } else {
    ForEachField(top, dec,
                 {"db_path", "api_key", "port", "read_timeout", "write_timeout", "idle_timeout",
                  "trusted_proxies", "mqtt", "platform", "retention"},
                 [&](std::string_view key, const Node& v) {
                   if (key == "db_path")
                     dec.Text(v, cfg.db_path);
                   else if (key == "api_key")
                     dec.Text(v, cfg.api_key);
                   else if (key == "port")
                     dec.Text(v, cfg.port);
                   else if (key == "read_timeout")
                     dec.Duration(v, cfg.read_timeout);
                   else if (key == "write_timeout")
                     dec.Duration(v, cfg.write_timeout);
                   else if (key == "idle_timeout")
                     dec.Duration(v, cfg.idle_timeout);
                   else if (key == "trusted_proxies") {
                     // null: not set
                     if (!IsNull(v)) dec.TextList(v, cfg.trusted_proxies.emplace());
                   } else if (key == "retention")
                     dec.Duration(v, cfg.retention);
                   else if (key == "mqtt")
                     DecodeMQTT(v, dec, cfg.mqtt);
                   else
                     DecodePlatform(v, dec, cfg.platform);
                 });
  }
  if (!dec.errors.empty()) {
    std::string message = "yaml: unmarshal errors:";
    for (const auto& e : dec.errors) message += "\n  " + e;
    return Fail(message);
  }
  return cfg;
}

namespace {

// The system's message in lower case, as in "no such file or directory".
std::string SysMessage(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, SysMessage(errno)));
  std::string data;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Fail(fmt::format("read {}: {}", path, SysMessage(err)));
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// Settings that are each valid but cannot work together.
Status CheckMQTT(const MQTTConfig& m) {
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

Result<Config> loadConfig(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return std::unexpected(text.error().Wrap("read config file"));
  auto cfg = decodeConfig(*text);
  if (!cfg) return std::unexpected(cfg.error().Wrap("parse config"));
  if (cfg->trusted_proxies) {
    if (auto trusted = httpd::TrustedProxies::Parse(*cfg->trusted_proxies); !trusted) {
      return Fail("parse config: trusted_proxies: " + trusted.error().text());
    }
  }
  if (Status s = CheckMQTT(cfg->mqtt); !s) return std::unexpected(s.error().Wrap("parse config"));

  if (cfg->retention < 0) return Fail("parse config: retention must not be negative");
  if (cfg->port.empty()) cfg->port = "8080";
  if (cfg->db_path.empty()) cfg->db_path = "corvane.db";
  if (cfg->mqtt.broker.empty()) cfg->mqtt.broker = "localhost:1883";
  if (cfg->mqtt.client_id.empty()) cfg->mqtt.client_id = "corvane-hub";
  if (!cfg->mqtt.password_file.empty()) {
    auto secret = ReadFile(cfg->mqtt.password_file);
    if (!secret) return std::unexpected(secret.error().Wrap("read mqtt password file"));
    // One trailing line end, as an editor or `echo` leaves it.
    if (secret->ends_with('\n')) secret->pop_back();
    if (secret->ends_with('\r')) secret->pop_back();
    cfg->mqtt.password = *std::move(secret);
  }
  return cfg;
}

}  // namespace corvane::server
