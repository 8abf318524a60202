// The hub's configuration schema: the keys of config.yaml and the fields
// they fill, the defaults, the checks across settings, and reading the file.

#include "cmd/server/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "internal/httpd/allowed_hosts.hpp"
#include "internal/httpd/steps.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/yaml/record_decoder.hpp"
#include "internal/yaml/scalar.hpp"
#include "internal/yaml/tree.hpp"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using yaml::Node;
using yaml::RecordDecoder;

// The connect timeout used when mqtt.connect_timeout is left at zero; loadConfig fills it only
// after checkMQTT, so an unset zero passes the at-least-1s rule and then becomes 30s.
constexpr std::chrono::nanoseconds kDefaultConnectTimeout = 30s;
// The shortest non-zero retention loadConfig accepts: 30m fails, 0 keeps everything, 2h passes.
constexpr std::chrono::nanoseconds kMinRetention = 1h;

// Fills the TLS settings by key; decodeMQTT calls it for the nested tls mapping.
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

// The tls key takes a callback rather than a field, so the nested mapping is handed to decodeTLS
// with the decoder Record passes in.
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
                 {"register_unknown_cameras", out.register_unknown_cameras},
                 {"connect_timeout", out.connect_timeout},
             });
}

// A duration, or a bare 0 (keep everything).
void decodeRetention(RecordDecoder& dec, const Node& n, std::chrono::nanoseconds& out) {
  // Only a plain scalar that resolves as an integer and parses to 0 skips Duration; "0s", "24h"
  // and anything else go through dec.Duration.
  if (n.kind == Node::kScalar && yaml::Resolve(n) == yaml::Resolved::kInt &&
      yaml::ParseInt(n.value) == 0) {
    // Zero means keep everything; loadConfig later allows exactly zero and otherwise demands at
    // least kMinRetention.
    out = {};
    return;
  }
  dec.Duration(n, out);
}

void decodePlatform(RecordDecoder& dec, const Node& n, PlatformConfig& out) {
  dec.Record(n, "main.PlatformConfig",
             {
                 {"type", out.type},
                 {"max_cameras", out.max_cameras},
             });
}

// A setting with a default: null leaves it unset, for the default.
yaml::Field optionalDuration(std::string_view key, std::optional<std::chrono::nanoseconds>& out) {
  // An explicit null leaves the optional empty, so settleRig and settleAlerts can tell unset from
  // a written value: "confirm_within: ~" later becomes 15s, while "confirm_within: 0s" stays zero
  // and is refused. emplace() makes the value that Duration then fills.
  return {key, [&out](RecordDecoder& d, const Node& v) {
            if (!yaml::IsNull(v)) d.Duration(v, out.emplace());
          }};
}

yaml::Field optionalInteger(std::string_view key, std::optional<int64_t>& out) {
  // The integer twin of optionalDuration: "min_battery_pct: 0" keeps 0 (no check), while an absent
  // or null key later takes the default 20.
  return {key, [&out](RecordDecoder& d, const Node& v) {
            if (!yaml::IsNull(v)) d.Integer(v, out.emplace());
          }};
}

void decodeCommands(RecordDecoder& dec, const Node& n, CommandsConfig& out) {
  dec.Record(n, "main.CommandsConfig", {optionalDuration("confirm_within", out.confirm_within)});
}

void decodeReadiness(RecordDecoder& dec, const Node& n, ReadinessConfig& out) {
  dec.Record(n, "main.ReadinessConfig",
             {
                 optionalInteger("min_battery_pct", out.min_battery_pct),
                 optionalInteger("min_video_sec", out.min_video_sec),
                 optionalDuration("max_report_age", out.max_report_age),
             });
}

// Fills the defaults of the command and readiness settings and checks them.
Status settleRig(CommandsConfig& c, ReadinessConfig& r) {
  using namespace std::chrono_literals;
  // Each setting is defaulted before it is checked, so every dereference below has a value; the
  // checks run in field order and the first failure is returned.
  if (!c.confirm_within) c.confirm_within = 15s;
  if (*c.confirm_within <= 0s) return Fail("commands.confirm_within must be more than zero");
  // Only an empty optional takes 20, so a written 0 survives as "no check"; 101 or -1 fails below.
  if (!r.min_battery_pct) r.min_battery_pct = 20;
  if (*r.min_battery_pct < 0 || *r.min_battery_pct > 100) {
    return Fail("readiness.min_battery_pct must be between 0 and 100");
  }
  if (!r.min_video_sec) r.min_video_sec = 600;
  if (*r.min_video_sec < 0) return Fail("readiness.min_video_sec must not be negative");
  if (!r.max_report_age) r.max_report_age = 30s;
  if (*r.max_report_age <= 0s) return Fail("readiness.max_report_age must be more than zero");
  return {};
}

