/*
 * Tests loadConfig by writing YAML text to a config.yaml and checking either the returned Config's
 * fields and warnings, or its error text. The cases cover defaults for empty and null values,
 * durations that need units, retention bounds, proxy and host lists, broker credentials and TLS
 * files, alert thresholds, and warnings for unknown or doubtful keys. Errors are matched exactly
 * or by substring, and prefixes such as "parse config: " or "read config file: " name the step
 * that failed. Most tests go through load(); those that check a path inside a message call
 * loadConfig directly.
 */
#include "cmd/server/config.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/support.hpp"

namespace corvane::server {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Loads `yaml` as config.yaml; returns the record or the error text.
Result<Config> load(const std::string& yaml) {
  // Each call writes into its own TempDir, so no case sees a file left by another; the returned
  // Result is truthy on success and otherwise carries error().text().
  corvane::testing::TempDir dir;
  corvane::testing::WriteFile(dir.File("config.yaml"), yaml);
  return loadConfig(dir.File("config.yaml"));
}

TEST(LoadConfig, EmptyFileGivesDefaults) {
  // An empty file, a comment-only file and a YAML null "~" hold no mapping, yet each must load
  // with every default rather than fail.
  for (const char* text : {"", "# only a comment\n", "~\n"}) {
    SCOPED_TRACE(text);
    auto cfg = load(text);
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->port, "8080");
    EXPECT_EQ(cfg->db_path, "corvane.db");
    EXPECT_EQ(cfg->mqtt.broker, "localhost:1883");
    EXPECT_EQ(cfg->mqtt.client_id, "corvane-hub");
    EXPECT_FALSE(cfg->mqtt.persistent_session);
    EXPECT_EQ(cfg->api_key, "");
    EXPECT_EQ(cfg->read_timeout, 0s);
    EXPECT_EQ(cfg->idle_timeout, 0s);
    EXPECT_EQ(cfg->retention, 0s);
  }
}

TEST(LoadConfig, RetentionIsAnAgeThatMustNotBeNegative) {
  const struct {
    const char* yaml;
    bool ok;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"retention: 720h\n", true, 720h}, {"retention: \"0s\"\n", true, 0s},
      {"retention:\n", true, 0s},        {"retention: 30\n", false, 0s},
      {"retention: -1h\n", false, 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto cfg = load(c.yaml);
    ASSERT_EQ(bool(cfg), c.ok) << (cfg ? "" : cfg.error().text());
    if (c.ok) {
      EXPECT_EQ(cfg->retention, c.want);
    }
  }
  // The negative case is loaded again so the whole error text is compared, not just the failure
  // seen in the loop.
  auto negative = load("retention: -1h\n");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().text(), "parse config: retention must not be negative");
}

TEST(LoadConfig, MissingFileNamesOperationAndFile) {
  corvane::testing::TempDir dir;
  // No file is written here: the error must name the read step and the full path that could not be
  // opened.
  auto cfg = loadConfig(dir.File("config.yaml"));
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().text(),
            "read config file: open " + dir.File("config.yaml") + ": no such file or directory");
}

