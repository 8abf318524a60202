// The REST API through the real executable, with a real broker and the
// database file it writes.

#include <signal.h>

#include <algorithm>
#include <future>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/stream_reader.hpp"
#include "tests/support/support.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Default headers for Post; tests pass other headers to try other content types.
const Headers kJSON = {{"Content-Type", "application/json"}};

// One broker and one hub process, with a single database file, serve the whole suite, so state
// carries from test to test. Each test uses camera ids of its own, and checks that cover all
// cameras, such as the hub state, also see those registered by earlier tests.
class API : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Started first, because the hub's configuration names its address.
    broker_ = new Broker();
    // More downloads at once than the default allows: one test has ten
    // (and a finished download's place may be freed a moment after its end).
    hub_ =
        new Hub("port: {port}\ndb_path: hub.db\nexport:\n  max_concurrent: 16\nmqtt:\n  broker: " +
                broker_->address() + "\n");
    // Waits until the hub has subscribed, so nothing the tests publish is sent before anyone
    // listens.
    ASSERT_TRUE(broker_->WaitHubSubscribed());
  }
  static void TearDownTestSuite() {
    // The hub is stopped while its broker is still running.
    delete hub_;
    delete broker_;
  }

  static int port() { return hub_->port(); }
  // The same file the configuration's db_path names, in the hub's directory; tests read and write
  // it directly with SQL.
  static std::string db() { return hub_->dir().File("hub.db"); }
  static std::string Stderr() { return hub_->process().Stderr(); }

  // Paths are given relative to /api/v1.
  static HttpResponse Get(const std::string& path) { return Http(port(), "GET", "/api/v1" + path); }
  static HttpResponse Post(const std::string& path, const std::string& body = "",
                           const Headers& headers = kJSON) {
    return Http(port(), "POST", "/api/v1" + path, headers, body);
  }
  static void Register(const std::string& id, const std::string& name = "Cam") {
    auto res = Post("/cameras", R"({"camera_id":")" + id + R"(","friendly_name":")" + name + "\"}");
    ASSERT_EQ(res.status, 201) << res.body;
  }
  // A stored sample `age_sec` seconds old, in the database's own time text.
  static void AddSample(const std::string& id, int age_sec, int recording = 0, int battery = 50) {
    // SQLite's datetime('now', '-N seconds') sets the sample's time: with age_sec 90 it is 90
    // seconds before the database's clock, as text with whole seconds.
    Sql(db(),
        "INSERT INTO status_logs (camera_id, recorded_at, battery_pct, recording_state) VALUES ('" +
            id + "', datetime('now', '-" + std::to_string(age_sec) + " seconds'), " +
            std::to_string(battery) + ", " + std::to_string(recording) + ")");
  }

  static Broker* broker_;
  static Hub* hub_;
};
Broker* API::broker_ = nullptr;
Hub* API::hub_ = nullptr;

TEST_F(API, ValidationMessages) {
  Register("val-1");
  // One byte over the limit of 64.
  const std::string long_id(65, 'a');
  // 22 euro signs are 22 characters but 66 bytes of UTF-8, so their refusal shows that the limit
  // counts bytes.
  const std::string wide_id = [] {
    std::string s;
    for (int i = 0; i < 22; ++i) s += "\u20ac";  // 3 bytes each
    return s;
  }();
  // The cases also show the order of checks: a mode that is too long is refused before the
  // out-of-range battery in the same body, and for an unknown camera the long mode gives 400
  // before the lookup could give 404. A fractional fps and the ts field both make the body
  // invalid.
  const struct {
    const char* path;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"/cameras", "null", 400, "camera_id is required"},
      {"/cameras", R"({"friendly_name":"x"})", 400, "camera_id is required"},
      {"/cameras", R"({"camera_id":")" + long_id + R"(","friendly_name":"x"})", 400,
       "camera_id must be at most 64 characters"},
      {"/cameras", R"({"camera_id":")" + wide_id + R"(","friendly_name":"x"})", 400,
       "camera_id must be at most 64 characters"},
      {"/cameras", R"({"camera_id":"v"})", 400, "friendly_name is required"},
      {"/cameras", R"({"camera_id":"v","friendly_name":")" + std::string(129, 'n') + "\"}", 400,
       "friendly_name must be at most 128 characters"},
      {"/cameras", "{} x", 400, "invalid request body"},
      {"/cameras", "", 400, "invalid request body"},
      {"/cameras/val-1/status", R"({"mode":")" + std::string(33, 'm') + R"(","battery_pct":101})",
       400, "mode must be at most 32 characters"},
      {"/cameras/val-1/status", R"({"resolution":")" + std::string(33, 'r') + "\"}", 400,
       "resolution must be at most 32 characters"},
      {"/cameras/val-1/status", R"({"fps":241})", 400, "fps must be between 0 and 240"},
      {"/cameras/val-1/status", R"({"fps":-1})", 400, "fps must be between 0 and 240"},
      {"/cameras/val-1/status", R"({"fps":30.0})", 400, "invalid request body"},
      {"/cameras/val-1/status", R"({"battery_pct":101})", 400,
       "battery_pct must be between 0 and 100"},
      {"/cameras/val-1/status", R"({"battery_pct":-1})", 400,
       "battery_pct must be between 0 and 100"},
      {"/cameras/val-1/status", R"({"ts":12})", 400, "invalid request body"},
      {"/cameras/unknown-cam/status", R"({"mode":")" + std::string(40, 'm') + "\"}", 400,
       "mode must be at most 32 characters"},
      {"/cameras/unknown-cam/status", "{}", 404, "camera not found"},
      {"/cameras//status", "{}", 400, "camera_id is required"},
  };
  // Every refusal is JSON with the error text and the code, and it ends in a newline.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body.substr(0, 60));
    auto res = Post(c.path, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    EXPECT_THAT(res.body,
                HasSubstr("{\"error\":\"" + c.error + "\",\"code\":" + std::to_string(c.status)));
    EXPECT_THAT(res.body, ::testing::EndsWith("\n"));
  }
  // Exactly 64 bytes pass.
  Register(std::string(64, 'b'));
  // The 65-byte id is also refused on lookup, with 400 rather than 404.
  EXPECT_EQ(Get("/cameras/" + long_id).status, 400);
  // Validation failures log nothing.
  EXPECT_THAT(Stderr(), Not(HasSubstr("Error ")));
}