// The numeric settings stay empty when absent or null for settleAlerts to default; mqtt is a plain
// bool and the webhook list is decoded by notify::DecodeWebhooks.
void decodeAlerts(RecordDecoder& dec, const Node& n, AlertsConfig& out) {
  dec.Record(n, "main.AlertsConfig",
             {
                 optionalInteger("battery_pct", out.battery_pct),
                 optionalInteger("video_sec", out.video_sec),
                 optionalDuration("broker_down_after", out.broker_down_after),
                 optionalInteger("min_free_mb", out.min_free_mb),
                 {"mqtt", out.mqtt},
                 {"webhooks", [&](RecordDecoder& d,
                                  const Node& v) { notify::DecodeWebhooks(d, v, out.webhooks); }},
             });
}

// Fills the defaults of the alert settings and checks them.
Status settleAlerts(AlertsConfig& a) {
  using namespace std::chrono_literals;
  // Same default-then-check order as settleRig: battery_pct 0 is kept, -1 and 101 fail.
  if (!a.battery_pct) a.battery_pct = 15;
  if (*a.battery_pct < 0 || *a.battery_pct > 100) {
    return Fail("alerts.battery_pct must be between 0 and 100");
  }
  if (!a.video_sec) a.video_sec = 300;
  if (*a.video_sec < 0) return Fail("alerts.video_sec must not be negative");
  if (!a.broker_down_after) a.broker_down_after = 30s;
  if (*a.broker_down_after <= 0s) return Fail("alerts.broker_down_after must be more than zero");
  if (!a.min_free_mb) a.min_free_mb = 200;
  if (*a.min_free_mb < 0) return Fail("alerts.min_free_mb must not be negative");
  // The webhook check runs last and its status is the result, so the numeric defaults are already
  // filled even when a webhook is refused.
  return notify::CheckWebhooks(a.webhooks, metrics::kAlertKindNames);
}

// max_concurrent is taken raw here; loadConfig refuses negatives and turns 0 into 4.
void decodeExport(RecordDecoder& dec, const Node& n, ExportConfig& out) {
  dec.Record(n, "main.ExportConfig", {{"max_concurrent", out.max_concurrent}});
}

// The system's message in lower case, as in "no such file or directory".
std::string sysMessage(int err) {
  // Only the first character is lowered, so the message reads on after a prefix: "open x.yaml: no
  // such file or directory". An empty message is returned unchanged.
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Reads at most `limit` bytes of the file at `path` (a regular file: a
// device or a pipe could give no end or block); more is an error.
Result<std::string> readFile(const std::string& path, size_t limit) {
  // O_NONBLOCK keeps open from waiting on a pipe with no writer before fstat can refuse it;
  // O_CLOEXEC keeps the descriptor out of child processes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, sysMessage(errno)));
  struct stat st {};
  // A failed fstat is reported the same way as a file that is not regular.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(fmt::format("{} is not a regular file", path));
  }
  std::string data;
  char chunk[8192];
  // Reads 8 KiB at a time until read returns 0, retrying a read interrupted by a signal.
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may change it.
      int err = errno;
      ::close(fd);
      return Fail(fmt::format("read {}: {}", path, sysMessage(err)));
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
    // Checked after each append, so a file of exactly `limit` bytes passes while one more byte
    // fails: with limit 4096, a 4097-byte file fails on the chunk that carries it past.
    if (data.size() > limit) {
      ::close(fd);
      return Fail(fmt::format("{} is larger than {} bytes", path, limit));
    }
  }
  ::close(fd);
  return data;
}

// The config file itself: large enough for any real one.
constexpr size_t kMaxConfigBytes = 1 << 20;

// A file the MQTT client reads at each connection attempt: readable now,
// so that a wrong path stops the start instead of failing every attempt.
Status checkReadable(std::string_view key, const std::string& path) {
  // An empty path names no file, so there is nothing to check.
  if (path.empty()) return {};
  // Reads up to 16 MiB only to prove the file opens and reads, then drops the bytes; the error
  // starts with the key, as in "mqtt.tls.ca_file: open ...".
  if (auto data = readFile(path, 16 << 20); !data) {
    return Fail(fmt::format("{}: {}", key, data.error().text()));
  }
  return {};
}