TEST(LoadConfig, ValuesAreTakenAsWritten) {
  // Values are taken as text where the field is text: port 9090 becomes "9090", "yes" stays a
  // string, and 007 keeps its zeros; "1m30s" is 90 s, a quoted '0' is zero, and 8.9 becomes 8.
  auto cfg = load(
      "port: 9090\n"
      "db_path: data/x.db\n"
      "api_key: yes\n"
      "Port: 1\n"           // other letter case: ignored
      "log_level: debug\n"  // unknown: ignored
      "read_timeout: 30s\n"
      "idle_timeout: \"1m30s\"\n"
      "write_timeout: '0'\n"
      "mqtt:\n  broker: 10.0.0.5:1883\n  client_id: 007\n  persistent_session: true\n"
      "platform:\n  type: raspberry\n  max_cameras: 8.9\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->port, "9090");
  EXPECT_EQ(cfg->db_path, "data/x.db");
  EXPECT_EQ(cfg->api_key, "yes");
  EXPECT_EQ(cfg->read_timeout, 30s);
  EXPECT_EQ(cfg->idle_timeout, 90s);
  EXPECT_EQ(cfg->write_timeout, 0s);
  EXPECT_EQ(cfg->mqtt.broker, "10.0.0.5:1883");
  EXPECT_EQ(cfg->mqtt.client_id, "007");
  EXPECT_TRUE(cfg->mqtt.persistent_session);
  EXPECT_EQ(cfg->platform.type, "raspberry");
  EXPECT_EQ(cfg->platform.max_cameras, 8);
}

TEST(LoadConfig, TrustedProxiesAbsentNullOrListed) {
  const struct {
    const char* yaml;
    std::optional<std::vector<std::string>> want;  // nullopt: not set (loopback)
  } cases[] = {
      {"port: 1\n", std::nullopt},
      {"trusted_proxies:\n", std::nullopt},
      {"trusted_proxies: []\n", std::vector<std::string>{}},
      {"trusted_proxies: [\"10.0.0.0/8\", 192.168.1.5]\n",
       std::vector<std::string>{"10.0.0.0/8", "192.168.1.5"}},
      {"trusted_proxies:\n  - ::1\n  - fd00::/8\n", std::vector<std::string>{"::1", "fd00::/8"}},
  };
  // An explicit empty list must differ from an absent key or a null value, so the expectation is
  // an optional vector rather than a plain one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto cfg = load(c.yaml);
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->trusted_proxies, c.want);
  }
  // Refused: a host name among addresses, a scalar instead of a list, and a nested list; only the
  // "parse config: " prefix is checked.
  for (const char* bad : {"trusted_proxies: [\"10.0.0.0/8\", \"proxy.lan\"]\n",
                          "trusted_proxies: 10.0.0.1\n", "trusted_proxies: [[1]]\n"}) {
    SCOPED_TRACE(bad);
    auto cfg = load(bad);
    ASSERT_FALSE(cfg);
    EXPECT_THAT(cfg.error().text(), ::testing::StartsWith("parse config: "));
  }
}

TEST(LoadConfig, AllowedHostsAndExportCap) {
  auto defaults = load("port: 1\n");
  ASSERT_TRUE(defaults) << defaults.error().text();
  EXPECT_EQ(defaults->allowed_hosts, std::nullopt);
  EXPECT_EQ(defaults->exports.max_concurrent, 4);

  // The names are kept with their letter case and trailing dot as written; the YAML key "export"
  // fills the exports field.
  auto set = load("allowed_hosts: [hub.rig.example, Proxy.Lan.]\nexport:\n  max_concurrent: 9\n");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->allowed_hosts, (std::vector<std::string>{"hub.rig.example", "Proxy.Lan."}));
  EXPECT_EQ(set->exports.max_concurrent, 9);

  // Refused: a host with a port, a wildcard, an empty name, a scalar instead of a list, and a
  // max_concurrent that is negative or not a number.
  for (const char* bad : {"allowed_hosts: [\"hub:8080\"]\n", "allowed_hosts: [\"*.example\"]\n",
                          "allowed_hosts: [\"\"]\n", "allowed_hosts: hub\n",
                          "export:\n  max_concurrent: -2\n", "export:\n  max_concurrent: x\n"}) {
    SCOPED_TRACE(bad);
    auto cfg = load(bad);
    ASSERT_FALSE(cfg);
    EXPECT_THAT(cfg.error().text(), ::testing::StartsWith("parse config: "));
  }
}