// A charset parameter is accepted and a missing header is taken as JSON; a different media type,
// or the same type in other letter case, gets 415.
TEST_F(API, ContentTypeAndBodyLimits) {
  const struct {
    Headers headers;
    int status;
  } cases[] = {
      {{{"Content-Type", "application/json; charset=utf-8"}}, 201},
      {{}, 201},
      {{{"Content-Type", "text/plain"}}, 415},
      {{{"Content-Type", "Application/JSON"}}, 415},
  };
  // n gives each case its own id, ct-0 to ct-3, so the accepted cases do not collide.
  int n = 0;
  for (const auto& c : cases) {
    auto res =
        Post("/cameras", R"({"camera_id":"ct-)" + std::to_string(n++) + R"(","friendly_name":"x"})",
             c.headers);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.status == 415) {
      EXPECT_EQ(res.body, "{\"error\":\"content-type must be application/json\",\"code\":415}\n");
    }
  }

  std::string body = R"({"camera_id":"big-1","friendly_name":"x"})";
  // Spaces after the JSON pad the body to exactly 65,536 bytes, and that size is accepted.
  body += std::string(65536 - body.size(), ' ');
  EXPECT_EQ(Post("/cameras", body).status, 201);
  body += " ";
  // The 65,537-byte body goes through a hand-written request so that its Content-Length is exact;
  // the server answers 400 and closes the connection.
  Connection c(port());
  c.Send("POST /api/v1/cameras HTTP/1.1\r\nHost: localhost\r\nContent-Length: 65537\r\n\r\n" +
         body);
  EXPECT_TRUE(c.WaitClosed(5s));
  EXPECT_THAT(c.received(), HasSubstr("HTTP/1.1 400"));
  EXPECT_THAT(c.received(), HasSubstr("\"error\":\"request body too large or unreadable\""));
}

TEST_F(API, RegistrationConflictsAndEcho) {
  auto first =
      Post("/cameras", R"({"camera_id":"reg-1","friendly_name":"Front","mac_address":""})");
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.body,
            "{\"camera_id\":\"reg-1\",\"friendly_name\":\"Front\",\"mac_address\":\"\"}\n");
  auto again = Post("/cameras", R"({"camera_id":"reg-1","friendly_name":"Other"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_THAT(again.body, HasSubstr("\"error\":\"camera already registered\""));
  // The details carry the database's constraint error text.
  EXPECT_THAT(again.body, HasSubstr("UNIQUE constraint failed: cameras.camera_id (1555)"));
  // Two empty MAC texts collide; absent and null MACs do not.
  EXPECT_EQ(
      Post("/cameras", R"({"camera_id":"reg-2","friendly_name":"x","mac_address":""})").status,
      409);
  // An absent MAC is left out of the echo entirely. A null MAC also registers, because a SQL
  // unique constraint lets any number of NULLs coexist.
  auto absent = Post("/cameras", R"({"camera_id":"reg-3","friendly_name":"x"})");
  auto null_mac =
      Post("/cameras", R"({"camera_id":"reg-4","friendly_name":"x","mac_address":null})");
  EXPECT_EQ(absent.body, "{\"camera_id\":\"reg-3\",\"friendly_name\":\"x\"}\n");
  EXPECT_EQ(null_mac.status, 201);
  // Registrations are logged with the id and the name.
  EXPECT_THAT(Stderr(), HasSubstr("Registered camera reg-1 (Front)"));
}