// A secret that every user of the machine can read.
void warnIfReadableByOthers(std::string_view key, const std::string& path,
                            std::vector<std::string>& warnings) {
  struct stat st {};
  // Silent when the path is empty or stat fails; only the bit for other users counts, so mode 0640
  // raises nothing.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0) return;
  // The mode is printed as four octal digits of the permission bits, e.g. "(mode 0644): chmod o-r
  // /etc/hub/key.pem".
  warnings.push_back(fmt::format("{} {} is readable by every user (mode {:04o}): chmod o-r {}", key,
                                 path, st.st_mode & 07777, path));
}

// The length of the shortest way of making `a` into `b` by inserting,
// deleting or replacing a character or swapping two neighbours.
size_t editDistance(std::string_view a, std::string_view b) {
  // A full table of (|a|+1) by (|b|+1) cells; its first row and column count pure insertions or
  // deletions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of two neighbours costs one edit, so "flie" to "file" is 1 rather than the 2 two
      // replacements would cost.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  // Each byte goes through unsigned char so tolower never sees a negative value.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Settings that are each valid but cannot work together.
Status checkMQTT(const MQTTConfig& m) {
  // The rules are checked in order and the first failure is returned.
  if (!m.password.empty() && !m.password_file.empty()) {
    return Fail("mqtt: password and password_file are both set");
  }
  if ((!m.password.empty() || !m.password_file.empty()) && m.username.empty()) {
    return Fail("mqtt: a password needs a username");
  }
  if (!m.tls.key_file.empty() && m.tls.cert_file.empty()) {
    return Fail("mqtt.tls: key_file needs cert_file");
  }
  // Zero is skipped because it means unset and loadConfig fills it later; 500ms fails.
  if (m.connect_timeout != std::chrono::nanoseconds::zero() && m.connect_timeout < 1s) {
    return Fail("mqtt.connect_timeout must be at least 1s");
  }
  return {};
}

// The files the broker settings name: each TLS file readable when TLS is
// on, and the password file a small regular file that is not empty (its
// content becomes the password).
Status readBrokerFiles(MQTTConfig& m, std::vector<std::string>& warnings) {
  const bool has_files =
      !m.tls.ca_file.empty() || !m.tls.cert_file.empty() || !m.tls.key_file.empty();
  // A warning, not a failure: the files are ignored and the connection is plain.
  if (has_files && !m.tls.enabled) {
    warnings.emplace_back("mqtt.tls has files but enabled is not true: connecting without TLS");
  }
  if (m.tls.enabled) {
    // Runs only with TLS on; an empty path passes inside checkReadable, so a config with only
    // ca_file set is fine.
    for (const auto& [key, path] : {std::pair{"mqtt.tls.ca_file", &m.tls.ca_file},
                                    std::pair{"mqtt.tls.cert_file", &m.tls.cert_file},
                                    std::pair{"mqtt.tls.key_file", &m.tls.key_file}}) {
      if (Status s = checkReadable(key, *path); !s) return s;
    }
    warnIfReadableByOthers("mqtt.tls.key_file", m.tls.key_file, warnings);
  }
  // Without a password file the written password, if any, stays.
  if (m.password_file.empty()) return {};
  auto secret = readFile(m.password_file, kMaxPasswordFileBytes);
  if (!secret) return std::unexpected(secret.error().Wrap("read mqtt password file"));
  // One trailing line end, as an editor or `echo` leaves it.
  if (secret->ends_with('\n')) secret->pop_back();
  // With the '\n' removed above, at most one '\r' goes too: "pw\r\n" becomes "pw", but "pw\n\n"
  // becomes "pw\n".
  if (secret->ends_with('\r')) secret->pop_back();
  // A file holding only a line end is empty after stripping and refused here.
  if (secret->empty()) return Fail("read mqtt password file: " + m.password_file + " is empty");
  // checkMQTT already ran in loadConfig, so its both-set and needs-a-username rules saw the file
  // name, not this content.
  m.password = *std::move(secret);
  warnIfReadableByOthers("mqtt.password_file", m.password_file, warnings);
  return {};
}

}  // namespace

