/*
 * Reads, checks and applies the alert webhook settings. DecodeWebhooks fills WebhookTarget records
 * from YAML, only reporting type errors to the decoder. CheckWebhooks then refuses the first bad
 * entry by its URL (through ParseWebhookUrl), its alert kinds or its CA file. Wants filters an
 * alert by severity and kind, and Signature gives the HMAC-SHA256 value for a request body.
 */
#include "internal/notify/webhook_target.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/url/parse.hpp>

#include "internal/yaml/scalar.hpp"

namespace corvane::notify {
namespace {

using yaml::Node;
using yaml::RecordDecoder;

// Whether the PEM file at `path` holds at least one certificate.
Status checkCertificates(const std::string& path) {
  // The unique_ptr closes the file on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return Fail(fmt::format("cannot open {}", path));
  // Only the first certificate is read; one is enough to pass.
  X509* cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr);
  if (cert == nullptr) return Fail(fmt::format("{} holds no PEM certificate", path));
  X509_free(cert);
  return {};
}

void decodeTarget(RecordDecoder& dec, const Node& n, WebhookTarget& out) {
  dec.Record(n, "notify.WebhookTarget",
             {
                 {"url", out.url},
                 {"secret", out.secret},
                 {"kinds", out.kinds},
                 {"min_severity",
                  [&out](RecordDecoder& d, const Node& v) {
                    // A null value leaves min_severity unset; a non-scalar value returns after
                    // Text without being parsed.
                    if (yaml::IsNull(v)) return;
                    std::string text;
                    d.Text(v, text);
                    if (v.kind != Node::kScalar) return;
                    out.min_severity = ParseSeverity(text);
                    // An unknown word such as "info" leaves min_severity empty and records a type
                    // error.
                    if (!out.min_severity) d.TypeError(v, "notify.Severity (warning or critical)");
                  }},
                 {"ca_file", out.ca_file},
             });
}

}  // namespace

std::optional<Severity> ParseSeverity(std::string_view text) {
  if (text == "warning") return Severity::kWarning;
  if (text == "critical") return Severity::kCritical;
  return std::nullopt;
}

bool Wants(const WebhookTarget& target, std::string_view kind, Severity severity) {
  // Severities compare by the enum's order. Absent kinds accept every kind, while an empty list
  // accepts none, because find never matches.
  if (target.min_severity && severity < *target.min_severity) return false;
  if (!target.kinds) return true;
  return std::find(target.kinds->begin(), target.kinds->end(), kind) != target.kinds->end();
}

Result<WebhookUrl> ParseWebhookUrl(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return Fail("not an absolute URL (such as https://chat.example/hooks/alerts)");
  const boost::urls::url_view& u = *parsed;
  WebhookUrl out;
  if (u.scheme_id() == boost::urls::scheme::https) {
    out.tls = true;
  } else if (u.scheme_id() != boost::urls::scheme::http) {
    return Fail("the scheme must be http or https");
  }
  if (!u.has_authority() || u.host_address().empty()) return Fail("the URL has no host");
  if (u.has_userinfo()) return Fail("credentials in the URL are not supported");
  if (u.has_fragment()) return Fail("a fragment (#...) has no meaning in a webhook URL");
  out.host = u.host_address();
  const uint16_t default_port = out.tls ? 443 : 80;
  out.port = default_port;
  if (u.has_port()) {
    if (u.port().empty() || u.port_number() == 0) return Fail("the port must be 1 to 65535");
    out.port = u.port_number();
  }
  out.target = u.encoded_path();
  if (out.target.empty()) out.target = "/";
  if (u.has_query()) out.target += "?" + std::string(u.encoded_query());
  // host_address gives an IPv6 address without brackets, so they are added back for the Host
  // header and origin.
  const std::string host = u.host_type() == boost::urls::host_type::ipv6
                               ? "[" + out.host + "]"
                               : std::string(u.encoded_host());
  // The default port (443 or 80) is left out of host_header.
  out.host_header = out.port == default_port ? host : fmt::format("{}:{}", host, out.port);
  out.origin = fmt::format("{}://{}", out.tls ? "https" : "http", out.host_header);
  return out;
}

// A SHA-256 MAC is 32 bytes, so the result is "sha256=" followed by 64 lowercase hex digits.
std::string Signature(std::string_view secret, std::string_view body) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac, &len);
  std::string out = "sha256=";
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", mac[i]);
  return out;
}

void DecodeWebhooks(RecordDecoder& dec, const Node& n, std::vector<WebhookTarget>& out) {
  // The list is cleared first, so a null or wrongly typed node leaves it empty.
  out.clear();
  if (yaml::IsNull(n)) return;
  if (n.kind != Node::kSequence) {
    dec.TypeError(n, "[]notify.WebhookTarget");
    return;
  }
  for (const auto& item : n.items) {
    // A non-mapping item is reported and skipped, and the remaining items are still decoded.
    if (item->kind != Node::kMapping) {
      dec.TypeError(*item, "notify.WebhookTarget");
      continue;
    }
    decodeTarget(dec, *item, out.emplace_back());
  }
}

Status CheckWebhooks(const std::vector<WebhookTarget>& targets,
                     std::span<const std::string_view> known_kinds) {
  for (size_t i = 0; i < targets.size(); ++i) {
    const WebhookTarget& t = targets[i];
    // Each error is prefixed with its entry, such as "alerts.webhooks[0].url".
    const std::string entry = fmt::format("alerts.webhooks[{}]", i);
    if (t.url.empty()) return Fail(entry + ": url is required");
    auto url = ParseWebhookUrl(t.url);
    if (!url) return std::unexpected(url.error().Wrap(entry + ".url"));
    if (t.kinds) {
      for (const std::string& kind : *t.kinds) {
        if (std::find(known_kinds.begin(), known_kinds.end(), kind) == known_kinds.end()) {
          return Fail(fmt::format("{}.kinds: unknown alert kind \"{}\" (known: {})", entry, kind,
                                  fmt::join(known_kinds, ", ")));
        }
      }
    }
    if (!t.ca_file.empty()) {
      // A CA file is accepted only for https, and only when it holds a readable PEM certificate.
      if (!url->tls) return Fail(entry + ".ca_file: only an https URL uses a CA file");
      if (Status s = checkCertificates(t.ca_file); !s) {
        return std::unexpected(s.error().Wrap(entry + ".ca_file"));
      }
    }
  }
  return {};
}

}  // namespace corvane::notify
