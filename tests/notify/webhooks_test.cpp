// Webhook delivery to receivers on loopback: what a request carries, what
// is tried again and what is given up, the targets' filters, HTTPS, and a
// receiver that never answers.

#include "internal/notify/webhooks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>

#include "tests/notify/receiver.hpp"
#include "tests/support/certificates.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/support.hpp"
#include "tests/support/text.hpp"

namespace corvane::notify {
namespace {

using testing::Eventually;
using ::testing::HasSubstr;
using testing::Receiver;
using testing::StderrCapture;

// Counts what the sender reports, as the hub's metrics do.
struct Outcomes {
  std::atomic<int> sent{0};
  std::atomic<int> failed{0};
  std::function<void(Outcome)> Hook() {
    return [this](Outcome o) { ++(o == Outcome::kSent ? sent : failed); };
  }
};

// Pauses short enough for a test; nothing here waits on a pause's length.
WebhookOptions quick(Outcomes& outcomes) {
  WebhookOptions o;
  o.first_pause = 10ms;
  o.max_pause = 40ms;
  o.on_outcome = outcomes.Hook();
  return o;
}

int countLines(const StderrCapture& log, const std::string& text) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

TEST(WebhooksTest, PostsTheBodyWithItsSignature) {
  Receiver receiver({});
  Outcomes outcomes;
  const std::string body = R"({"version":1,"event":"raised","alert":{"id":7}})";
  {
    Webhooks webhooks({{.url = receiver.Url("/signed?token=a%20b"), .secret = "s3cret"},
                       {.url = receiver.Url("/plain")}},
                      quick(outcomes));
    webhooks.Enqueue(body, "battery_low", Severity::kWarning);
    ASSERT_TRUE(receiver.WaitForRequests(2));
    ASSERT_TRUE(Eventually([&] { return outcomes.sent == 2; }));
  }
  std::map<std::string, Receiver::Request> by_target;
  for (auto& r : receiver.Requests()) by_target[r.target] = r;
  ASSERT_EQ(2u, by_target.size());
  const auto& signed_req = by_target["/signed?token=a%20b"];
  EXPECT_EQ(body, signed_req.body);
  EXPECT_EQ("application/json", signed_req.content_type);
  EXPECT_EQ(Signature("s3cret", body), signed_req.signature);
  const auto& plain = by_target["/plain"];
  EXPECT_EQ(body, plain.body);
  EXPECT_EQ("", plain.signature);
  EXPECT_EQ(0, outcomes.failed);
}

TEST(WebhooksTest, SignatureIsHexHmacSha256) {
  // RFC 4231, test case 2.
  EXPECT_EQ("sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
            Signature("Jefe", "what do ya want for nothing?"));
}

// A receiver answers the first requests from a script; notification A is
// sent, then B once A's fate is settled. The receiver's log shows whether A
// was tried again, and B arriving after it shows A was not tried after
// that.
TEST(WebhooksTest, TriesAgainOnlyWhatMayWorkLater) {
  const struct {
    std::vector<unsigned> answers;
    std::vector<std::string> bodies;  // as the receiver got them
    int sent, failed;
  } cases[] = {
      {{500, 503, 502}, {"A", "A", "A", "A", "B"}, 2, 0},
      {{429, 408}, {"A", "A", "A", "B"}, 2, 0},
      {{404}, {"A", "B"}, 1, 1},
      {{302}, {"A", "B"}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.answers));
    Receiver receiver({.answers = c.answers});
    Outcomes outcomes;
    StderrCapture log;
    {
      Webhooks webhooks({{.url = receiver.Url()}}, quick(outcomes));
      webhooks.Enqueue("A", "battery_low", Severity::kWarning);
      ASSERT_TRUE(Eventually([&] { return outcomes.sent + outcomes.failed == 1; }));
      webhooks.Enqueue("B", "battery_low", Severity::kWarning);
      ASSERT_TRUE(Eventually([&] { return outcomes.sent + outcomes.failed == 2; }));
    }
    std::vector<std::string> bodies;
    for (auto& r : receiver.Requests()) bodies.push_back(r.body);
    EXPECT_EQ(c.bodies, bodies);
    EXPECT_EQ(c.sent, outcomes.sent);
    EXPECT_EQ(c.failed, outcomes.failed);
    // One episode: a line when it starts, one when it ends, none per try.
    EXPECT_EQ(1, countLines(log, "delivery failing"));
    EXPECT_EQ(1, countLines(log, "delivering again"));
    EXPECT_THAT(log.Text(), HasSubstr(receiver.Url("")));
    EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("/hook")));
  }
}

