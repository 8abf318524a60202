// The real executable against a mosquitto that asks for credentials or
// speaks TLS only: the certificates are made here with openssl, the password
// file with mosquitto_passwd.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/mqtt/mqtt_support.hpp"
#include "tests/support/certificates.hpp"
#include "tests/support/support.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string HubConfig(const std::string& broker, const std::string& mqtt_lines) {
  return "port: {port}\ndb_path: data/hub.db\nmqtt:\n  broker: " + broker + "\n" + mqtt_lines;
}

constexpr const char* kConnectTimeoutWarning =
    "WARNING: MQTT subscriber failed to connect: mqtt connect timeout (running without MQTT)";

// --- user name and password ---

constexpr const char* kUser = "rig-hub";
constexpr const char* kPassword = "Corr3ct-Horse-77";
constexpr const char* kWrongPassword = "Wr0ng-Battery-55";

class BrokerPasswordTest : public ::testing::Test {
 protected:
  BrokerPasswordTest()
      : broker_("allow_anonymous false\npassword_file " + PasswordFile(kPassword) + "\n") {}

  // mosquitto's password file with kUser's password set to `password`.
  std::string PasswordFile(const std::string& password) {
    WritePasswordFile(files_.File("passwords"), kUser, password);
    return files_.File("passwords");
  }

  TempDir files_;
  Broker broker_;
};

TEST_F(BrokerPasswordTest, RightCredentialsConnect) {
  const struct {
    const char* name;
    std::string secret_lines;  // how the password is given
  } cases[] = {
      {"inline", std::string("  password: ") + kPassword + "\n"},
      {"file with a line end", "  password_file: " + files_.File("secret-nl") + "\n"},
      {"file without one", "  password_file: " + files_.File("secret") + "\n"},
  };
  WriteFile(files_.File("secret-nl"), std::string(kPassword) + "\n");
  WriteFile(files_.File("secret"), kPassword);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hub hub(
        HubConfig(broker_.address(), std::string("  username: ") + kUser + "\n" + c.secret_lines));
    EXPECT_TRUE(WaitForBrokerLink(hub.port(), true)) << hub.process().Stderr();
    const std::string log = hub.process().Stderr();
    EXPECT_THAT(log, HasSubstr("MQTT connected to " + broker_.address() + " as corvane-hub"));
    EXPECT_THAT(log, Not(HasSubstr("MQTT connect failed")));
    EXPECT_THAT(log, Not(HasSubstr(kPassword)));
  }
}

// A refused hub says why, keeps serving, keeps trying (every 5 s) and
// connects once the broker accepts its password; the password is never
// logged.
TEST_F(BrokerPasswordTest, WrongPasswordIsRetriedUntilTheBrokerAcceptsIt) {
  WriteFile(files_.File("secret"), std::string(kWrongPassword) + "\n");
  Hub hub(HubConfig(broker_.address(), std::string("  username: ") + kUser +
                                           "\n  password_file: " + files_.File("secret") + "\n"));
  Process& p = hub.process();
  ASSERT_TRUE(p.WaitForStderr(kConnectTimeoutWarning)) << p.Stderr();
  EXPECT_EQ(Http(hub.port(), "GET", "/health").status, 200);
  // The first attempt and the retries each say why.
  ASSERT_TRUE(
      p.WaitForStderr("MQTT connect failed: broker refused: not authorized (will retry)", 15s, 3))
      << p.Stderr();

  // The broker now takes the hub's password: the next retry connects.
  PasswordFile(kWrongPassword);
  broker_.Reload();
  EXPECT_TRUE(WaitForBrokerLink(hub.port(), true)) << p.Stderr();

  const std::string log = p.Stderr();
  EXPECT_THAT(log, Not(HasSubstr(kWrongPassword)));
  EXPECT_THAT(log, Not(HasSubstr(kPassword)));
}

// Without credentials the hub is as quiet about refusals as it always was.
TEST_F(BrokerPasswordTest, AnonymousHubLogsNoAttempts) {
  Hub hub(HubConfig(broker_.address(), ""));
  ASSERT_TRUE(hub.process().WaitForStderr(kConnectTimeoutWarning)) << hub.process().Stderr();
  EXPECT_THAT(hub.process().Stderr(), Not(HasSubstr("MQTT connect failed")));
}

// --- TLS ---

