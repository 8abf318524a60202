#pragma once
// Where webhook notifications go: one target's settings (the entries of
// `alerts.webhooks` in config.yaml), their decoding and checks, which
// notifications a target wants, and the body's signature.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/error.hpp"
#include "internal/yaml/record_decoder.hpp"
#include "internal/yaml/tree.hpp"

namespace corvane::notify {

// An alert's severity, in rising order.
enum class Severity { kWarning, kCritical };
// "warning" or "critical"; nullopt for anything else.
std::optional<Severity> ParseSeverity(std::string_view text);

struct WebhookTarget {
  std::string url = {};     // http:// or https:// with a host; required
  std::string secret = {};  // Default: none (empty): the body goes unsigned
  // Alert kinds this target gets ("battery_low", ...). Default (unset):
  // every kind.
  std::optional<std::vector<std::string>> kinds = {};
  // The lowest severity this target gets. Default (unset): every severity.
  std::optional<Severity> min_severity = {};
  // A PEM file of CAs trusted for this https target on top of the
  // system's. Default: none.
  std::string ca_file = {};
};

// Whether `target` takes a notification about an alert of `kind` and
// `severity`.
bool Wants(const WebhookTarget& target, std::string_view kind, Severity severity);

// A target's URL taken apart for the client.
struct WebhookUrl {
  bool tls = false;    // https
  std::string host;    // a name or an address, IPv6 without brackets
  uint16_t port = 0;   // the URL's, else 80 or 443
  std::string target;  // path and query as written; "/" when empty
  // The Host header: host, with the port when it is not the scheme's.
  std::string host_header;
  // What log lines name the target by: scheme, host and port only, since
  // the path of a chat service's URL is often its secret.
  std::string origin;
};

// Takes apart an absolute http or https URL with a host. A URL with user
// credentials or a fragment is refused, as is any other scheme. Errors
// read as the reason alone ("the scheme must be http or https").
[[nodiscard]] Result<WebhookUrl> ParseWebhookUrl(std::string_view url);

// "sha256=" and the lower-case hex HMAC-SHA256 of `body` keyed by `secret`:
// the value of the X-Corvane-Signature header.
std::string Signature(std::string_view secret, std::string_view body);

// Decodes the sequence `n` (the value of `alerts.webhooks`) into `out`, one
// target per mapping with the keys url, secret, kinds, min_severity and
// ca_file; a null leaves `out` empty. A min_severity other than warning or
// critical, or anything but a sequence of mappings, is a value error of
// `dec`.
void DecodeWebhooks(yaml::RecordDecoder& dec, const yaml::Node& n, std::vector<WebhookTarget>& out);

// Checks decoded targets: a URL ParseWebhookUrl takes, each kind one of
// `known_kinds`, a ca_file only for https and holding at least one
// certificate. Errors name the entry: "alerts.webhooks[1].url: the scheme
// must be http or https".
[[nodiscard]] Status CheckWebhooks(const std::vector<WebhookTarget>& targets,
                                   std::span<const std::string_view> known_kinds);

}  // namespace corvane::notify