TEST_F(API, DetailAndHistory) {
  auto missing = Get("/cameras/det-none");
  EXPECT_EQ(missing.status, 404);
  // A missing camera's details carry the database driver's no-rows text.
  EXPECT_EQ(
      missing.body,
      "{\"error\":\"camera not found\",\"code\":404,\"details\":\"sql: no rows in result set\"}\n");

  Register("det-1", "Side");
  auto empty = Get("/cameras/det-1");
  EXPECT_EQ(empty.status, 200);
  EXPECT_THAT(
      empty.body,
      HasSubstr(
          "\"camera\":{\"camera_id\":\"det-1\",\"friendly_name\":\"Side\",\"created_at\":\""));
  // With no MAC stored, the key is left out.
  EXPECT_THAT(empty.body, Not(HasSubstr("mac_address")));
  // With no samples, last_status is a zero-valued record rather than null.
  EXPECT_THAT(empty.body, HasSubstr("\"history\":[],\"last_status\":{\"id\":0,\"camera_id\":\"\","
                                    "\"recorded_at\":\"0001-01-01T00:00:00Z\","
                                    "\"recording_state\":0,\"online\":0}}"));

  // 150 samples in the last day and one older: the newest 100 are listed.
  std::string sql;
  // One sample a minute, from 60 seconds old (i = 0) to 9,000 seconds old (i = 149), all within
  // the last day, with battery i % 100.
  for (int i = 0; i < 150; ++i) {
    sql +=
        "INSERT INTO status_logs (camera_id, recorded_at, battery_pct) VALUES ('det-1', "
        "datetime('now', '-" +
        std::to_string(60 + i * 60) + " seconds'), " + std::to_string(i % 100) + ");";
  }
  Sql(db(), sql);
  auto full = Get("/cameras/det-1");
  // The newest 100 in the history plus one in last_status make 101 matches.
  EXPECT_EQ(Count(full.body, "\"camera_id\":\"det-1\",\"recorded_at\""), 101);  // 100 + last_status

  Register("det-2");
  // A sample 25 hours old is outside the day's history, but it is still the last status, with
  // battery 42.
  AddSample("det-2", 25 * 3600, 0, 42);
  auto old = Get("/cameras/det-2");
  EXPECT_THAT(old.body, HasSubstr("\"history\":[]"));
  EXPECT_THAT(old.body, HasSubstr("\"last_status\":{\"id\":"));
  EXPECT_THAT(old.body, HasSubstr("\"battery_pct\":42"));
}

// The history's span by query: `since` replaces the last 24 hours, `limit`
// the cap of 100; newest first either way.
TEST_F(API, HistorySpanByQuery) {
  Register("span-new");
  // k = 1 is 60 seconds old with battery 91, up to k = 5, 300 seconds old with battery 95, so the
  // newest-first history reads 91 92 93 94 95.
  for (int k = 1; k <= 5; ++k) AddSample("span-new", k * 60, 0, 90 + k);
  // Hourly samples on New Year's Day 2026, battery = the hour.
  Register("span-old");
  std::string sql;
  // Hours 0 to 9, each with battery equal to its hour, written in the text form the hub stores ("…
  // +0000 UTC"); "0" before the single-digit hour makes two digits.
  for (int h = 0; h < 10; ++h) {
    sql +=
        "INSERT INTO status_logs (camera_id, recorded_at, battery_pct) VALUES ('span-old', "
        "'2026-01-01 0" +
        std::to_string(h) + ":00:00 +0000 UTC', " + std::to_string(h) + ");";
  }
  Sql(db(), sql);
  // 150 s before the database's clock: the samples of 60 and 120 s ago.
  const std::string recent =
      Sql(db(), "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-150 seconds')").substr(0, 20);

  // The history's battery values in order, or the error.
  auto history = [](const HttpResponse& res) -> std::string {
    if (res.status != 200) return std::to_string(res.status) + " " + res.body;
    const size_t from = res.body.find("\"history\":[");
    const size_t to = res.body.find("],\"last_status\"");
    if (from == std::string::npos || to == std::string::npos) return "no history in " + res.body;
    const std::string list = res.body.substr(from, to - from);
    std::string out;
    const std::regex battery("\"battery_pct\":([0-9]+)");
    for (std::sregex_iterator it(list.begin(), list.end(), battery), end; it != end; ++it) {
      out += (out.empty() ? "" : " ") + (*it)[1].str();
    }
    return out;
  };
  const std::string bad_since =
      "400 {\"error\":\"invalid since\",\"code\":400,"
      "\"details\":\"since must be an RFC 3339 time such as 2026-06-06T12:00:00Z\"}\n";
  const std::string bad_limit =
      "400 {\"error\":\"invalid limit\",\"code\":400,"
      "\"details\":\"limit must be an integer between 1 and 10000\"}\n";
  // Worked from the hour-5 sample: +01:00 on hour 6 and -05:00 on hour 0 both name hour 5, which
  // is included. since is inclusive to the nanosecond, so one nanosecond later drops battery 5.
  // Leading zeros in limit and unknown parameters are ignored, an escaped parameter name is
  // decoded, and a limit combined with since keeps the newest.
  const struct {
    std::string target;
    std::string want;
  } cases[] = {
      {"span-new", "91 92 93 94 95"},
      {"span-new?limit=2", "91 92"},
      {"span-new?limit=10000", "91 92 93 94 95"},
      {"span-new?limit=007&x=1", "91 92 93 94 95"},
      {"span-new?since=" + recent, "91 92"},
      {"span-new?since=" + recent + "&limit=1", "91"},
      {"span-old", ""},  // older than a day
      {"span-old?limit=5", ""},
      {"span-old?since=2026-01-01T05:00:00Z", "9 8 7 6 5"},
      {"span-old?since=2026-01-01T06:00:00%2B01:00", "9 8 7 6 5"},
      {"span-old?since=2026-01-01T06:00:00+01:00", "9 8 7 6 5"},  // "+" unescaped
      {"span-old?since=2026-01-01T00:00:00-05:00", "9 8 7 6 5"},
      {"span-old?since=2026-01-01t05:00:00z", "9 8 7 6 5"},
      {"span-old?since=2026-01-01T04:59:59.999999999Z", "9 8 7 6 5"},
      {"span-old?since=2026-01-01T05:00:00.000000001Z", "9 8 7 6"},
      {"span-old?since=2026-01-01T05:00:00Z&limit=2", "9 8"},
      {"span-old?limit=3&since=2025-12-31T00:00:00Z", "9 8 7"},
      {"span-old?since=0001-01-01T00:00:00Z", "9 8 7 6 5 4 3 2 1 0"},
      {"span-old?since=2027-01-01T00:00:00Z", ""},
      {"span-old?%73ince=2026-01-01T08:00:00Z", "9 8"},
      // Bad values, checked before the camera is looked up.
      {"span-old?since=yesterday", bad_since},
      {"span-old?since=", bad_since},
      {"span-old?since", bad_since},
      {"span-old?since=2026-01-01T05:00:00", bad_since},  // no zone
      {"span-old?since=2026-01-01%2005:00:00Z", bad_since},
      {"span-old?since=2026-02-30T00:00:00Z", bad_since},
      {"span-old?since=2026-01-01T05:00:00,5Z", bad_since},
      {"span-old?since=2026-01-01T05:00:00Z%zz", bad_since},
      {"span-old?since=2026-01-01T05:00:00Z&limit=0", bad_limit},
      {"span-old?limit=10001", bad_limit},
      {"span-old?limit=99999999999999999999", bad_limit},
      {"span-old?limit=-5", bad_limit},
      {"span-old?limit=+5", bad_limit},
      {"span-old?limit=5.0", bad_limit},
      {"span-old?limit=five", bad_limit},
      {"span-old?limit=", bad_limit},
      {"span-none?limit=0", bad_limit},
      {"span-none?limit=5",
       "404 {\"error\":\"camera not found\",\"code\":404,"
       "\"details\":\"sql: no rows in result set\"}\n"},
  };
  // The camera is looked up only after the parameters pass, so limit=0 on span-none gives 400
  // while limit=5 gives 404. Refused values include a since with no zone, a space, a comma
  // fraction, a day the month lacks or a broken escape, and a limit that is outside 1 to 10,000,
  // signed, fractional or empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(history(Get("/cameras/" + c.target)), c.want);
  }

  // Without the parameters (or with others, or the default cap) the answer
  // is the same to the byte.
  const std::string plain = Get("/cameras/span-new").body;
  EXPECT_EQ(Get("/cameras/span-new?limit=100").body, plain);
  EXPECT_EQ(Get("/cameras/span-new?sort=asc&page=2").body, plain);
  // None of the cases, refusals included, logged a query error.
  EXPECT_THAT(Stderr(), Not(HasSubstr("Error querying history")));
}

