// The real executable against a mosquitto that asks for credentials or
// speaks TLS only: the certificates are made here with openssl, the password
// file with mosquitto_passwd.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/mqtt/mqtt_support.hpp"
#include "tests/support/certificates.hpp"
#include "tests/support/support.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string hubConfig(const std::string& broker, const std::string& mqtt_lines) {
  return "port: {port}\ndb_path: data/hub.db\nmqtt:\n  broker: " + broker + "\n" + mqtt_lines;
}

// The first failed attempt's line, up to its cause.
std::string failedLine(const std::string& broker) {
  return "WARNING: MQTT connect to " + broker + " failed: ";
}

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
        hubConfig(broker_.address(), std::string("  username: ") + kUser + "\n" + c.secret_lines));
    EXPECT_TRUE(WaitForBrokerLink(hub.port(), true)) << hub.process().Stderr();
    const std::string log = hub.process().Stderr();
    EXPECT_THAT(log, HasSubstr("MQTT connected to " + broker_.address() + " as corvane-hub"));
    EXPECT_THAT(log, Not(HasSubstr("failed: ")));
    EXPECT_THAT(log, Not(HasSubstr(kPassword)));
  }
}

// A refused hub says why once, keeps serving, keeps trying (every 5 s) and
// connects once the broker accepts its password; the password is never
// logged.
TEST_F(BrokerPasswordTest, WrongPasswordIsRetriedUntilTheBrokerAcceptsIt) {
  WriteFile(files_.File("secret"), std::string(kWrongPassword) + "\n");
  Hub hub(hubConfig(broker_.address(), std::string("  username: ") + kUser +
                                           "\n  password_file: " + files_.File("secret") + "\n"));
  Process& p = hub.process();
  const std::string refused = failedLine(broker_.address()) + "broker refused: not authorized";
  ASSERT_TRUE(p.WaitForStderr(refused)) << p.Stderr();
  EXPECT_EQ(Http(hub.port(), "GET", "/health").status, 200);

  // The broker now takes the hub's password: the next retry connects.
  PasswordFile(kWrongPassword);
  broker_.Reload();
  EXPECT_TRUE(WaitForBrokerLink(hub.port(), true)) << p.Stderr();

  const std::string log = p.Stderr();
  // Once while the cause repeats, however many attempts it took.
  EXPECT_EQ(Count(log, "not authorized"), 1) << log;
  EXPECT_THAT(log, HasSubstr("MQTT connected to " + broker_.address()));
  EXPECT_THAT(log, Not(HasSubstr(kWrongPassword)));
  EXPECT_THAT(log, Not(HasSubstr(kPassword)));
}

// README's broker set-up, copied as written: only the port and the folder
// of its files differ.
TEST(ReadmeBroker, TheDocumentedMosquittoSetUpTakesTheHub) {
  std::string conf = ReadmeSnippet("conf.d/corvane.conf");
  ASSERT_THAT(conf, HasSubstr("listener 1883\n"));
  TempDir dir;
  // As README has it: the mosquitto user reads the password file through
  // its group.
  ::chmod(dir.path().c_str(), 0755);
  const std::string passwd = dir.File("passwd");
  WritePasswordFile(passwd, kUser, kPassword);
  const struct group* g = ::getgrnam("mosquitto");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(::chown(passwd.c_str(), 0, g->gr_gid), 0);
  ASSERT_EQ(::chmod(passwd.c_str(), 0640), 0);
  const int port = FreePort();
  conf.replace(conf.find("listener 1883"), 13, "listener " + std::to_string(port) + " 127.0.0.1");
  for (size_t at; (at = conf.find("/etc/mosquitto/")) != std::string::npos;) {
    conf.replace(at, 15, dir.path() + "/");
  }
  WriteFile(dir.File("corvane.conf"), conf);
  Process mosquitto({"mosquitto", "-c", dir.File("corvane.conf")}, dir.path());

  WriteFile(dir.File("secret"), std::string(kPassword) + "\n");
  Hub hub(hubConfig(
      "127.0.0.1:" + std::to_string(port),
      std::string("  username: ") + kUser + "\n  password_file: " + dir.File("secret") + "\n"));
  EXPECT_TRUE(WaitForBrokerLink(hub.port(), true)) << hub.process().Stderr() << mosquitto.Stderr();
}

// --- the log of a broker that cannot be used ---

// Each failed attempt says why, once while the cause repeats, and the hub
// serves meanwhile.
TEST_F(BrokerPasswordTest, EachCauseIsLoggedOnceWhileItRepeats) {
  Broker refusing;
  refusing.Stop();
  Broker silent;
  silent.Freeze();
  const struct {
    const char* name;
    const Broker& broker;
    const char* cause;
  } cases[] = {
      {"nothing listens", refusing, "connection refused"},
      {"the broker never answers", silent, "no answer from the broker in time (timeout)"},
      {"no credentials", broker_, "broker refused: not authorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hub hub(hubConfig(c.broker.address(), "  connect_timeout: 3s\n"));
    Process& p = hub.process();
    const std::string line = failedLine(c.broker.address()) + c.cause +
                             " (the hub serves meanwhile and tries again every 5s)";
    ASSERT_TRUE(p.WaitForStderr(line)) << p.Stderr();
    EXPECT_EQ(Http(hub.port(), "GET", "/health").status, 200);
    EXPECT_THAT(p.Stderr(), Not(HasSubstr("MQTT connected")));
    if (&c.broker == &broker_) {
      // The second attempt's failure, handled before the third attempt
      // starts, is not logged again.
      ASSERT_TRUE(broker_.WaitForLog("New connection from", 3, 30s));
      EXPECT_EQ(Count(p.Stderr(), c.cause), 1) << p.Stderr();
    }
  }
  silent.Kill();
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
    const char* failure;  // in the "MQTT connect to ... failed: ..." line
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
       "certificate verify failed"},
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
    Hub hub(hubConfig(address, c.tls_lines));
    Process& p = hub.process();
    if (c.connects) {
      EXPECT_TRUE(WaitForBrokerLink(hub.port(), true)) << p.Stderr();
      EXPECT_THAT(p.Stderr(), HasSubstr("MQTT connected to " + address + " as corvane-hub"));
    } else {
      EXPECT_TRUE(p.WaitForStderr(failedLine(address))) << p.Stderr();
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
  Hub hub(hubConfig(broker.address(),
                    std::string("  username: ") + kUser + "\n  password: " + kPassword +
                        "\n  tls:\n    enabled: true\n    ca_file: " + rig.Cert() + "\n"));
  EXPECT_TRUE(WaitForBrokerLink(hub.port(), true)) << hub.process().Stderr();
  EXPECT_THAT(hub.process().Stderr(), Not(HasSubstr(kPassword)));
}

}  // namespace
}  // namespace corvane::testing