TEST(LoadConfig, EmptyAndNullValuesTakeDefaults) {
  // An empty string, an empty value, "~" and null all fall back to defaults, and a null mqtt
  // mapping still gives the default broker and client id.
  auto cfg = load("port: \"\"\ndb_path:\nmqtt:\nplatform: ~\nread_timeout: null\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->port, "8080");
  EXPECT_EQ(cfg->db_path, "corvane.db");
  EXPECT_EQ(cfg->mqtt.broker, "localhost:1883");
  EXPECT_EQ(cfg->mqtt.client_id, "corvane-hub");
  EXPECT_EQ(cfg->read_timeout, 0s);
}

TEST(LoadConfig, DurationsNeedUnits) {
  const struct {
    const char* value;
    bool ok;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"30s", true, 30s},  {"1.5h", true, 5400s}, {"250ms", true, 250ms}, {"-5s", true, -5s},
      {"'0'", true, 0s},   {"\"0\"", true, 0s},   {"30", false, 0s},      {"\"30\"", false, 0s},
      {"0", false, 0s},    {"1.5", false, 0s},    {"true", false, 0s},    {"\"\"", false, 0s},
      {"30 s", false, 0s}, {"[1s]", false, 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto cfg = load(std::string("read_timeout: ") + c.value + "\n");
    ASSERT_EQ(bool(cfg), c.ok) << (cfg ? "" : cfg.error().text());
    if (c.ok) {
      EXPECT_EQ(cfg->read_timeout, c.want);
    }
  }
}

TEST(LoadConfig, ValueErrorsAreCollectedWithLineNumbers) {
  auto cfg = load(
      "port: 8080\n"
      "write_timeout: 30\n"
      "idle_timeout: 5s\n"
      "platform:\n"
      "  max_cameras: many\n");
  ASSERT_FALSE(cfg);
  const std::string& text = cfg.error().text();
  EXPECT_THAT(text, HasSubstr("parse config: "));
  EXPECT_THAT(text, HasSubstr("line 2: cannot unmarshal !!int `30` into time.Duration"));
  EXPECT_THAT(text, HasSubstr("line 5: cannot unmarshal !!str `many` into int64"));
}

TEST(LoadConfig, RejectsWhatCannotBeARecord) {
  // Each input fails in a different place: a duplicate key, a sequence or plain text at the top, a
  // wrong scalar type, broken YAML syntax, or a scalar where a mapping is needed.
  const struct {
    const char* yaml;
    const char* want;
  } cases[] = {
      {"port: 1\nport: 2\n", "line 2: mapping key \"port\" already defined at line 1"},
      {"- a\n- b\n", "cannot unmarshal !!seq into main.Config"},
      {"just text\n", "cannot unmarshal !!str `just text` into main.Config"},
      {"platform:\n  max_cameras: true\n", "cannot unmarshal !!bool `true` into int64"},
      {"port: \"8080\n", "parse config: yaml: "},  // unterminated quote
      {"port: [1, 2\n", "parse config: yaml: "},
      {"mqtt: broker\n", "cannot unmarshal !!str `broker` into main.MQTTConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto cfg = load(c.yaml);
    ASSERT_FALSE(cfg);
    EXPECT_THAT(cfg.error().text(), HasSubstr(c.want));
  }
}

// An anchor used inside its own value makes a tree with a cycle. It decodes
// as any alias does, and the tree is freed (the sanitizer build's leak check
// fails the test otherwise), also when the text does not parse.
TEST(LoadConfig, AnchorUsedInsideItsOwnValue) {
  const struct {
    const char* yaml;
    const char* port;  // nullptr: an error containing `error`
    const char* error;
  } cases[] = {
      {"extra: &a [*a]\nport: \"7000\"\n", "7000", nullptr},
      {"mqtt: &m\n  client_id: hub-1\n  tls: *m\nport: \"7001\"\n", "7001", nullptr},
      {"trusted_proxies: &l [\"::1\", *l]\n", nullptr,
       "line 1: cannot unmarshal !!seq into string"},
      {"&d {*d", nullptr, "parse config: yaml: "},
  };
  // The first two cycles sit where the decoded value still works and the port is read; the third
  // must turn a sequence into a string and fails; the fourth never parses.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto cfg = load(c.yaml);
    if (c.port) {
      ASSERT_TRUE(cfg) << cfg.error().text();
      EXPECT_EQ(cfg->port, c.port);
    } else {
      ASSERT_FALSE(cfg);
      EXPECT_THAT(cfg.error().text(), HasSubstr(c.error));
    }
  }
}

TEST(LoadConfig, RepeatedUnknownKeysAreIgnored) {
  // A repeated unknown key is not refused, unlike the repeated port in RejectsWhatCannotBeARecord.
  auto cfg = load("extra: 1\nextra: 2\nport: 7000\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->port, "7000");
}

TEST(LoadConfig, BrokerCredentialsAndTls) {
  corvane::testing::TempDir dir;
  // The secret ends with CRLF and holds an inner space; the PEM files only need to exist, not hold
  // a valid certificate.
  corvane::testing::WriteFile(dir.File("secret"), "p4ss word\r\n");
  for (const char* file : {"ca.pem", "hub.pem", "hub.key"}) {
    corvane::testing::WriteFile(dir.File(file), "-----BEGIN-----\n");
  }
  auto cfg = load(
      "mqtt:\n"
      "  username: rig-hub\n"
      "  password_file: " +
      dir.File("secret") +
      "\n"
      "  tls:\n"
      "    enabled: true\n"
      "    ca_file: " +
      dir.File("ca.pem") + "\n    cert_file: " + dir.File("hub.pem") +
      "\n    key_file: " + dir.File("hub.key") +
      "\n"
      "    verify_server_name: false\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->mqtt.username, "rig-hub");
  EXPECT_EQ(cfg->mqtt.password, "p4ss word");  // one line end taken off, inner space kept
  EXPECT_TRUE(cfg->mqtt.tls.enabled);
  EXPECT_EQ(cfg->mqtt.tls.ca_file, dir.File("ca.pem"));
  EXPECT_EQ(cfg->mqtt.tls.cert_file, dir.File("hub.pem"));
  EXPECT_EQ(cfg->mqtt.tls.key_file, dir.File("hub.key"));
  EXPECT_FALSE(cfg->mqtt.tls.verify_server_name);

  // Absent: anonymous, plain TCP, and the name checked once TLS is on.
  auto plain = load("mqtt:\n  broker: a:1\n  tls:\n    enabled: false\n");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->mqtt.username, "");
  EXPECT_EQ(plain->mqtt.password, "");
  EXPECT_FALSE(plain->mqtt.tls.enabled);
  // verify_server_name comes out true even while TLS is disabled, so turning TLS on later checks
  // the name unless told otherwise.
  EXPECT_TRUE(plain->mqtt.tls.verify_server_name);
}

TEST(LoadConfig, RejectsBrokerSettingsThatCannotWork) {
  // Each case conflicts or cannot be used: both password forms, a password with no username, a key
  // without a cert, missing or non-regular files, a connect_timeout under 1s, and "yes" or "on"
  // where YAML needs true or a mapping.
  const struct {
    std::string yaml;
    std::string want;
  } cases[] = {
      {"mqtt:\n  username: u\n  password: x\n  password_file: /x\n",
       "parse config: mqtt: password and password_file are both set"},
      {"mqtt:\n  password: x\n", "parse config: mqtt: a password needs a username"},
      {"mqtt:\n  tls:\n    enabled: true\n    key_file: /k\n",
       "parse config: mqtt.tls: key_file needs cert_file"},
      {"mqtt:\n  tls:\n    enabled: true\n    ca_file: /nonexistent/ca.pem\n",
       "mqtt.tls.ca_file: open /nonexistent/ca.pem: no such file or directory"},
      {"mqtt:\n  username: u\n  password_file: /dev/zero\n",
       "read mqtt password file: /dev/zero is not a regular file"},
      {"mqtt:\n  connect_timeout: 100ms\n", "mqtt.connect_timeout must be at least 1s"},
      {"mqtt:\n  tls:\n    enabled: yes\n", "line 3: cannot unmarshal !!str `yes` into bool"},
      {"mqtt:\n  tls: on\n", "line 2: cannot unmarshal !!str `on` into main.MQTTTLSConfig"},
      {"mqtt:\n  username: u\n  password_file: /nonexistent/secret\n",
       "read mqtt password file: open /nonexistent/secret: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto cfg = load(c.yaml);
    ASSERT_FALSE(cfg);
    EXPECT_THAT(cfg.error().text(), HasSubstr(c.want));
  }
}

TEST(LoadConfig, AlertSettingsTakeDefaultsAndAreChecked) {
  auto defaults = load("");
  ASSERT_TRUE(defaults) << defaults.error().text();
  EXPECT_EQ(defaults->alerts.battery_pct, 15);
  EXPECT_EQ(defaults->alerts.video_sec, 300);
  EXPECT_EQ(defaults->alerts.broker_down_after, 30s);
  EXPECT_EQ(defaults->alerts.min_free_mb, 200);
  EXPECT_FALSE(defaults->alerts.mqtt);

  // Zero is accepted for battery_pct, video_sec and min_free_mb, and a config with only known keys
  // produces no warnings.
  auto set = load(
      "alerts:\n  battery_pct: 0\n  video_sec: 0\n  broker_down_after: 2m\n  min_free_mb: 0\n"
      "  mqtt: true\n");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->alerts.battery_pct, 0);
  EXPECT_EQ(set->alerts.video_sec, 0);
  EXPECT_EQ(set->alerts.broker_down_after, 2min);
  EXPECT_EQ(set->alerts.min_free_mb, 0);
  EXPECT_TRUE(set->alerts.mqtt);
  EXPECT_TRUE(set->warnings.empty());

  const struct {
    std::string yaml;
    std::string want;
  } cases[] = {
      {"alerts:\n  battery_pct: 101\n", "alerts.battery_pct must be between 0 and 100"},
      {"alerts:\n  video_sec: -1\n", "alerts.video_sec must not be negative"},
      {"alerts:\n  broker_down_after: 0s\n", "alerts.broker_down_after must be more than zero"},
      {"alerts:\n  min_free_mb: -5\n", "alerts.min_free_mb must not be negative"},
      {"alerts:\n  mqtt: yes\n", "line 2: cannot unmarshal !!str `yes` into bool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto cfg = load(c.yaml);
    ASSERT_FALSE(cfg);
    EXPECT_THAT(cfg.error().text(), HasSubstr(c.want));
  }
  // A misspelt alert key still loads; the warning names the full dotted path and the closest known
  // key.
  auto slip = load("alerts:\n  battery_pc: 10\n");
  ASSERT_TRUE(slip);
  EXPECT_THAT(
      slip->warnings,
      ::testing::ElementsAre(HasSubstr(
          R"(unknown setting "alerts.battery_pc" ignored (did you mean "alerts.battery_pct"?))")));
}

// The password file becomes the password: a small regular file with text.
TEST(LoadConfig, PasswordFileMustHoldAShortSecret) {
  corvane::testing::TempDir dir;
  // "" and "\n" both count as empty once one line end is removed; exactly 4096 bytes are accepted
  // and 4097 are refused, so the limit is inclusive.
  const struct {
    const char* name;
    std::string content;
    std::string want;  // empty: accepted
  } cases[] = {
      {"empty", "", " is empty"},
      {"only a line end", "\n", " is empty"},
      {"4 KiB", std::string(4096, 'x'), ""},
      {"over 4 KiB", std::string(4097, 'x'), " is larger than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("secret");
    corvane::testing::WriteFile(path, c.content);
    auto cfg = load("mqtt:\n  username: u\n  password_file: " + path + "\n");
    if (c.want.empty()) {
      ASSERT_TRUE(cfg) << cfg.error().text();
      // The accepted content has no line end, so the password must equal the file's bytes
      // unchanged.
      EXPECT_EQ(cfg->mqtt.password, c.content);
    } else {
      ASSERT_FALSE(cfg);
      EXPECT_EQ(cfg.error().text(), "read mqtt password file: " + path + c.want);
    }
  }
}

TEST(LoadConfig, RetentionZeroKeepsAllAndShortOnesAreRefused) {
  // A bare 0 is accepted for retention as "keep everything", though bare numbers are refused for
  // other durations; anything under 1h is refused, and "30d" gets a hint.
  const struct {
    const char* yaml;
    std::string want;  // the error; empty: accepted
  } cases[] = {
      {"retention: 0\n", ""},
      {"retention: 1h\n", ""},
      {"retention: 59m\n", "parse config: retention must be at least 1h (or 0 to keep everything)"},
      {"retention: 1s\n", "parse config: retention must be at least 1h (or 0 to keep everything)"},
      {"retention: 30d\n", "30 days is 720h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto cfg = load(c.yaml);
    if (c.want.empty()) {
      EXPECT_TRUE(cfg) << cfg.error().text();
    } else {
      ASSERT_FALSE(cfg);
      EXPECT_THAT(cfg.error().text(), HasSubstr(c.want));
    }
  }
}

// Settings taken but doubted: each is one warning, naming the file and the
// setting.
TEST(LoadConfig, DoubtfulSettingsAreWarnedAbout) {
  corvane::testing::TempDir dir;
  corvane::testing::WriteFile(dir.File("open-secret"), "pw\n");
  ::chmod(dir.File("open-secret").c_str(), 0644);
  const struct {
    // Unknown keys with a close match get a suggestion, including a case difference and a hyphen;
    // log_level gets none; TLS files without enabled give a warning rather than an error, even for
    // a missing ca_file.
    std::string yaml;
    std::string want;  // the warning after "<path>: "; empty: none
  } cases[] = {
      {"retension: 720h\n", R"(unknown setting "retension" ignored (did you mean "retention"?))"},
      {"mqtt:\n  password_flie: /x\n",
       R"(unknown setting "mqtt.password_flie" ignored (did you mean "mqtt.password_file"?))"},
      {"mqtt:\n  tls:\n    ca-file: /x\n",
       R"(unknown setting "mqtt.tls.ca-file" ignored (did you mean "mqtt.tls.ca_file"?))"},
      {"Port: 1\n", R"(unknown setting "Port" ignored (did you mean "port"?))"},
      {"log_level: debug\n", R"(unknown setting "log_level" ignored)"},
      {"mqtt:\n  tls:\n    ca_file: /nonexistent/ca.pem\n",
       "mqtt.tls has files but enabled is not true: connecting without TLS"},
      {"mqtt:\n  username: u\n  password_file: " + dir.File("open-secret") + "\n",
       "mqtt.password_file " + dir.File("open-secret") +
           " is readable by every user (mode 0644): chmod o-r " + dir.File("open-secret")},
      {"port: 1\nmqtt:\n  broker: a:1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    // A fresh directory per case, with loadConfig called directly, gives the known path that each
    // warning must start with.
    corvane::testing::TempDir config_dir;
    const std::string path = config_dir.File("config.yaml");
    corvane::testing::WriteFile(path, c.yaml);
    auto cfg = loadConfig(path);
    ASSERT_TRUE(cfg) << cfg.error().text();
    if (c.want.empty()) {
      EXPECT_THAT(cfg->warnings, ::testing::IsEmpty());
    } else {
      // ElementsAre with one matcher requires exactly one warning, so a second warning for the
      // same setting would fail the case.
      EXPECT_THAT(cfg->warnings, ::testing::ElementsAre(path + ": " + c.want));
    }
  }
}

}  // namespace
}  // namespace corvane::server
