// The real executable: start-up, the request steps as seen in the request
// log, the health check and shutdown.

#include <signal.h>

#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/support.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The request-log lines, parsed.
struct LogLine {
  std::string id, method, url, proto, from;
  int status;
  long bytes;
  std::string took;
};

std::vector<LogLine> RequestLog(const std::string& out) {
  static const std::regex kLine(
      R"re(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[([^\]]+)\] "(\S+) (\S+) (\S+)" from (\S+) - (\d{3}) (\d+)B in (\S+)$)re");
  std::vector<LogLine> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kLine)) {
      lines.push_back({m[1], m[2], m[3], m[4], m[5], std::stoi(m[6]), std::stol(m[7]), m[8]});
    } else {
      ADD_FAILURE() << "unexpected request-log line: " << line;
    }
  }
  return lines;
}

TEST(Hub, HealthAnswersAndIsLogged) {
  Hub hub;
  auto res = Http(hub.port(), "GET", "/health");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, R"({"status":"ok"})");

  ASSERT_TRUE(hub.process().WaitForStdout("/health"));
  auto log = RequestLog(hub.process().Stdout());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0].id, ::testing::MatchesRegex(R"([^/]+/[A-Za-z0-9]{10}-000001)"));
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].url, "http://127.0.0.1:" + std::to_string(hub.port()) + "/health");
  EXPECT_EQ(log[0].proto, "HTTP/1.1");
  EXPECT_THAT(log[0].from, ::testing::MatchesRegex(R"(127\.0\.0\.1:[0-9]+)"));
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[0].bytes, 15);
  EXPECT_THAT(log[0].took, ::testing::MatchesRegex(R"([0-9.]+(ns|µs|ms|s))"));
  // Not a terminal: no colour codes.
  EXPECT_THAT(hub.process().Stdout(), Not(HasSubstr("\033[")));
}

TEST(Hub, RequestIdsAndClientAddresses) {
  Hub hub;
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string id;    // expected id, or "" for a generated one
    std::string from;  // expected address, or "" for the connection's own
  } cases[] = {
      {{{"X-Request-Id", "abc"}}, "abc", ""},
      {{}, "", ""},
      {{}, "", ""},
      {{{"X-Forwarded-For", "203.0.113.9, 10.0.0.1"}}, "", "203.0.113.9"},
      {{{"X-Forwarded-For", "not-an-address"}}, "", ""},
      {{{"X-Real-IP", "2001:db8::1"}, {"X-Forwarded-For", "203.0.113.9"}}, "", "2001:db8::1"},
      {{{"True-Client-IP", "198.51.100.7"}, {"X-Real-IP", "192.0.2.1"}}, "", "198.51.100.7"},
      {{{"True-Client-IP", "bogus"}, {"X-Real-IP", "192.0.2.1"}}, "", ""},
  };
  for (const auto& c : cases) Http(hub.port(), "GET", "/health", c.headers);

  ASSERT_TRUE(hub.process().WaitForStdout(" in ", 10s, std::size(cases)));
  auto log = RequestLog(hub.process().Stdout());
  ASSERT_EQ(log.size(), std::size(cases));
  int counter = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    if (cases[i].id.empty()) {
      ++counter;
      char want[16];
      std::snprintf(want, sizeof want, "-%06d", counter);
      EXPECT_THAT(log[i].id, ::testing::EndsWith(want));
    } else {
      EXPECT_EQ(log[i].id, cases[i].id);
    }
    if (cases[i].from.empty()) {
      EXPECT_THAT(log[i].from, ::testing::StartsWith("127.0.0.1:"));
    } else {
      EXPECT_EQ(log[i].from, cases[i].from);
    }
  }
}

TEST(Hub, MethodsOutsideTheStandardNineGet405Everywhere) {
  Hub hub("port: {port}\napi_key: secret\n");
  for (const char* path : {"/health", "/", "/api/v1/cameras", "/anything"}) {
    SCOPED_TRACE(path);
    auto res = Http(hub.port(), "PROPFIND", path);
    EXPECT_EQ(res.status, 405);
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(res.Header("Allow"), "");
  }
  // Other methods on /health are not refused: another route serves them.
  EXPECT_NE(Http(hub.port(), "POST", "/health").status, 405);
}