// More downloads at once than read pages at once: each waits its turn for
// its pages and gets the whole history, in order.
TEST_F(API, ConcurrentDownloadsEachGetTheWholeHistory) {
  Register("csv-many");
  // 1,200 samples (three pages), a second apart.
  Sql(db(),
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199) "
      "INSERT INTO status_logs (camera_id, recorded_at, battery_pct) "
      "SELECT 'csv-many', datetime('2026-01-01', '+' || i || ' seconds'), i % 100 FROM n");
  // Ten at once, within the limit of 16 concurrent exports that SetUpTestSuite sets.
  constexpr int kDownloads = 10;
  std::vector<std::future<HttpResponse>> downloads;
  for (int i = 0; i < kDownloads; ++i) {
    // Each download runs on its own thread, so all ten requests are in flight together.
    downloads.push_back(
        std::async(std::launch::async, [] { return Get("/cameras/csv-many/history.csv"); }));
  }
  for (auto& d : downloads) {
    HttpResponse res = d.get();
    EXPECT_EQ(res.status, 200);
    // A header line plus 1,200 rows, each ended by CRLF.
    EXPECT_EQ(Count(res.body, "\r\n"), 1 + 1200);
    EXPECT_TRUE(res.body.starts_with(
        "camera_id,recorded_at,battery_pct,video_remaining_sec,recording_state,mode,resolution,"
        "fps,online,raw_battery_pct\r\ncsv-many,2026-01-01T00:00:00.000Z,0,"));
    // The last row leaves columns with no value empty and shows online as 1.
    EXPECT_TRUE(res.body.ends_with("\r\ncsv-many,2026-01-01T00:19:59.000Z,99,,0,,,,1,\r\n"));
  }
}

TEST_F(API, ListShowsEachCamerasNewestSample) {
  // Ids chosen to sort first, in byte order.
  Register("aaa-1");
  Register("AAA-2");
  Register("AAA-1", "One");
  // AAA-1's newest sample is the one 5 seconds old, recording with battery 77, and that is what
  // the list shows.
  AddSample("AAA-1", 100, 0, 10);
  AddSample("AAA-1", 5, 1, 77);
  auto res = Get("/cameras");
  ASSERT_EQ(res.status, 200);
  EXPECT_THAT(res.body, ::testing::StartsWith("[{\"camera_id\":\"AAA-1\",\"friendly_name\":\"One\","
                                              "\"battery_pct\":77,\"video_remaining_sec\":null,"
                                              "\"recording\":true,\"mode\":\"\",\"resolution\":"
                                              "\"\",\"fps\":0,\"online\":true,\"last_seen\":\""));
  // A camera with no samples shows nulls, false, zeroes and the zero time.
  EXPECT_THAT(
      res.body,
      HasSubstr("{\"camera_id\":\"AAA-2\",\"friendly_name\":\"Cam\",\"battery_pct\":null,\"video_"
                "remaining_sec\":null,"
                "\"recording\":false,\"mode\":\"\",\"resolution\":\"\",\"fps\":0,\"online\":false,"
                "\"last_seen\":\"0001-01-01T00:00:00Z\"}"));
  EXPECT_LT(res.body.find("AAA-2"), res.body.find("aaa-1"));
}

