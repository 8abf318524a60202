// The settings of webhook targets: decoding `alerts.webhooks`, the checks
// that name the entry at fault, and how a URL is taken apart.

#include "internal/notify/webhook_target.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "tests/support/certificates.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/text.hpp"

namespace corvane::notify {
namespace {

using ::testing::HasSubstr;

// The kinds CheckWebhooks accepts here; the unknown-kind case expects them listed in this order.
constexpr std::array<std::string_view, 3> kKinds = {"battery_low", "video_low", "disk_low"};

// The targets of `webhooks:` in `yaml`, or the decoder's or the check's
// error text.
struct Decoded {
  std::vector<WebhookTarget> targets;
  std::string error;
};
// Parses, decodes the `webhooks` key of an AlertsConfig record, finishes the decoder, then runs
// the check. A parse or decode error returns no targets; a check error keeps the decoded targets
// and only sets error, so tests look at error first.
Decoded decode(const std::string& yaml_text) {
  Decoded out;
  auto root = yaml::Parse(yaml_text);
  if (!root) return {{}, root.error().text()};
  yaml::RecordDecoder dec;
  // Only `webhooks` is registered, so each test's YAML holds that key alone at the top.
  dec.Record(**root, "main.AlertsConfig",
             {{"webhooks", [&](yaml::RecordDecoder& d, const yaml::Node& v) {
                 DecodeWebhooks(d, v, out.targets);
               }}});
  if (Status s = dec.Finish(); !s) return {{}, s.error().text()};
  if (Status s = CheckWebhooks(out.targets, kKinds); !s) out.error = s.error().text();
  return out;
}

TEST(WebhookTargetTest, DecodesEveryKey) {
  // A real CA certificate file, so ca_file passes the check that opens it and looks for a PEM
  // certificate.
  testing::Authority ca("targets-ca");
  auto d = decode(
      "webhooks:\n"
      "  - url: https://chat.example/hooks/abc\n"
      "    secret: s3cret\n"
      "    kinds: [battery_low, disk_low]\n"
      "    min_severity: critical\n"
      "    ca_file: " +
      ca.Cert() +
      "\n"
      "  - url: http://10.0.0.9:9000/notify\n");
  // ASSERT stops the test here, since the targets mean nothing once an error is set.
  ASSERT_EQ("", d.error);
  ASSERT_EQ(2u, d.targets.size());
  const WebhookTarget& full = d.targets[0];
  EXPECT_EQ("https://chat.example/hooks/abc", full.url);
  EXPECT_EQ("s3cret", full.secret);
  EXPECT_EQ((std::vector<std::string>{"battery_low", "disk_low"}), full.kinds);
  EXPECT_EQ(Severity::kCritical, full.min_severity);
  EXPECT_EQ(ca.Cert(), full.ca_file);
  const WebhookTarget& bare = d.targets[1];
  // An entry with only url gets an empty secret, and kinds and min_severity stay unset rather than
  // empty.
  EXPECT_EQ("", bare.secret);
  EXPECT_FALSE(bare.kinds.has_value());
  EXPECT_FALSE(bare.min_severity.has_value());
  // A `webhooks` key with no value decodes to no targets and no error.
  EXPECT_TRUE(decode("webhooks:\n").targets.empty());
}

TEST(WebhookTargetTest, RefusesEntriesThatCannotWork) {
  testing::TempDir dir;
  // The file exists but holds no PEM certificate, so that case reaches the content check instead
  // of "cannot open".
  testing::WriteFile(dir.File("empty.pem"), "not a certificate\n");
  // Nothing is written to this path, so opening it fails.
  const std::string missing = dir.File("missing.pem");
  const struct {
    std::string yaml;
    std::string error;
  } cases[] = {
      {"webhooks:\n  - secret: x\n", "alerts.webhooks[0]: url is required"},
      {"webhooks:\n  - url: ftp://files.example/\n",
       "alerts.webhooks[0].url: the scheme must be http or https"},
      {"webhooks:\n  - url: chat.example/hook\n", "alerts.webhooks[0].url: not an absolute URL"},
      {"webhooks:\n  - url: https:///hook\n", "alerts.webhooks[0].url: the URL has no host"},
      {"webhooks:\n  - url: https://me:pw@chat.example/\n",
       "alerts.webhooks[0].url: credentials in the URL are not supported"},
      {"webhooks:\n  - url: http://chat.example:0/\n", "alerts.webhooks[0].url: the port must be"},
      {"webhooks:\n  - url: http://a.example/\n  - url: http://b.example/#top\n",
       "alerts.webhooks[1].url: a fragment"},
      {"webhooks:\n  - url: http://a.example/\n    kinds: [battery_lo]\n",
       "alerts.webhooks[0].kinds: unknown alert kind \"battery_lo\" (known: battery_low, "
       "video_low, disk_low)"},
      {"webhooks:\n  - url: http://a.example/\n    min_severity: urgent\n",
       "line 3: cannot unmarshal !!str `urgent` into notify.Severity (warning or critical)"},
      {"webhooks:\n  - url: http://a.example/\n    ca_file: /etc/ssl/certs/ca-certificates.crt\n",
       "alerts.webhooks[0].ca_file: only an https URL uses a CA file"},
      {"webhooks:\n  - url: https://a.example/\n    ca_file: " + missing + "\n",
       "alerts.webhooks[0].ca_file: cannot open " + missing},
      {"webhooks:\n  - url: https://a.example/\n    ca_file: " + dir.File("empty.pem") + "\n",
       "holds no PEM certificate"},
      {"webhooks: https://a.example/\n", "into []notify.WebhookTarget"},
      {"webhooks:\n  - https://a.example/\n", "into notify.WebhookTarget"},
  };
  // Matching by substring lets a case give only the start of a message, as "the port must be"; the
  // fragment case expects index [1], the entry at fault rather than the first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_THAT(decode(c.yaml).error, HasSubstr(c.error));
  }
}

TEST(WebhookTargetTest, TakesUrlsApart) {
  const struct {
    const char* url;
    bool tls;
    const char* host;
    uint16_t port;
    const char* target;
    const char* host_header;
    const char* origin;
  } cases[] = {
      {"https://chat.example/hooks/T0/B0/XyZ?x=1", true, "chat.example", 443,
       "/hooks/T0/B0/XyZ?x=1", "chat.example", "https://chat.example"},
      {"http://chat.example", false, "chat.example", 80, "/", "chat.example",
       "http://chat.example"},
      {"http://10.0.0.5:80/a%20b", false, "10.0.0.5", 80, "/a%20b", "10.0.0.5", "http://10.0.0.5"},
      {"https://[::1]:8443/x", true, "::1", 8443, "/x", "[::1]:8443", "https://[::1]:8443"},
      {"HTTPS://Chat.Example:443/", true, "Chat.Example", 443, "/", "Chat.Example",
       "https://Chat.Example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = ParseWebhookUrl(c.url);
    // ASSERT so u is never dereferenced when it holds an error.
    ASSERT_TRUE(u) << u.error().text();
    EXPECT_EQ(c.tls, u->tls);
    EXPECT_EQ(c.host, u->host);
    EXPECT_EQ(c.port, u->port);
    EXPECT_EQ(c.target, u->target);
    EXPECT_EQ(c.host_header, u->host_header);
    EXPECT_EQ(c.origin, u->origin);
  }
}

}  // namespace
}  // namespace corvane::notify