TEST(Hub, SigtermShutsDownCleanly) {
  Hub hub;
  hub.process().Signal(SIGTERM);
  auto status = hub.process().Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_THAT(hub.process().Stderr(), HasSubstr("Shutting down server..."));
}

TEST(Hub, SecondSignalDuringShutdownIsAbsorbed) {
  Hub hub;
  // An open request keeps the server in its grace period: its body never
  // comes, and the server's go-ahead shows the request is being read.
  Connection slow(hub.port());
  slow.Send("POST /health HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  ASSERT_TRUE(slow.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n")) << slow.received();
  hub.process().Signal(SIGINT);
  ASSERT_TRUE(hub.process().WaitForStderr("Shutting down server..."));
  hub.process().Signal(SIGINT);
  EXPECT_FALSE(hub.process().Wait(1s)) << "second signal ended the process early";
  auto status = hub.process().Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST(Hub, PortInUseFailsWithStatus1) {
  Hub first;
  TempDir dir;
  WriteFile(dir.File("config.yaml"), "port: " + std::to_string(first.port()) + "\n");
  Process second({HubPath()}, dir.path());
  auto status = second.Wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  std::string err = second.Stderr();
  EXPECT_THAT(err, HasSubstr("Server listening on port " + std::to_string(first.port())));
  EXPECT_THAT(err, HasSubstr("Server failed: listen tcp :" + std::to_string(first.port()) +
                             ": bind: address already in use"));
  EXPECT_LT(err.find("Server listening"), err.find("Server failed"));
}

TEST(Hub, MissingOrBadConfigStopsStartUp) {
  const struct {
    const char* config;  // nullptr: no file
    const char* want;
  } cases[] = {
      {nullptr, "Failed to load config: read config file: open config.yaml: no such file or directory"},
      {"port: 1\nport: 2\n", "Failed to load config: parse config: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.config) WriteFile(dir.File("config.yaml"), c.config);
    Process hub({HubPath()}, dir.path());
    auto status = hub.Wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_THAT(hub.Stderr(), HasSubstr(c.want));
    EXPECT_THAT(hub.Stderr(), Not(HasSubstr("Server listening")));
  }
}

TEST(Hub, OpensAndMigratesTheDatabaseOnce) {
  Hub hub("port: {port}\ndb_path: data/hub.db\n");
  std::string err = hub.process().Stderr();
  for (const char* line : {"Running migration 1 for data/hub.db...", "Migration 1 complete",
                           "Running migration 2 for data/hub.db...", "Migration 2 complete",
                           "Migrations complete", "Database open: data/hub.db"}) {
    EXPECT_THAT(err, HasSubstr(line));
  }
  for (const char* file : {"data/hub.db", "data/hub.db-wal", "data/hub.db-shm"}) {
    EXPECT_TRUE(std::filesystem::exists(hub.dir().File(file))) << file;
  }

  hub.process().Signal(SIGTERM);
  ASSERT_EQ(hub.process().Wait(10s), 0);
  hub.Start();
  EXPECT_THAT(hub.process().Stderr(), Not(HasSubstr("Running migration")));
  EXPECT_THAT(hub.process().Stderr(), HasSubstr("Database open: data/hub.db"));
}

TEST(Hub, UnusableDatabaseStopsStartUp) {
  TempDir dir;
  WriteFile(dir.File("config.yaml"), "db_path: not-a-db\n");
  WriteFile(dir.File("not-a-db"), std::string(4096, 'x'));
  Process hub({HubPath()}, dir.path());
  ASSERT_EQ(hub.Wait(30s), 1);
  EXPECT_THAT(hub.Stderr(), HasSubstr("Failed to open database: file is not a database (26)"));
  EXPECT_THAT(hub.Stderr(), Not(HasSubstr("Server listening")));
}

}  // namespace
}  // namespace corvane::testing
