#include "cmd/server/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/support.hpp"

namespace corvane::server {
namespace {

using ::testing::HasSubstr;
using timefmt::kSecond;

// Loads `yaml` as config.yaml; returns the record or the error text.
Result<Config> Load(const std::string& yaml) {
  corvane::testing::TempDir dir;
  corvane::testing::WriteFile(dir.File("config.yaml"), yaml);
  return loadConfig(dir.File("config.yaml"));
}

TEST(LoadConfig, EmptyFileGivesDefaults) {
  for (const char* text : {"", "# only a comment\n", "~\n"}) {
    SCOPED_TRACE(text);
    auto cfg = Load(text);
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->port, "8080");
    EXPECT_EQ(cfg->db_path, "corvane.db");
    EXPECT_EQ(cfg->mqtt.broker, "localhost:1883");
    EXPECT_EQ(cfg->mqtt.client_id, "corvane-hub");
    EXPECT_EQ(cfg->api_key, "");
    EXPECT_EQ(cfg->read_timeout, 0);
    EXPECT_EQ(cfg->idle_timeout, 0);
    EXPECT_EQ(cfg->retention, 0);
  }
}

TEST(LoadConfig, RetentionIsAnAgeThatMustNotBeNegative) {
  const struct {
    const char* yaml;
    bool ok;
    timefmt::Duration want;
  } cases[] = {
      {"retention: 720h\n", true, 720 * 3600 * kSecond},
      {"retention: \"0s\"\n", true, 0},
      {"retention:\n", true, 0},
      {"retention: 30\n", false, 0},
      {"retention: -1h\n", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto cfg = Load(c.yaml);
    ASSERT_EQ(bool(cfg), c.ok) << (cfg ? "" : cfg.error().text());
    if (c.ok) {
      EXPECT_EQ(cfg->retention, c.want);
    }
  }
  auto negative = Load("retention: -1h\n");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().text(), "parse config: retention must not be negative");
}

TEST(LoadConfig, MissingFileNamesOperationAndFile) {
  corvane::testing::TempDir dir;
  auto cfg = loadConfig(dir.File("config.yaml"));
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().text(),
            "read config file: open " + dir.File("config.yaml") + ": no such file or directory");
}

TEST(LoadConfig, ValuesAreTakenAsWritten) {
  auto cfg = Load(
      "port: 9090\n"
      "db_path: data/x.db\n"
      "api_key: yes\n"
      "Port: 1\n"         // other letter case: ignored
      "log_level: debug\n"  // unknown: ignored
      "read_timeout: 30s\n"
      "idle_timeout: \"1m30s\"\n"
      "write_timeout: '0'\n"
      "mqtt:\n  broker: 10.0.0.5:1883\n  client_id: 007\n"
      "platform:\n  type: raspberry\n  max_cameras: 8.9\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->port, "9090");
  EXPECT_EQ(cfg->db_path, "data/x.db");
  EXPECT_EQ(cfg->api_key, "yes");
  EXPECT_EQ(cfg->read_timeout, 30 * kSecond);
  EXPECT_EQ(cfg->idle_timeout, 90 * kSecond);
  EXPECT_EQ(cfg->write_timeout, 0);
  EXPECT_EQ(cfg->mqtt.broker, "10.0.0.5:1883");
  EXPECT_EQ(cfg->mqtt.client_id, "007");
  EXPECT_EQ(cfg->platform.type, "raspberry");
  EXPECT_EQ(cfg->platform.max_cameras, 8);
}

TEST(LoadConfig, EmptyAndNullValuesTakeDefaults) {
  auto cfg = Load("port: \"\"\ndb_path:\nmqtt:\nplatform: ~\nread_timeout: null\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->port, "8080");
  EXPECT_EQ(cfg->db_path, "corvane.db");
  EXPECT_EQ(cfg->mqtt.broker, "localhost:1883");
  EXPECT_EQ(cfg->mqtt.client_id, "corvane-hub");
  EXPECT_EQ(cfg->read_timeout, 0);
}

TEST(LoadConfig, DurationsNeedUnits) {
  const struct {
    const char* value;
    bool ok;
    timefmt::Duration want;
  } cases[] = {
      {"30s", true, 30 * kSecond},     {"1.5h", true, 5400 * kSecond},
      {"250ms", true, kSecond / 4},    {"-5s", true, -5 * kSecond},
      {"'0'", true, 0},                {"\"0\"", true, 0},
      {"30", false, 0},                {"\"30\"", false, 0},
      {"0", false, 0},                 {"1.5", false, 0},
      {"true", false, 0},              {"\"\"", false, 0},
      {"30 s", false, 0},              {"[1s]", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto cfg = Load(std::string("read_timeout: ") + c.value + "\n");
    ASSERT_EQ(bool(cfg), c.ok) << (cfg ? "" : cfg.error().text());
    if (c.ok) {
      EXPECT_EQ(cfg->read_timeout, c.want);
    }
  }
}

TEST(LoadConfig, ValueErrorsAreCollectedWithLineNumbers) {
  auto cfg = Load(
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
    auto cfg = Load(c.yaml);
    ASSERT_FALSE(cfg);
    EXPECT_THAT(cfg.error().text(), HasSubstr(c.want));
  }
}

TEST(LoadConfig, RepeatedUnknownKeysAreIgnored) {
  auto cfg = Load("extra: 1\nextra: 2\nport: 7000\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->port, "7000");
}

}  // namespace
}  // namespace corvane::server