TEST_F(API, RecordingCommandsWriteEventsAndReachTheCamera) {
  Register("rec-1");
  // With QoS 2 and -v, each command arrives once and is printed as its topic followed by its
  // payload.
  Process sub({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker_->port()),
               "-q", "2", "-v", "-t", "corvane/cameras/rec-1/command"},
              hub_->dir().path());
  // Waits for the subscription to reach the broker, so no command is published before it.
  ASSERT_TRUE(broker_->WaitSubscribed("corvane/cameras/rec-1/command")) << sub.Stderr();

  // Commands ignore the content type and the body.
  EXPECT_EQ(Post("/cameras/rec-1/start", "not json", {{"Content-Type", "text/plain"}}).body,
            "{\"camera_id\":\"rec-1\",\"status\":\"recording_started\"}\n");
  EXPECT_EQ(Post("/cameras/rec-1/start").status, 200);
  auto stop = Post("/cameras/rec-1/stop");
  EXPECT_EQ(stop.body, "{\"camera_id\":\"rec-1\",\"status\":\"recording_stopped\"}\n");
  // The two starts opened two rows and the one stop closed both, which the log's "2 rows affected"
  // also shows.
  EXPECT_EQ(
      Sql(db(),
          "SELECT reason, stopped_at IS NOT NULL FROM recording_events WHERE camera_id='rec-1'"),
      "manual|1\nmanual|1\n");
  EXPECT_THAT(Stderr(), HasSubstr("Recording stopped on rec-1 (2 rows affected)"));

  // Once the last command has arrived, all three are there, in order.
  ASSERT_TRUE(sub.WaitForStdout("stop_recording"));
  EXPECT_EQ(sub.Stdout(),
            "corvane/cameras/rec-1/command {\"command\":\"start_recording\"}\n"
            "corvane/cameras/rec-1/command {\"command\":\"start_recording\"}\n"
            "corvane/cameras/rec-1/command {\"command\":\"stop_recording\"}\n");

  auto unknown = Post("/cameras/rec-none/start");
  // An unknown camera is refused and no event row is written.
  EXPECT_EQ(unknown.body, "{\"error\":\"camera not found\",\"code\":404}\n");
  EXPECT_EQ(Sql(db(), "SELECT COUNT(*) FROM recording_events WHERE camera_id='rec-none'"), "0\n");
}

TEST_F(API, HubStateJoinsTheRegistryWithTheHeartbeatsHeard) {
  Register("hub-b");
  Register("hub-a");
  // Publishes a QoS 1 heartbeat with an empty JSON payload on hub-b's topic.
  Process pub({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker_->port()),
               "-q", "1", "-t", "corvane/cameras/hub-b/heartbeat", "-m", "{}"},
              hub_->dir().path());
  ASSERT_EQ(pub.Wait(), 0) << pub.Stderr();

  // Accepts a time ending in Z or in an offset.
  const std::string kTime = R"re("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(Z|[-+][0-9:]+)")re";
  HttpResponse res;
  // The heartbeat reaches the hub asynchronously, so the state is polled until it shows one for
  // hub-b.
  ASSERT_TRUE(Eventually([&] {
    res = Get("/hub");
    return res.body.find(R"({"camera_id":"hub-b","last_heartbeat":")") != std::string::npos;
  })) << res.body;
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  ASSERT_TRUE(res.body.ends_with("}\n"));
  // The trailing newline is dropped because MatchesRegex must match the whole text.
  const std::string body = res.body.substr(0, res.body.size() - 1);
  EXPECT_THAT(
      body,
      MatchesRegex(R"(\{"version":"[0-9]+\.[0-9]+\.[0-9]+","started_at":)" + kTime +
                   R"(,"mqtt":\{"connected":true,"broker":")" + broker_->address() +
                   R"(","since":)" + kTime + R"(\},"cameras":\[.*\],"storage":\{"writable":true,)" +
                   R"("last_error":null,"since":)" + kTime + R"(,"free_bytes":[0-9]+\}\})"));
  EXPECT_THAT(body, MatchesRegex(R"(.*\{"camera_id":"hub-b","last_heartbeat":)" + kTime +
                                 R"(,"state":"alive","command":null\}.*)"));
  // A registered camera that was never heard has a null heartbeat and the state unknown.
  EXPECT_THAT(res.body, HasSubstr(R"({"camera_id":"hub-a","last_heartbeat":null,"state":"unknown",)"
                                  R"("command":null})"));

  // Every registered camera, in camera-id order.
  std::vector<std::string> ids;
  const std::regex id(R"re("camera_id":"([^"]+)")re");
  for (auto it = std::sregex_iterator(res.body.begin(), res.body.end(), id);
       it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1]);
  }
  // Only camera_id keys match, and those appear in the cameras array, so ids follow that array's
  // order.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // The count covers every camera in the shared database, including those registered by earlier
  // tests.
  EXPECT_EQ(std::to_string(ids.size()) + "\n", Sql(db(), "SELECT COUNT(*) FROM cameras"));
}