TEST(WebhooksTest, GivesUpWhenTheReceiverStaysDown) {
  std::string url;
  {
    Receiver gone({});
    url = gone.Url();
  }  // the port is closed now
  Outcomes outcomes;
  StderrCapture log;
  WebhookOptions options = quick(outcomes);
  options.give_up_after = 300ms;
  Webhooks webhooks({{.url = url}}, options);
  webhooks.Enqueue("A", "disk_low", Severity::kCritical);
  ASSERT_TRUE(Eventually([&] { return outcomes.failed == 1; }));
  EXPECT_EQ(0, outcomes.sent);
  EXPECT_EQ(1, countLines(log, "delivery failing: connect: Connection refused"));
  EXPECT_EQ(1, countLines(log, "a notification was dropped after"));
  EXPECT_EQ(0, countLines(log, "delivering again"));
}

// A receiver that takes the request and never answers: each attempt ends
// at its time limit, the queue is bounded (the oldest dropped and counted
// failed), Enqueue never waits, and stopping cuts the attempt off.
TEST(WebhooksTest, SilentReceiverHoldsNothingUp) {
  Receiver receiver({.silent = true});
  Outcomes outcomes;
  StderrCapture log;
  {
    WebhookOptions options = quick(outcomes);
    options.attempt_timeout = 200ms;
    options.queue_capacity = 100;
    Webhooks webhooks({{.url = receiver.Url()}}, options);
    for (int i = 0; i < 250; ++i) {
      webhooks.Enqueue("n" + std::to_string(i), "battery_low", Severity::kWarning);
    }
    // The first notification was taken before or after the queue filled.
    EXPECT_THAT(outcomes.failed.load(), ::testing::AnyOf(149, 150));
    ASSERT_TRUE(receiver.WaitForRequests(2));  // tried again after the time limit
    EXPECT_TRUE(log.WaitFor("no answer within 200ms"));
  }
  EXPECT_EQ(1, countLines(log, "the oldest is dropped"));
  EXPECT_EQ(1, countLines(log, "delivery failing"));
  EXPECT_THAT(log.Text(), ::testing::ContainsRegex("stopping with 10[01] notification\\(s\\) not "
                                                   "delivered"));
  EXPECT_EQ(0, outcomes.sent);
}

TEST(WebhooksTest, TargetsGetTheKindsAndSeveritiesTheyAskFor) {
  Receiver receiver({});
  Outcomes outcomes;
  {
    Webhooks webhooks(
        {
            {.url = receiver.Url("/all")},
            {.url = receiver.Url("/critical"), .min_severity = Severity::kCritical},
            {.url = receiver.Url("/battery"), .kinds = std::vector<std::string>{"battery_low"}},
            {.url = receiver.Url("/battery-critical"),
             .kinds = std::vector<std::string>{"battery_low"},
             .min_severity = Severity::kCritical},
            {.url = receiver.Url("/warning"), .min_severity = Severity::kWarning},
        },
        quick(outcomes));
    webhooks.Enqueue("battery warning", "battery_low", Severity::kWarning);
    webhooks.Enqueue("battery critical", "battery_low", Severity::kCritical);
    webhooks.Enqueue("video critical", "video_low", Severity::kCritical);
    ASSERT_TRUE(Eventually([&] { return outcomes.sent == 11; }));
  }
  std::map<std::string, std::vector<std::string>> got;
  for (auto& r : receiver.Requests()) got[r.target].push_back(r.body);
  const std::map<std::string, std::vector<std::string>> want = {
      {"/all", {"battery warning", "battery critical", "video critical"}},
      {"/critical", {"battery critical", "video critical"}},
      {"/battery", {"battery warning", "battery critical"}},
      {"/battery-critical", {"battery critical"}},
      {"/warning", {"battery warning", "battery critical", "video critical"}},
  };
  EXPECT_EQ(want, got);
}