// Ties keep the key that comes first in `known`, since only a strictly smaller distance replaces
// the best; an empty `known` gives "". The limit is max(2, length/3) of the normalised key:
// "password_flie" (13 letters) may be 4 edits off, "prot" 2, so "port" at 1 is offered.
std::string NearestKey(std::string_view key, const std::vector<std::string>& known) {
  // Letter case and - for _ are slips too, but cost nothing here.
  std::string wanted = lowerCase(key);
  std::replace(wanted.begin(), wanted.end(), '-', '_');
  std::string best;
  size_t best_distance = 0;
  for (const std::string& k : known) {
    const size_t d = editDistance(wanted, k);
    if (best.empty() || d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  // Near enough: about one slip in three letters, two at least.
  if (best.empty() || best_distance > std::max<size_t>(2, wanted.size() / 3)) return "";
  return best;
}

Result<Config> DecodeConfig(std::string_view text) {
  // A document that parses to nothing yields a zeroed Config with no warnings and no decoding.
  auto root = yaml::Parse(text);
  if (!root) return std::unexpected(root.error());

  Config cfg;
  if (!*root) return cfg;
  RecordDecoder dec;
  // An unknown key never fails the decode; it becomes a warning. The parent is the path minus the
  // key, so "mqtt.password_flie" with key "password_flie" gives "mqtt." and the hint
  // "mqtt.password_file".
  dec.on_unknown_key = [&cfg](const yaml::UnknownKey& k) {
    std::string line = fmt::format("unknown setting \"{}\" ignored", k.path);
    if (std::string near = NearestKey(k.key, k.known); !near.empty()) {
      const std::string parent = k.path.substr(0, k.path.size() - k.key.size());
      line += fmt::format(" (did you mean \"{}{}\"?)", parent, near);
    }
    cfg.warnings.push_back(std::move(line));
  };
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
          {"retention",
           [&](RecordDecoder& d, const Node& v) { decodeRetention(d, v, cfg.retention); }},
          {"commands",
           [&](RecordDecoder& d, const Node& v) { decodeCommands(d, v, cfg.commands); }},
          {"readiness",
           [&](RecordDecoder& d, const Node& v) { decodeReadiness(d, v, cfg.readiness); }},
          {"allowed_hosts", cfg.allowed_hosts},
          {"export", [&](RecordDecoder& d, const Node& v) { decodeExport(d, v, cfg.exports); }},
          {"alerts", [&](RecordDecoder& d, const Node& v) { decodeAlerts(d, v, cfg.alerts); }},
      });
  // The outcome is taken from Finish; on failure the partly filled cfg and its warnings are
  // dropped.
  if (Status s = dec.Finish(); !s) return std::unexpected(s.error());
  return cfg;
}

// Checks run before defaults are filled and before any named file is read, so a wrong setting
// fails without touching the TLS or password files; readBrokerFiles comes last because it needs
// the final TLS settings.
Result<Config> loadConfig(const std::string& path) {
  auto text = readFile(path, kMaxConfigBytes);
  if (!text) return std::unexpected(text.error().Wrap("read config file"));
  auto cfg = DecodeConfig(*text);
  if (!cfg) return std::unexpected(cfg.error().Wrap("parse config"));
  if (cfg->trusted_proxies) {
    // The parsed list is discarded; here it only has to parse.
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
  // Zero, written or absent, means the default of 4 downloads at once.
  if (cfg->exports.max_concurrent == 0) cfg->exports.max_concurrent = 4;

  if (cfg->retention < std::chrono::nanoseconds::zero())
    return Fail("parse config: retention must not be negative");
  // Zero keeps everything; any positive value under an hour, such as 30m, is refused.
  if (cfg->retention > std::chrono::nanoseconds::zero() && cfg->retention < kMinRetention) {
    return Fail("parse config: retention must be at least 1h (or 0 to keep everything)");
  }
  if (Status s = settleRig(cfg->commands, cfg->readiness); !s) {
    return std::unexpected(s.error().Wrap("parse config"));
  }
  if (Status s = settleAlerts(cfg->alerts); !s) {
    return std::unexpected(s.error().Wrap("parse config"));
  }
  // String defaults come after the checks, which therefore never see them.
  if (cfg->port.empty()) cfg->port = "8080";
  if (cfg->db_path.empty()) cfg->db_path = "corvane.db";
  if (cfg->mqtt.broker.empty()) cfg->mqtt.broker = "localhost:1883";
  if (cfg->mqtt.client_id.empty()) cfg->mqtt.client_id = "corvane-hub";
  // Filled only after checkMQTT, which lets zero through as unset.
  if (cfg->mqtt.connect_timeout == std::chrono::nanoseconds::zero()) {
    cfg->mqtt.connect_timeout = kDefaultConnectTimeout;
  }
  // Its errors already carry their own prefix ("read mqtt password file", "mqtt.tls.<key>"), so
  // they are not wrapped in "parse config".
  if (Status s = readBrokerFiles(cfg->mqtt, cfg->warnings); !s) return std::unexpected(s.error());
  // Prefixes every warning with the file's path, including those readBrokerFiles just added.
  for (auto& w : cfg->warnings) w = path + ": " + w;
  return cfg;
}

}  // namespace corvane::server