TEST_F(API, StatusPushTransitions) {
  Register("push-1");
  // First sample ever: no event, whatever it says.
  EXPECT_EQ(Post("/cameras/push-1/status", R"({"recording":true})").body,
            "{\"status\":\"accepted\"}\n");
  EXPECT_EQ(Sql(db(), "SELECT COUNT(*) FROM recording_events WHERE camera_id='push-1'"), "0\n");
  // Fields absent from the push are stored as NULL, empty or zero, and recording is 1 from the
  // push.
  EXPECT_EQ(Sql(db(),
                "SELECT battery_pct, video_remaining_sec, recording_state, mode, resolution, fps, "
                "online, raw_battery_pct FROM status_logs WHERE camera_id='push-1'"),
            "NULL|NULL|1|||0|0|NULL\n");

  Register("push-2");
  // A sample 10 seconds old that is not recording, followed by a push that is: a manual recording
  // event opens and stays running.
  AddSample("push-2", 10, 0);
  EXPECT_EQ(Post("/cameras/push-2/status", R"({"recording":true,"raw_battery_pct":87.5,"fps":60})")
                .status,
            200);
  EXPECT_EQ(Sql(db(), "SELECT reason, stopped_at FROM recording_events WHERE camera_id='push-2'"),
            "manual|NULL\n");
  // A push in the same second as a stored sample is a sample of its own:
  // pushes are timed by the hub's clock to the nanosecond.
  Sql(db(),
      "INSERT OR IGNORE INTO status_logs (camera_id, recorded_at) VALUES ('push-2', "
      "datetime('now'))");
  EXPECT_EQ(Post("/cameras/push-2/status", "{}").status, 200);

  Register("push-3");
  // Two open events, an older mqtt one and a newer manual one.
  Sql(db(),
      "INSERT INTO recording_events (camera_id, started_at, reason) VALUES "
      "('push-3', '2026-01-01 10:00:00', 'mqtt'), ('push-3', '2026-01-01 11:00:00', 'manual')");
  AddSample("push-3", 10, 1);
  // Going from recording to not recording closes only the newer manual event; the mqtt one stays
  // open.
  EXPECT_EQ(Post("/cameras/push-3/status", R"({"recording":false})").status, 200);
  EXPECT_EQ(Sql(db(),
                "SELECT started_at, stopped_at IS NOT NULL FROM recording_events "
                "WHERE camera_id='push-3' ORDER BY started_at"),
            "2026-01-01 10:00:00|0\n2026-01-01 11:00:00|1\n");

  Register("push-4");
  // The same change as for push-2, but against a sample 90 seconds old, writes no event.
  AddSample("push-4", 90, 0);
  EXPECT_EQ(Post("/cameras/push-4/status", R"({"recording":true})").status, 200);
  EXPECT_EQ(Sql(db(), "SELECT COUNT(*) FROM recording_events WHERE camera_id='push-4'"), "0\n");
}

// Pushes in quick succession (several within one second) are each stored,
// stamped by the hub's clock in UTC with the fraction of the second.
TEST_F(API, StatusPushesAreTimedByTheHubsClockInUTC) {
  Register("push-5");
  constexpr int kPushes = 4;
  for (int i = 0; i < kPushes; ++i) {
    HttpResponse res =
        Post("/cameras/push-5/status", R"({"battery_pct":)" + std::to_string(i) + "}");
    EXPECT_EQ(res.status, 200) << res.body;
  }
  const std::string times = Sql(
      db(), "SELECT recorded_at FROM status_logs WHERE camera_id='push-5' ORDER BY recorded_at");
  // Four lines in the hub's text form: whole seconds, an optional fraction, and +0000 UTC.
  EXPECT_THAT(
      times,
      ::testing::MatchesRegex(
          "([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)? \\+0000 UTC\n){4}"));
  // Text order is time order: the pushes come back newest first.
  EXPECT_EQ(Sql(db(),
                "SELECT group_concat(battery_pct) FROM (SELECT battery_pct FROM status_logs "
                "WHERE camera_id='push-5' ORDER BY recorded_at DESC)"),
            "3,2,1,0\n");
  // The detail's last status is the newest push, battery 3.
  HttpResponse detail = Get("/cameras/push-5");
  EXPECT_THAT(detail.body, HasSubstr("\"last_status\":{\"id\":"));
  EXPECT_THAT(detail.body,
              ::testing::MatchesRegex(".*\"last_status\":\\{[^}]*\"battery_pct\":3,.*"));
}

TEST_F(API, RoutingAndEscapedIds) {
  // PUT on the list gets 405 with an Allow header naming its two methods.
  auto put = Http(port(), "PUT", "/api/v1/cameras");
  EXPECT_EQ(put.status, 405);
  EXPECT_THAT(put.HeaderValues("Allow"), ::testing::UnorderedElementsAre("GET", "POST"));
  EXPECT_EQ(Http(port(), "GET", "/api/v1/cameras/x/start").status, 405);
  EXPECT_EQ(Http(port(), "OPTIONS", "/api/v1/cameras").status, 405);
  // A trailing slash, the bare prefix and an unknown path all get the plain-text 404 with nosniff.
  for (const char* path : {"/api/v1/cameras/", "/api/v1", "/api/v1/", "/api/v1/nothing"}) {
    auto res = Http(port(), "GET", path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "404 page not found\n");
    EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
  }
}