// HTTPS checks the receiver's certificate against the system's CAs and the
// target's ca_file, and its name against the URL's host.
TEST(WebhooksTest, HttpsTrustsOnlyCertificatesForTheHost) {
  testing::Authority ca("webhook-ca");
  const auto localhost = ca.Issue("localhost", "DNS:localhost,IP:127.0.0.1");
  const auto elsewhere = ca.Issue("elsewhere.example", "DNS:elsewhere.example");
  const struct {
    const char* name;
    testing::Authority::Issued cert;
    const char* host;
    bool with_ca;
    bool delivered;
  } cases[] = {
      {"address in the certificate", localhost, "127.0.0.1", true, true},
      {"name in the certificate", localhost, "localhost", true, true},
      {"CA not trusted", localhost, "127.0.0.1", false, false},
      {"certificate for another host", elsewhere, "127.0.0.1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver receiver({.cert_file = c.cert.cert, .key_file = c.cert.key});
    Outcomes outcomes;
    StderrCapture log;
    WebhookOptions options = quick(outcomes);
    options.give_up_after = 300ms;
    {
      Webhooks webhooks({{.url = "https://" + std::string(c.host) + ":" +
                                 std::to_string(receiver.port()) + "/hook",
                          .ca_file = c.with_ca ? ca.Cert() : ""}},
                        options);
      webhooks.Enqueue("{}", "broker_down", Severity::kCritical);
      ASSERT_TRUE(Eventually([&] { return outcomes.sent + outcomes.failed == 1; }));
    }
    if (c.delivered) {
      EXPECT_EQ(1, outcomes.sent);
      ASSERT_EQ(1u, receiver.Requests().size());
      EXPECT_EQ("{}", receiver.Requests()[0].body);
    } else {
      EXPECT_EQ(1, outcomes.failed);
      EXPECT_TRUE(receiver.Requests().empty());
      EXPECT_THAT(log.Text(), HasSubstr("TLS handshake: certificate verify failed"));
    }
  }
}

// README's receiver, run as written on a loopback port: it takes what the
// hub signs with its secret and refuses what is signed with another.
TEST(WebhooksTest, ReadmeReceiverChecksTheSignature) {
  std::string script = testing::ReadmeSnippet("A receiver that checks the signature");
  const std::string listen = "((\"\", 9000)";
  ASSERT_NE(std::string::npos, script.find(listen)) << script;
  testing::TempDir dir;
  for (int tries = 0; tries < 5; ++tries) {
    const int port = testing::FreePort();
    std::string local = script;
    local.replace(local.find(listen), listen.size(),
                  "((\"127.0.0.1\", " + std::to_string(port) + ")");
    testing::WriteFile(dir.File("receiver.py"), local);
    testing::Process receiver({"python3", dir.File("receiver.py")}, dir.path());
    if (!testing::WaitForPort(port, 10s)) continue;  // another program took the port

    Outcomes outcomes;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    {
      Webhooks good({{.url = url, .secret = "a-long-random-string"}}, quick(outcomes));
      good.Enqueue(R"({"version":1,"event":"cleared"})", "video_low", Severity::kWarning);
      ASSERT_TRUE(Eventually([&] { return outcomes.sent == 1; }));
    }
    {
      Webhooks forged({{.url = url, .secret = "guessed"}}, quick(outcomes));
      forged.Enqueue(R"({"version":1,"event":"forged"})", "video_low", Severity::kWarning);
      ASSERT_TRUE(Eventually([&] { return outcomes.failed == 1; }));  // 401: not tried again
    }
    EXPECT_TRUE(receiver.WaitForStdout(R"({"version":1,"event":"cleared"})"));
    EXPECT_THAT(receiver.Stdout(), ::testing::Not(HasSubstr("forged")));
    return;
  }
  FAIL() << "no free port for the receiver";
}

}  // namespace
}  // namespace corvane::notify
