// The real executable: start-up, the request steps as seen in the request
// log, the health check and shutdown.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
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

std::vector<LogLine> requestLog(const std::string& out) {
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
  auto log = requestLog(hub.process().Stdout());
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
  auto log = requestLog(hub.process().Stdout());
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

// Threads of the process `pid` now; 0 when it cannot be read.
size_t threadsOf(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

// Idle with the broker up, after a request of each kind (answered on an I/O
// thread and on the worker pool): the threads that came for the work or for
// the connection go again, and what is left stays small.
TEST(Hub, IdleWithTheBrokerUpKeepsFewThreads) {
  Broker broker;
  Hub hub("port: {port}\nmqtt:\n  broker: " + broker.address() + "\n");
  ASSERT_TRUE(broker.WaitHubSubscribed());
  EXPECT_EQ(Http(hub.port(), "GET", "/health").status, 200);
  EXPECT_EQ(Http(hub.port(), "GET", "/api/v1/cameras").status, 200);
#if defined(__SANITIZE_THREAD__)
  size_t most = 13;  // the race detector's own thread
#else
  size_t most = 12;
#endif
  // An emulator runs threads of its own in the process (qemu: one).
  if (const char* extra = std::getenv("CORVANE_TEST_EMULATOR_THREADS")) {
    most += std::strtoul(extra, nullptr, 10);
  }
  size_t threads = 0;
  EXPECT_TRUE(Eventually(
      [&] {
        threads = threadsOf(hub.process().pid());
        return threads > 0 && threads <= most;
      },
      60s))
      << threads << " threads";
  // Still serving, both ways, with whatever threads are left.
  EXPECT_EQ(Http(hub.port(), "GET", "/api/v1/cameras").status, 200);
  EXPECT_EQ(Http(hub.port(), "GET", "/health").status, 200);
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
  slow.Send(
      "POST /health HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: "
      "5\r\n\r\n");
  ASSERT_TRUE(slow.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n")) << slow.received();
  hub.process().Signal(SIGINT);
  // Shutting down begins with closing the listener.
  ASSERT_TRUE(Eventually([&] { return !Accepting(hub.port()); }));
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
  EXPECT_THAT(err, HasSubstr("Server failed: listen tcp :" + std::to_string(first.port()) +
                             ": bind: address already in use"));
  // Said only once the socket is bound.
  EXPECT_THAT(err, Not(HasSubstr("Server listening")));
}

TEST(Hub, MissingOrBadConfigStopsStartUp) {
  const struct {
    const char* config;  // nullptr: no file
    const char* want;
  } cases[] = {
      {nullptr,
       "Failed to load config: read config file: open config.yaml: no such file or directory"},
      {"port: 1\nport: 2\n", "Failed to load config: parse config: "},
      {"trusted_proxies: [\"10.0.0.0/33\"]\n",
       "Failed to load config: parse config: trusted_proxies: invalid address or network "
       "\"10.0.0.0/33\""},
      {"trusted_proxies: 10.0.0.1\n",
       "Failed to load config: parse config: yaml: unmarshal errors:\n  line 1: "},
      {"retention: 30d\n",
       "cannot unmarshal !!str `30d` into time.Duration (a duration takes a unit: 90s, 15m, "
       "12h; 30 days is 720h)"},
      {"retention: 1s\n",
       "Failed to load config: parse config: retention must be at least 1h (or 0 to keep "
       "everything)"},
      {"mqtt:\n  username: u\n  password_file: /dev/zero\n",
       "Failed to load config: read mqtt password file: /dev/zero is not a regular file"},
      {"mqtt:\n  tls:\n    enabled: true\n    ca_file: missing-ca.pem\n",
       "Failed to load config: mqtt.tls.ca_file: open missing-ca.pem: no such file or "
       "directory"},
      {"allowed_hosts: [\"http://hub.rig.example\"]\n",
       "Failed to load config: parse config: allowed_hosts: invalid host name "
       "\"http://hub.rig.example\" (a name without scheme or port, such as hub.rig.example)"},
      {"export:\n  max_concurrent: -1\n",
       "Failed to load config: parse config: export.max_concurrent must not be negative"},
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

// Doubtful settings are taken, each with a warning at start.
TEST(Hub, DoubtfulSettingsAreWarnedAboutAtStart) {
  Hub hub(
      "port: {port}\nretension: 720h\nmqtt:\n  broker: 127.0.0.1:1\n  password_flie: x\n"
      "  tls:\n    ca_file: ca.pem\n");
  const std::string err = hub.process().Stderr();
  for (
      const char* want : {
          R"(WARNING: config.yaml: unknown setting "retension" ignored (did you mean "retention"?))",
          R"(WARNING: config.yaml: unknown setting "mqtt.password_flie" ignored (did you mean "mqtt.password_file"?))",
          "WARNING: config.yaml: mqtt.tls has files but enabled is not true: connecting without "
          "TLS",
      }) {
    EXPECT_THAT(err, HasSubstr(want));
  }
  EXPECT_LT(err.find("WARNING: config.yaml"), err.find("Server listening"));
}

// Only --version and --help are taken; neither reads config.yaml.
TEST(Hub, CommandLine) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // the start of each
  } cases[] = {
      {{"--version"}, 0, "corvane-hub ", ""},
      {{"--help"}, 0, "Usage: corvane-hub [--version | --help]\n", ""},
      {{"--verbose"}, 2, "", "corvane-hub: unexpected argument \"--verbose\"\n\nUsage: "},
      {{"--version", "x"}, 2, "", "corvane-hub: unexpected argument \"x\"\n\nUsage: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;  // no config.yaml
    std::vector<std::string> argv{HubPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process hub(argv, dir.path());
    auto status = hub.Wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.status);
    EXPECT_TRUE(hub.Stdout().starts_with(c.out)) << hub.Stdout();
    EXPECT_TRUE(hub.Stderr().starts_with(c.err)) << hub.Stderr();
    if (c.out.empty()) {
      EXPECT_EQ(hub.Stdout(), "");
    }
    if (c.err.empty()) {
      EXPECT_EQ(hub.Stderr(), "");
    }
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

// Writes into a deleted file are lost at the next start, and a new
// connection would make an empty one: the hub stops at the first write
// instead, and starts afresh.
TEST(Hub, DatabaseFileDeletedOrReplacedStopsTheHub) {
  const struct {
    const char* name;
    void (*change)(const std::string& db);
  } cases[] = {
      {"deleted",
       [](const std::string& db) {
         for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
       }},
      {"replaced",
       [](const std::string& db) {
         std::filesystem::copy_file(db, db + ".copy");
         std::filesystem::rename(db + ".copy", db);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hub hub("port: {port}\ndb_path: data/hub.db\n");
    const std::string body = R"({"camera_id":"cam-1","friendly_name":"Front"})";
    const std::vector<std::pair<std::string, std::string>> json = {
        {"Content-Type", "application/json"}};
    ASSERT_EQ(Http(hub.port(), "POST", "/api/v1/cameras", json, body).status, 201);
    c.change(hub.dir().File("data/hub.db"));

    auto refused = Http(hub.port(), "POST", "/api/v1/cameras", json,
                        R"({"camera_id":"cam-2","friendly_name":"Side"})");
    EXPECT_NE(refused.status, 201);
    EXPECT_EQ(hub.process().Wait(15s), 1);
    EXPECT_THAT(hub.process().Stderr(),
                HasSubstr("FATAL: database file data/hub.db was deleted or replaced; exiting"));

    // Started again, it works on the file it finds.
    hub.Start();
    EXPECT_EQ(Http(hub.port(), "POST", "/api/v1/cameras", json,
                   R"({"camera_id":"cam-3","friendly_name":"Back"})")
                  .status,
              201);
    EXPECT_EQ(Sql(hub.dir().File("data/hub.db"), "SELECT camera_id FROM cameras ORDER BY 1"),
              std::string(c.name) == std::string("deleted") ? "cam-3\n" : "cam-1\ncam-3\n");
  }
}

// The hub takes every descriptor the hard limit allows, and past its
// connection cap answers new connections with a 503 at once instead of
// running out of descriptors, which would leave even /health unanswered.
TEST(Hub, ManyConnectionsAreRefusedCleanlyNotLeftHanging) {
  TempDir dir;
  WriteFile(dir.File("config.yaml"), "port: \"0\"\ndb_path: data/hub.db\n");
  Process hub({"prlimit", "--nofile=256:512", HubPath()}, dir.path());
  const int port = WaitListeningPort(hub);
  ASSERT_GT(port, 0) << hub.Stderr();

  std::ifstream limits("/proc/" + std::to_string(hub.pid()) + "/limits");
  std::string text((std::istreambuf_iterator<char>(limits)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, ::testing::MatchesRegex(R"((.|\n)*Max open files +512 +512 (.|\n)*)"));

  // More silent connections than the hub has descriptors for.
  std::vector<std::unique_ptr<Connection>> silent;
  for (int i = 0; i < 600; ++i) silent.push_back(std::make_unique<Connection>(port));
  auto busy = Http(port, "GET", "/health");
  EXPECT_EQ(busy.status, 503);
  EXPECT_TRUE(hub.WaitForStderr("connections open, the most served at once: refusing new ones"));
  silent.clear();
  EXPECT_TRUE(Eventually([&] { return Http(port, "GET", "/health").status == 200; }, 15s));
  EXPECT_TRUE(hub.WaitForStderr("HTTP: serving new connections again ("));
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

TEST(Hub, PortThatIsNoPortFailsAtListen) {
  const struct {
    const char* port;
    const char* want;
  } cases[] = {
      {"99999", "Server failed: listen tcp: address 99999: invalid port"},
      {"65536", "Server failed: listen tcp: address 65536: invalid port"},
      {"-1", "Server failed: listen tcp: address -1: invalid port"},
      {"no-such-port", "Server failed: listen tcp :no-such-port: lookup tcp/no-such-port: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    TempDir dir;
    WriteFile(dir.File("config.yaml"), std::string("port: \"") + c.port + "\"\n");
    Process hub({HubPath()}, dir.path());
    auto status = hub.Wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_THAT(hub.Stderr(), HasSubstr(c.want));
  }
}

// What a client sends is written once and can never start a log line of its
// own: the request log escapes control characters, and so does the service
// log (here a camera name arriving through the API).
TEST(Hub, ClientTextReachesTheLogsOnceAndEscaped) {
  Hub hub;
  const std::string port = std::to_string(hub.port());
  RawExchange(
      hub.port(),
      "GET http://localhost/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  RawExchange(hub.port(),
              "GET /health HTTP/1.1\r\nHost: localhost\r\nX-Request-Id: a\tb\xff\r\nConnection: "
              "close\r\n\r\n");
  auto reg =
      Http(hub.port(), "POST", "/api/v1/cameras", {{"Content-Type", "application/json"}},
           R"({"camera_id":"cam-f","friendly_name":"Front\n2026/01/01 00:00:00 forged line"})");
  ASSERT_EQ(reg.status, 201) << reg.body;

  ASSERT_TRUE(hub.process().WaitForStdout(" in ", 10s, 3));
  auto log = requestLog(hub.process().Stdout());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].url, "http://localhost/health");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[1].id, "a\\tb\\xff");

  ASSERT_TRUE(hub.process().WaitForStderr("Registered camera cam-f"));
  const std::string err = hub.process().Stderr();
  EXPECT_THAT(err, HasSubstr("Registered camera cam-f (Front\\n2026/01/01 00:00:00 forged line)"));
  EXPECT_THAT(err, Not(HasSubstr("\n2026/01/01 00:00:00 forged line")));
}

// From loopback peers the forwarding headers are believed unless the
// trusted_proxies list leaves loopback out; every other peer is shown by its
// own address.
TEST(Hub, ForwardedAddressesAreBelievedOnlyFromTrustedProxies) {
  const struct {
    const char* setting;  // "" for none
    bool believed;
  } cases[] = {
      {"", true},
      {"trusted_proxies: [\"10.0.0.0/8\", \"192.168.1.5\"]\n", false},
      {"trusted_proxies: []\n", false},
      {"trusted_proxies: [\"127.0.0.0/8\", \"::1\"]\n", true},
      {"trusted_proxies:\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Hub hub(std::string("port: {port}\n") + c.setting);
    for (const char* header : {"X-Forwarded-For", "X-Real-IP", "True-Client-IP"}) {
      Http(hub.port(), "GET", "/health", {{header, "203.0.113.9"}});
    }
    ASSERT_TRUE(hub.process().WaitForStdout(" in ", 10s, 3));
    auto log = requestLog(hub.process().Stdout());
    ASSERT_EQ(log.size(), 3u);
    for (const auto& line : log) {
      if (c.believed) {
        EXPECT_EQ(line.from, "203.0.113.9");
      } else {
        EXPECT_THAT(line.from, ::testing::StartsWith("127.0.0.1:"));
      }
    }
  }
}

// A request whose body could be read two ways, or in a coding the server
// does not decode, is refused before anything reads it, so bytes meant as
// its body never run as a request of their own.
TEST(Hub, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  Hub hub;
  const std::string body = R"({"camera_id":"smuggled","friendly_name":"x"})";
  const std::string smuggled =
      "POST /api/v1/cameras HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string post = "POST /health HTTP/1.1\r\nHost: localhost\r\n";
  const std::string post10 = "POST /health HTTP/1.0\r\nHost: localhost\r\n";
  const std::string chunks = "2\r\n{}\r\n0\r\n\r\n";
  const std::string refused = "HTTP/1.1 400 Bad Request\r\n";
  const std::string unknown = "HTTP/1.1 501 Not Implemented\r\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string status_line;
  } cases[] = {
      {"coding gzip", post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, refused},
      {"coding identity", post + "Transfer-Encoding: identity\r\n\r\n" + smuggled, refused},
      {"chunked then gzip", post + "Transfer-Encoding: chunked, gzip\r\n\r\n" + smuggled, refused},
      {"two fields, gzip last",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled, refused},
      {"chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunks + smuggled,
       refused},
      {"chunked in two fields",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
           smuggled,
       refused},
      {"chunked with a parameter",
       post + "Transfer-Encoding: chunked;x=1\r\n\r\n" + chunks + smuggled, refused},
      {"empty coding list", post + "Transfer-Encoding: ,\r\n\r\n" + smuggled, refused},
      {"HTTP/1.0 chunked", post10 + "Transfer-Encoding: chunked\r\n\r\n" + chunks + smuggled,
       "HTTP/1.1 400 Bad Request\r\n"},
      {"gzip before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunks + smuggled,
       unknown},
      {"identity field before chunked",
       post + "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
           smuggled,
       unknown},
      {"coding and length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + smuggled,
       refused},
      {"length and coding",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
       refused},
      {"no Host", "GET /health HTTP/1.1\r\n\r\n" + smuggled, refused},
      {"two Hosts", "GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + smuggled, refused},
      // Sound framing still passes.
      {"chunked alone",
       "GET /health HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: Chunked \r\n"
       "Connection: close\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\n"},
      {"chunked after an empty element",
       "GET /health HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: , chunked\r\n"
       "Connection: close\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\n"},
      {"HTTP/1.0 without Host", "GET /health HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = RawExchange(hub.port(), c.bytes);
    EXPECT_THAT(raw, ::testing::StartsWith(c.status_line));
    // One answer: nothing after the head ran as a request of its own.
    EXPECT_EQ(Count(raw, "HTTP/1."), 1) << raw;
    if (c.status_line != "HTTP/1.1 200 OK\r\n" && c.status_line != "HTTP/1.0 200 OK\r\n") {
      EXPECT_THAT(raw, HasSubstr("Connection: close\r\n"));
    }
  }
  EXPECT_EQ(Http(hub.port(), "GET", "/api/v1/cameras/smuggled").status, 404);
}

// A body that cannot be read whole is the body reader's failure: the API's
// JSON error with the reading error's text, the connection closed, and a
// request-log line like any other request's.
TEST(Hub, BodyReadFailuresGetTheJsonErrorAndALogLine) {
  Hub hub("port: {port}\nread_timeout: 1s\n");
  const std::string head =
      "POST /api/v1/cameras HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n";
  const struct {
    const char* name;
    std::string bytes;
    bool half_close;
    const char* details;
  } cases[] = {
      {"half-close mid-body", head + "Content-Length: 100\r\n\r\n{\"camera_id\":", true,
       "unexpected EOF"},
      {"stall past read_timeout", head + "Content-Length: 100\r\n\r\n{\"camera_id\":", false,
       "i/o timeout"},
      {"malformed chunk size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       "malformed chunked encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn(hub.port());
    conn.Send(c.bytes);
    if (c.half_close) conn.CloseWrite();
    EXPECT_TRUE(conn.WaitClosed(10s));
    const std::string& got = conn.received();
    EXPECT_THAT(got, ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_THAT(got, HasSubstr("Content-Type: application/json\r\n"));
    EXPECT_THAT(got, HasSubstr("Connection: close\r\n"));
    EXPECT_THAT(got, ::testing::EndsWith(
                         std::string("{\"error\":\"request body too large or unreadable\",\"code\":"
                                     "400,\"details\":\"") +
                         c.details + "\"}\n"));
  }
  ASSERT_TRUE(hub.process().WaitForStdout(" in ", 10s, std::size(cases)));
  auto log = requestLog(hub.process().Stdout());
  ASSERT_EQ(log.size(), std::size(cases));
  for (const auto& line : log) {
    EXPECT_EQ(line.method, "POST");
    EXPECT_EQ(line.status, 400);
  }
}

// The recording commands read no body: one that is slow, stalled or broken
// does not hold them (there is no read_timeout here to end the wait).
TEST(Hub, CommandsRunWithoutWaitingForTheirBody) {
  Hub hub;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"stalled body",
       "POST /api/v1/cameras/none/start HTTP/1.1\r\nHost: localhost\r\n"
       "Content-Length: 100\r\n\r\n{"},
      {"malformed chunks",
       "POST /api/v1/cameras/none/stop HTTP/1.1\r\nHost: localhost\r\n"
       "Transfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"go-ahead awaited",
       "POST /api/v1/cameras/none/start HTTP/1.1\r\nHost: localhost\r\n"
       "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn(hub.port());
    conn.Send(c.bytes);
    ASSERT_TRUE(conn.ReadUntil("camera not found", 5s)) << conn.received();
    EXPECT_THAT(conn.received(), ::testing::StartsWith("HTTP/1.1 404 Not Found\r\n"));
    // The unread body cannot be told from a next request: the connection ends.
    EXPECT_TRUE(conn.WaitClosed(5s));
  }
  ASSERT_TRUE(hub.process().WaitForStdout(" in ", 10s, std::size(cases)));
  for (const auto& line : requestLog(hub.process().Stdout())) EXPECT_EQ(line.status, 404);
  // A command whose whole body came along keeps the connection.
  Connection kept(hub.port());
  kept.Send(
      "POST /api/v1/cameras/none/start HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(kept.ReadUntil("camera not found", 5s));
  kept.Send("GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(kept.ReadUntil(R"({"status":"ok"})", 5s)) << kept.received();
}

// Pages of other sites may not change anything (a command needs no
// preflight), whatever the API key says; scripts and the dashboard's own
// requests pass.
TEST(Hub, CrossSiteWritesAreRefused) {
  Hub hub;
  const std::string self = "http://127.0.0.1:" + std::to_string(hub.port());
  const std::string refused = "{\"error\":\"cross-site request refused\",\"code\":403}\n";
  const struct {
    const char* method;
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"POST", "/api/v1/cameras/none/start", {{"Origin", "http://evil.example"}}, 403},
      {"POST", "/api/v1/cameras/none/stop", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"POST", "/api/v1/cameras", {{"Origin", "null"}}, 403},
      {"POST", "/api/v1/cameras/none/status", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"POST", "/api/v1/cameras/none/start", {{"Origin", "https://127.0.0.1"}}, 403},
      {"POST",
       "/api/v1/cameras/none/start",
       {{"Origin", self}, {"Sec-Fetch-Site", "cross-site"}},
       403},
      // The same origin, no browser at all, and reading pass.
      {"POST",
       "/api/v1/cameras/none/start",
       {{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}},
       404},
      {"POST", "/api/v1/cameras/none/start", {{"Sec-Fetch-Site", "same-site"}}, 404},
      {"POST", "/api/v1/cameras/none/start", {}, 404},
      {"GET", "/api/v1/cameras/none", {{"Origin", "http://evil.example"}}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto res = Http(hub.port(), c.method, c.path, c.headers);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.status == 403) {
      EXPECT_EQ(res.body, refused);
      EXPECT_EQ(res.Header("Content-Type"), "application/json");
    }
  }
}

// A page served under a name of another site's (DNS rebinding) reaches the
// hub with that name in Host: it is refused before any route runs, whatever
// the method. The hub's own names, IP literals and the configured names
// pass; a write's Origin may name a configured name (a proxy in front sends
// its own Host).
TEST(Hub, RequestsForHostsItDoesNotServeAreRefused) {
  Hub hub("port: {port}\nallowed_hosts: [hub.rig.example]\n");
  const std::string port = std::to_string(hub.port());
  char machine[256] = {};
  ASSERT_EQ(gethostname(machine, sizeof machine - 1), 0);
  const struct {
    std::string head;  // request line and fields, without the final CRLF
    const char* status_line;
  } cases[] = {
      {"GET /health HTTP/1.1\r\nHost: evil.example", "HTTP/1.1 421 Misdirected Request\r\n"},
      {"POST /api/v1/cameras/x/start HTTP/1.1\r\nHost: evil.example:" + port +
           "\r\nOrigin: http://evil.example:" + port,
       "HTTP/1.1 421 Misdirected Request\r\n"},
      {"GET /api/v1/cameras HTTP/1.1\r\nHost: hub.rig.example.evil",
       "HTTP/1.1 421 Misdirected Request\r\n"},
      {"GET http://evil.example/health HTTP/1.1\r\nHost: localhost",
       "HTTP/1.1 421 Misdirected Request\r\n"},
      {"GET /health HTTP/1.1\r\nHost: localhost:" + port, "HTTP/1.1 200 OK\r\n"},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + port, "HTTP/1.1 200 OK\r\n"},
      {"GET /health HTTP/1.1\r\nHost: [::1]:" + port, "HTTP/1.1 200 OK\r\n"},
      {"GET /health HTTP/1.1\r\nHost: HUB.Rig.Example.", "HTTP/1.1 200 OK\r\n"},
      {"GET /health HTTP/1.1\r\nHost: " + std::string(machine), "HTTP/1.1 200 OK\r\n"},
      {"GET /health HTTP/1.1\r\nHost: " + std::string(machine) + ".local:" + port,
       "HTTP/1.1 200 OK\r\n"},
      {"GET /health HTTP/1.0", "HTTP/1.0 200 OK\r\n"},
      // Behind a proxy: the browser's Origin names the configured name.
      {"POST /api/v1/cameras/none/start HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nOrigin: https://hub.rig.example",
       "HTTP/1.1 404 Not Found\r\n"},
      {"POST /api/v1/cameras/none/start HTTP/1.1\r\nHost: hub.rig.example\r\n"
       "Origin: http://localhost",
       "HTTP/1.1 403 Forbidden\r\n"},
      // A browser sends one Origin; a check could be fooled by a second.
      {"POST /api/v1/cameras/none/start HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost"
       "\r\nOrigin: http://evil.example",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /api/v1/cameras/none HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost\r\n"
       "Origin: http://localhost",
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const std::string raw = RawExchange(hub.port(), c.head + "\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(raw, ::testing::StartsWith(c.status_line));
  }
}

}  // namespace
}  // namespace corvane::testing