// Every byte of an id may be written plainly (where a path allows it) or
// percent-escaped; either way the id is decoded once and the same camera is
// found, through every route that takes an id.
TEST_F(API, IdsAreFoundHoweverTheyAreEscaped) {
  // Each byte as %hh.
  auto escaped = [](std::string_view id) {
    std::string out;
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Each byte becomes % and two upper-case hex digits, high nibble then low: ':' is 0x3A and
    // becomes "%3A", and UTF-8 bytes above 0x7F are escaped the same way.
    for (unsigned char c : id) out += {'%', kHex[c >> 4], kHex[c & 15]};
    return out;
  };
  // Ids begin with a lower-case letter: the camera list's order is left to
  // the tests of the list.
  const struct {
    const char* id;
    const char* plain;  // the id as a path may hold it unescaped, or null
  } cases[] = {
      {"c:1", "c:1"},
      {"a,b", "a,b"},
      {"k=v&w", "k=v&w"},
      {"me@rig", "me@rig"},
      {"a;b", "a;b"},
      {"x$SYS", "x$SYS"},
      {"cam 1", nullptr},
      {"x?y", nullptr},
      {"x50%", nullptr},
      {"a[1]", nullptr},
      {"bang!", "bang!"},
      {"cam%2F1", nullptr},
      {"\u00e9t\u00e9", nullptr},
  };
  // Each id is registered once, then every route is tried with the fully escaped form and, where
  // one is given, the plain form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string id = c.id;
    auto reg = Post("/cameras", R"({"camera_id":")" + id + R"(","friendly_name":"Odd"})");
    ASSERT_EQ(reg.status, 201) << reg.body;
    std::vector<std::string> forms = {escaped(id)};
    if (c.plain) forms.push_back(c.plain);
    for (const std::string& form : forms) {
      SCOPED_TRACE(form);
      auto detail = Get("/cameras/" + form);
      EXPECT_EQ(detail.status, 200) << detail.body;
      EXPECT_THAT(detail.body, HasSubstr(R"("friendly_name":"Odd")"));
      EXPECT_EQ(Get("/cameras/" + form + "/history.csv").status, 200);
      // A status push through either form also finds the camera.
      EXPECT_EQ(Post("/cameras/" + form + "/status", R"({"mode":"video"})").status, 200);
      // No broker connection is needed to find the camera: only sending
      // fails, with 502, not 404.
      EXPECT_NE(Post("/cameras/" + form + "/stop").status, 404);
    }
  }
  // An escaped "/" belongs to the id; a malformed escape is refused.
  const struct {
    const char* path;
    int status;
  } refusals[] = {
      {"/cameras/cam%2F1", 404},     // the id "cam/1"
      {"/cameras/cam%252F1x", 404},  // the id "cam%2F1x"
      {"/cameras/cam%zz", 400},     {"/cameras/cam%2", 400}, {"/cameras/%", 400},
  };
  // cam%2F1 decodes to cam/1, and cam%252F1x to cam%2F1x. Neither is registered, since the
  // registered id is the literal cam%2F1, so both give 404, which shows a single decode. A %
  // without two hex digits gives 400.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(Get(r.path).status, r.status);
  }
}

TEST_F(API, RenameAndRemoveCameras) {
  // The stream is opened before any change, so the events below arrive in order.
  StreamReader stream(port());
  ASSERT_TRUE(stream.ReadConnected());
  // The next event named `name` (others are skipped), "none" when none comes.
  auto next = [&](const std::string& name) -> std::string {
    while (auto ev = stream.Next()) {
      if (ev->name == name) return ev->payload;
    }
    return "none";
  };
  Register("edit-1", "Old");
  AddSample("edit-1", 10);
  // edit-1 has a sample and a finished recording, and its removal must take both along.
  Sql(db(),
      "INSERT INTO recording_events (camera_id, started_at, stopped_at, reason) VALUES "
      "('edit-1', datetime('now', '-60 seconds'), datetime('now', '-30 seconds'), 'manual')");
  Register("rec-1");
  // rec-1 has an open recording, which blocks its removal.
  Sql(db(),
      "INSERT INTO recording_events (camera_id, started_at, reason) VALUES "
      "('rec-1', datetime('now'), 'manual')");

  auto renamed =
      Http(port(), "PATCH", "/api/v1/cameras/edit-1", kJSON, R"({"friendly_name":"Front Left"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  // Trailing newlines are trimmed so the pattern can match the whole body.
  EXPECT_THAT(renamed.body.substr(0, renamed.body.find_last_not_of('\n') + 1),
              MatchesRegex(R"(\{"camera_id":"edit-1","friendly_name":"Front Left",)"
                           R"("created_at":"[-0-9T:]+Z","updated_at":"[-0-9T:]+Z"\})"));
  // The update event carries the full camera record, mac_address included.
  EXPECT_THAT(next("camera_updated"),
              MatchesRegex(R"(\{"camera_id":"edit-1","friendly_name":"Front Left",)"
                           R"("mac_address":"","created_at":.*)"));
  EXPECT_EQ(Get("/cameras/edit-1").status, 200);

  const struct {
    const char* method;
    const char* id;
    std::string body;
    int status;
    std::string answer;
  } refused[] = {
      {"PATCH", "ghost", R"({"friendly_name":"x"})", 404,
       R"({"error":"camera not found","code":404})"},
      {"PATCH", "edit-1", R"({"friendly_name":""})", 400,
       R"({"error":"friendly_name is required","code":400})"},
      {"PATCH", "edit-1", R"({"friendly_name":")" + std::string(129, 'n') + "\"}", 400,
       R"({"error":"friendly_name must be at most 128 characters","code":400})"},
      {"DELETE", "ghost", "", 404, R"({"error":"camera not found","code":404})"},
      {"DELETE", "rec-1", "", 409, R"({"error":"camera is recording","code":409})"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.method) + " " + c.id + " " + c.body.substr(0, 30));
    // JSON headers are sent only with a body.
    auto res = Http(port(), c.method, std::string("/api/v1/cameras/") + c.id,
                    c.body.empty() ? Headers{} : kJSON, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_THAT(res.body, HasSubstr(c.answer));
  }
  // The refused removal left rec-1's recording row in place.
  EXPECT_EQ(Sql(db(), "SELECT COUNT(*) FROM recording_events WHERE camera_id = 'rec-1'"), "1\n");

  auto removed = Http(port(), "DELETE", "/api/v1/cameras/edit-1");
  // Removal answers 204 with an empty body and sends a camera_removed event.
  EXPECT_EQ(removed.status, 204);
  EXPECT_EQ(removed.body, "");
  EXPECT_EQ(next("camera_removed"), R"({"camera_id":"edit-1"})");
  EXPECT_EQ(Get("/cameras/edit-1").status, 404);
  // The camera's samples and recording periods go with it, in all three tables.
  for (const char* table : {"cameras", "status_logs", "recording_events"}) {
    EXPECT_EQ(
        Sql(db(), std::string("SELECT COUNT(*) FROM ") + table + " WHERE camera_id = 'edit-1'"),
        "0\n")
        << table;
  }
  EXPECT_THAT(Stderr(), HasSubstr("Removed camera edit-1 with 1 status samples and 1 recording "
                                  "periods"));
}