// One TLS broker per case: the server certificate, what the broker asks of
// clients, and what the hub trusts and presents.
TEST(BrokerTlsTest, HubTrustsOnlyItsCaAndChecksTheServerName) {
  Authority rig("rig-ca");
  Authority other("other-ca");
  const auto for_loopback = rig.Issue("localhost", "DNS:localhost,IP:127.0.0.1");
  const auto for_elsewhere = rig.Issue("elsewhere.test", "DNS:elsewhere.test");
  const auto client = rig.Issue("rig-hub", "DNS:rig-hub");
  const auto foreign_client = other.Issue("rig-hub", "DNS:rig-hub");

  struct Case {
    const char* name;
    Authority::Issued server;
    bool require_client_cert;
    std::string host;  // of the broker address the hub dials
    std::string tls_lines;
    bool connects;
    const char* failure;  // in the "MQTT connect failed: ..." line
  };
  const std::string enabled = "  tls:\n    enabled: true\n";
  const std::string rig_ca = "    ca_file: " + rig.Cert() + "\n";
  const std::string other_ca = "    ca_file: " + other.Cert() + "\n";
  const std::string client_cert =
      "    cert_file: " + client.cert + "\n    key_file: " + client.key + "\n";
  const std::string foreign_cert =
      "    cert_file: " + foreign_client.cert + "\n    key_file: " + foreign_client.key + "\n";
  const Case cases[] = {
      {"right CA, by address", for_loopback, false, "127.0.0.1", enabled + rig_ca, true, ""},
      {"right CA, by name", for_loopback, false, "localhost", enabled + rig_ca, true, ""},
      {"unrelated CA", for_loopback, false, "127.0.0.1", enabled + other_ca, false,
       "certificate verify failed (will retry)"},
      {"certificate for another host", for_elsewhere, false, "127.0.0.1", enabled + rig_ca, false,
       "its certificate does not name that host"},
      {"another host, name check off", for_elsewhere, false, "127.0.0.1",
       enabled + rig_ca + "    verify_server_name: false\n", true, ""},
      {"client certificate presented", for_loopback, true, "127.0.0.1",
       enabled + rig_ca + client_cert, true, ""},
      {"client certificate missing", for_loopback, true, "127.0.0.1", enabled + rig_ca, false, ""},
      {"client certificate from another CA", for_loopback, true, "127.0.0.1",
       enabled + rig_ca + foreign_cert, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Broker broker("allow_anonymous true\ncafile " + rig.Cert() + "\ncertfile " + c.server.cert +
                  "\nkeyfile " + c.server.key + "\n" +
                  (c.require_client_cert ? "require_certificate true\n" : ""));
    const std::string address = c.host + ":" + std::to_string(broker.port());
    Hub hub(HubConfig(address, c.tls_lines));
    Process& p = hub.process();
    if (c.connects) {
      EXPECT_TRUE(WaitForBrokerLink(hub.port(), true)) << p.Stderr();
      EXPECT_THAT(p.Stderr(), HasSubstr("MQTT connected to " + address + " as corvane-hub"));
    } else {
      EXPECT_TRUE(p.WaitForStderr(kConnectTimeoutWarning)) << p.Stderr();
      EXPECT_TRUE(p.WaitForStderr("MQTT connect failed: ")) << p.Stderr();
      EXPECT_THAT(p.Stderr(), HasSubstr(c.failure));
      EXPECT_THAT(p.Stderr(), Not(HasSubstr("MQTT subscribed")));
    }
  }
}

// Credentials travel inside TLS just as over plain TCP.
TEST(BrokerTlsTest, PasswordOverTls) {
  Authority rig("rig-ca");
  const auto server = rig.Issue("localhost", "DNS:localhost,IP:127.0.0.1");
  TempDir files;
  WritePasswordFile(files.File("passwords"), kUser, kPassword);
  Broker broker("allow_anonymous false\npassword_file " + files.File("passwords") + "\ncafile " +
                rig.Cert() + "\ncertfile " + server.cert + "\nkeyfile " + server.key + "\n");
  Hub hub(HubConfig(broker.address(),
                    std::string("  username: ") + kUser + "\n  password: " + kPassword +
                        "\n  tls:\n    enabled: true\n    ca_file: " + rig.Cert() + "\n"));
  EXPECT_TRUE(WaitForBrokerLink(hub.port(), true)) << hub.process().Stderr();
  EXPECT_THAT(hub.process().Stderr(), Not(HasSubstr(kPassword)));
}

}  // namespace
}  // namespace corvane::testing