TEST(APIKey, GuardsEveryRouteOfTheAPI) {
  Broker broker;
  Hub hub("port: {port}\napi_key: s3cret\nmqtt:\n  broker: " + broker.address() + "\n");
  // The key's value must match exactly, letter case included, but the header name may be in any
  // case. Unknown paths under /api/v1 and the event stream answer 401 rather than their own
  // status, while /health lies outside the guard.
  const struct {
    const char* path;
    Headers headers;
    int status;
  } cases[] = {
      {"/api/v1/cameras", {}, 401},
      {"/api/v1/cameras", {{"X-API-Key", ""}}, 401},
      {"/api/v1/cameras", {{"X-API-Key", "S3CRET"}}, 401},
      {"/api/v1/cameras", {{"X-API-Key", "s3cret"}}, 200},
      {"/api/v1/cameras", {{"x-api-key", "s3cret"}}, 200},
      {"/api/v1/nothing", {}, 401},
      {"/api/v1/nothing", {{"X-API-Key", "s3cret"}}, 404},
      {"/api/v1/events/stream", {}, 401},
      {"/api/v1/hub", {}, 401},
      {"/api/v1/hub", {{"X-API-Key", "s3cret"}}, 200},
      {"/health", {}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + (c.headers.empty() ? "" : c.headers[0].second));
    auto res = Http(hub.port(), "GET", c.path, c.headers);
    EXPECT_EQ(res.status, c.status);
    if (c.status == 401) {
      // The 401 body has no code field and no trailing newline, unlike the API's other errors.
      EXPECT_EQ(res.body, R"({"error":"unauthorized"})");
      EXPECT_EQ(res.Header("Content-Type"), "application/json");
    }
  }
}

TEST(APIBrokerDown, CommandsAnswer502AtOnceAndWriteNothing) {
  Broker broker;
  // A hub of its own, so stopping its broker leaves the shared suite untouched.
  Hub hub("port: {port}\ndb_path: hub.db\nmqtt:\n  broker: " + broker.address() + "\n");
  ASSERT_TRUE(broker.WaitHubSubscribed());
  Http(hub.port(), "POST", "/api/v1/cameras", kJSON, R"({"camera_id":"c1","friendly_name":"x"})");
  broker.Stop();
  // The hub has noticed once its state says so.
  ASSERT_TRUE(Eventually([&] {
    // Polls until the hub's state reports the broker disconnected.
    return Http(hub.port(), "GET", "/api/v1/hub").body.find(R"("mqtt":{"connected":false)") !=
           std::string::npos;
  }));

  // More commands than there are workers for the rest of the API: each is
  // answered at once, and neither /health nor the camera list is held up.
  constexpr int kCommands = 12;
  std::vector<std::future<HttpResponse>> waiting;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCommands; ++i) {
    // Even i sends start and odd i sends stop, six of each, all in flight together.
    waiting.push_back(std::async(std::launch::async, [&, i] {
      return Http(hub.port(), "POST",
                  i % 2 ? "/api/v1/cameras/c1/stop" : "/api/v1/cameras/c1/start");
    }));
  }
  // Answered while the commands are still in flight.
  EXPECT_EQ(Http(hub.port(), "GET", "/health").status, 200);
  EXPECT_EQ(Http(hub.port(), "GET", "/api/v1/cameras").status, 200);
  for (auto& w : waiting) {
    auto res = w.get();
    EXPECT_EQ(res.status, 502);
    EXPECT_EQ(res.body,
              "{\"error\":\"failed to send command to camera\",\"code\":502,"
              "\"details\":\"broker not connected\"}\n");
    // The cause as a kind, for clients that should not read the text.
    EXPECT_EQ(res.Header("X-Error-Kind"), "broker_not_connected");
  }
  // All twelve refusals and the two requests above finish within two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // The table records what was asked of a camera, not what failed.
  EXPECT_EQ(Sql(hub.dir().File("hub.db"), "SELECT COUNT(*) FROM recording_events"), "0\n");
  // Each failure is logged with the command and its cause, and no start is logged as done.
  const std::string log = hub.process().Stderr();
  EXPECT_THAT(log, HasSubstr("Error sending start_recording to c1: broker not connected"));
  EXPECT_THAT(log, HasSubstr("Error sending stop_recording to c1: broker not connected"));
  EXPECT_THAT(log, Not(HasSubstr("Recording started on c1")));
}

}  // namespace
}  // namespace corvane::testing
