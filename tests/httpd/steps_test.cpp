/*
 * Tests the HTTP server's per-request steps and its router: request-id generation, splitting a
 * target into a routing path and a decoded path, formatting an access-log line, deciding which
 * peers count as proxies, and resolving requests through nested routers, mounts and filters. Each
 * test builds its inputs directly and checks the returned values, so no connection is opened. The
 * router tests follow the order a server would use. They resolve a Request to an Endpoint, run its
 * handler on a fresh Response, and only then read the path parameter and the status.
 */
#include "internal/httpd/steps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/httpd/request_log.hpp"
#include "internal/httpd/router.hpp"

namespace corvane::httpd {
namespace {

// An incoming x-request-id is returned unchanged, and the header name is matched whatever its
// case. An empty value counts as absent. The counter belongs to the RequestIDs object and starts
// at 1. It advances only when an id is generated, so the given "abc" leaves the next one at
// 000001. It is padded to six digits after the prefix and a hyphen.
TEST(RequestIDs, GivenIdWinsElseCounterIsZeroPadded) {
  RequestIDs ids("host/abcdefghij");
  Headers none;
  Headers given;
  given.Add("x-request-id", "abc");
  EXPECT_EQ(ids.Next(given), "abc");
  EXPECT_EQ(ids.Next(none), "host/abcdefghij-000001");
  EXPECT_EQ(ids.Next(none), "host/abcdefghij-000002");
  Headers empty;
  empty.Add("X-Request-Id", "");
  EXPECT_EQ(ids.Next(empty), "host/abcdefghij-000003");
}

// Only the shape of the built prefix is checked: some text, a slash, then ten letters or digits.
TEST(RequestIDs, PrefixIsHostAndTenBase64Characters) {
  RequestIDs ids;
  EXPECT_THAT(ids.Prefix(), ::testing::MatchesRegex(R"(.+/[A-Za-z0-9]{10})"));
}

// routing keeps the path exactly as received, escapes included, while decoded turns every escape
// into its character, %2F included. The query, and the scheme and authority of an absolute-form
// target, are dropped before either is made. A path left empty becomes "/".
TEST(SplitTarget, RoutesOnTheReceivedPathAndDecodesItWhole) {
  const struct {
    const char* target;
    const char* routing;
    const char* decoded;
  } cases[] = {
      {"/health", "/health", "/health"},
      {"/api/v1/cameras/cam%201/start", "/api/v1/cameras/cam%201/start",
       "/api/v1/cameras/cam 1/start"},
      {"/api/v1/cameras/cam%2F1/start", "/api/v1/cameras/cam%2F1/start",
       "/api/v1/cameras/cam/1/start"},
      {"/a%2db", "/a%2db", "/a-b"},
      {"/x?y=1", "/x", "/x"},
      {"/x?y=%zz", "/x", "/x"},  // the query is not the path's business
      {"http://host:8080", "/", "/"},
      {"http://host/p/q?z", "/p/q", "/p/q"},
      {"", "/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = SplitTarget(c.target);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->routing, c.routing);
    EXPECT_EQ(got->decoded, c.decoded);
  }
  // A malformed escape in the path fails the whole split, whether it has non-hex digits or only
  // one digit after the percent sign.
  EXPECT_FALSE(SplitTarget("/bad%zz"));
  EXPECT_FALSE(SplitTarget("/bad%2"));
}

// elapsed is printed with its unit and no trailing zeros: 41200 ns reads 41.2µs and six seconds
// reads 6s. The coloured form wraps the parts of the line in terminal escape sequences.
TEST(FormatLogLine, PlainAndColoured) {
  LogEntry e{.request_id = "abc",
             .method = "GET",
             .scheme = "http",
             .host = "localhost:8080",
             .target = "/health?x=1",
             .proto = "HTTP/1.1",
             .remote_addr = "127.0.0.1:5000",
             .status = 200,
             .bytes = 15,
             .elapsed = std::chrono::nanoseconds(41200)};
  EXPECT_EQ(FormatLogLine(e, false),
            "[abc] \"GET http://localhost:8080/health?x=1 HTTP/1.1\" from 127.0.0.1:5000 - 200 15B "
            "in 41.2\u00b5s");
  e.status = 503;
  e.elapsed = std::chrono::seconds(6);
  EXPECT_EQ(FormatLogLine(e, true),
            "\033[33m[abc] \033[0m\033[36m\"\033[0m\033[35;1mGET \033[0m"
            "\033[36mhttp://localhost:8080/health?x=1 HTTP/1.1\" \033[0m"
            "from 127.0.0.1:5000 - \033[31;1m503\033[0m\033[34;1m 15B\033[0m in \033[31m6s\033[0m");
  // A zero status is still printed as three digits.
  e.status = 0;
  EXPECT_THAT(FormatLogLine(e, false), ::testing::HasSubstr(" - 000 15B"));
}

// What the client sends reaches the line once, with control characters and
// bytes that are not UTF-8 escaped; an absolute-form target is not prefixed
// with scheme and host again.
TEST(FormatLogLine, ClientTextIsEscapedAndAbsoluteTargetsShownOnce) {
  const struct {
    const char* field;  // which field carries the text
    std::string text;
    std::string shown;  // the line's text from the id to the remote address
  } cases[] = {
      {"target", "http://example.com/health",
       "[id] \"GET http://example.com/health HTTP/1.1\" from 1.2.3.4:5"},
      {"target", "https://example.com", "[id] \"GET https://example.com HTTP/1.1\" from 1.2.3.4:5"},
      {"target", "/caf\u00e9/\u2603",
       "[id] \"GET http://h/caf\u00e9/\u2603 HTTP/1.1\" from 1.2.3.4:5"},
      {"target", "/a\\b", "[id] \"GET http://h/a\\b HTTP/1.1\" from 1.2.3.4:5"},
      {"id", "x\n2026/01/01 00:00:00 forged",
       "[x\\n2026/01/01 00:00:00 forged] \"GET http://h/ HTTP/1.1\" from 1.2.3.4:5"},
      {"id", "a\tb\rc\x1b[31m", "[a\\tb\\rc\\x1b[31m] \"GET http://h/ HTTP/1.1\" from 1.2.3.4:5"},
      {"id", "bad\xff\xc3(\xed\xa0\x80",
       "[bad\\xff\\xc3(\\xed\\xa0\\x80] \"GET http://h/ HTTP/1.1\" from 1.2.3.4:5"},
      {"id", "c1\u0085x\x7f", "[c1\\u0085x\\x7f] \"GET http://h/ HTTP/1.1\" from 1.2.3.4:5"},
      {"host", "h\x01", "[id] \"GET http://h\\x01/ HTTP/1.1\" from 1.2.3.4:5"},
      {"method", std::string("G\0T", 3), "[id] \"G\\x00T http://h/ HTTP/1.1\" from 1.2.3.4:5"},
      {"remote", "1.2.3.4:5\n", "[id] \"GET http://h/ HTTP/1.1\" from 1.2.3.4:5\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    LogEntry e{.request_id = "id",
               .method = "GET",
               .scheme = "http",
               .host = "h",
               .target = "/",
               .proto = "HTTP/1.1",
               .remote_addr = "1.2.3.4:5",
               .status = 200,
               .bytes = 1,
               .elapsed = std::chrono::nanoseconds(1000)};
    // field picks the one LogEntry member that gets the text. The rest keep the values above, so
    // c.shown differs from the default line only there.
    const std::string_view field = c.field;
    if (field == "target") e.target = c.text;
    if (field == "id") e.request_id = c.text;
    if (field == "host") e.host = c.text;
    if (field == "method") e.method = c.text;
    if (field == "remote") e.remote_addr = c.text;
    // Every case ends alike: status 200, one byte, and 1000 ns shown as 1µs.
    EXPECT_EQ(FormatLogLine(e, false), c.shown + " - 200 1B in 1\u00b5s");
  }
}

TEST(TrustedProxies, LoopbackByDefaultElseExactlyTheListedNetworks) {
  auto listed = TrustedProxies::Parse(
      {"10.0.0.0/8", "192.168.1.5", "fd00::/8", "2001:db8::1/128", "172.16.0.0/12", "0.0.0.0/0"});
  ASSERT_TRUE(listed);
  auto narrow = TrustedProxies::Parse({"10.1.2.0/23", "::1"});
  ASSERT_TRUE(narrow);
  const TrustedProxies loopback;
  const struct {
    const char* ip;
    bool by_default;
    bool by_narrow;
  } cases[] = {
      {"127.0.0.1", true, false},   {"127.9.9.9", true, false},    {"::1", true, true},
      {"10.1.2.200", false, true},  {"10.1.3.1", false, true},     {"10.1.4.1", false, false},
      {"10.1.1.255", false, false}, {"192.168.1.5", false, false}, {"2001:db8::2", false, false},
      {"not-an-ip", false, false},
  };
  // Text that is not an address is trusted by neither set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(loopback.Trusts(c.ip), c.by_default);
    EXPECT_EQ(narrow->Trusts(c.ip), c.by_narrow);
  }
  for (const char* ip :
       {"10.255.0.1", "192.168.1.5", "fd12::5", "2001:db8::1", "172.31.255.255", "8.8.8.8"}) {
    EXPECT_TRUE(listed->Trusts(ip)) << ip;
  }
  // 0.0.0.0/0 holds every IPv4 address, not an IPv6 one.
  EXPECT_FALSE(listed->Trusts("2001:db8::2"));
  // ::1 is not covered by the list, because Parse dropped the loopback default.
  EXPECT_FALSE(listed->Trusts("::1"));

  // One bad entry fails the whole list, and the error quotes that entry. The entries cover a
  // length past 32 or 128, an empty or negative length, a short dotted address, a name, empty text
  // and trailing characters.
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0/8", "host.example", "",
                          "10.0.0.0/8x", "1.2.3.4/-1"}) {
    auto got = TrustedProxies::Parse({"127.0.0.1", bad});
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text(), "invalid address or network \"" + std::string(bad) + "\"");
  }

  // RealClientAddress takes the X-Forwarded-For address, with no port, only when the peer IP is
  // trusted. Otherwise it returns the peer address with its port. The third call shows the trust
  // set decides, not loopback as such.
  Headers forwarded;
  forwarded.Add("X-Forwarded-For", "203.0.113.9");
  EXPECT_EQ(RealClientAddress(forwarded, "127.0.0.1:5", "127.0.0.1", loopback), "203.0.113.9");
  EXPECT_EQ(RealClientAddress(forwarded, "10.9.9.9:5", "10.9.9.9", loopback), "10.9.9.9:5");
  EXPECT_EQ(RealClientAddress(forwarded, "127.0.0.1:5", "127.0.0.1", *narrow), "127.0.0.1:5");
}

// Builds a Request with only the method and path set; headers and parameters start empty.
Request newRequest(std::string method, std::string path) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

// Runs the resolved handler even when the endpoint is a 404 or 405 answer. req is taken by value,
// so each call starts from a fresh request. The id parameter is read after the handler and is
// empty text when no route set it.
int statusOf(const Router& router, Request req, std::string* param = nullptr,
             Response* out = nullptr) {
  Response res;
  Endpoint ep = router.Resolve(req);
  ep.handler(req, res);
  if (param) *param = std::string(req.Param("id"));
  if (out) *out = res;
  return res.status;
}

// At root level, a path whose route lacks the method falls to the catch-all. Inside the mounted
// router the same mismatch answers 405, and HEAD is not served by a GET route. A path under the
// mount with no route answers 404 instead of falling through. "/api/v1x" only starts with the
// prefix text, so it is not under the mount. An empty middle segment fills {id} with empty text,
// yet a trailing slash after /cameras matches nothing.
TEST(Router, MatchesMethodsParamsAndMounts) {
  auto api = std::make_shared<Router>();
  auto ok = [](Request&, Response& res) { res.status = 200; };
  api->Handle("GET", "/cameras", ok);
  api->Handle("POST", "/cameras", ok);
  api->Handle("GET", "/cameras/{id}", ok);
  api->Handle("POST", "/cameras/{id}/start", ok);
  Router root;
  root.Handle("GET", "/health", ok);
  root.Mount("/api/v1", api);
  // A bare handler mount takes every path under its prefix; at "/" it catches whatever the routes
  // and the earlier mount leave.
  root.Mount("/", [](Request&, Response& res) { res.status = 299; });

  std::string id;
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* id;
  } cases[] = {
      {"GET", "/health", 200, ""},
      {"POST", "/health", 299, ""},  // falls through to the catch-all
      {"GET", "/api/v1/cameras", 200, ""},
      {"GET", "/api/v1/cameras/cam 1", 200, "cam 1"},
      {"POST", "/api/v1/cameras//start", 200, ""},
      {"GET", "/api/v1/cameras/", 404, ""},
      {"GET", "/api/v1", 404, ""},
      {"GET", "/api/v1/", 404, ""},
      {"GET", "/api/v1x", 299, ""},
      {"PUT", "/api/v1/cameras", 405, ""},
      {"HEAD", "/api/v1/cameras/x", 405, ""},
      {"GET", "/api/v1/cameras/x/start", 405, ""},
      {"GET", "/elsewhere", 299, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(statusOf(root, newRequest(c.method, c.path), &id), c.status);
    if (c.status == 200) {
      EXPECT_EQ(id, c.id);
    }
  }

  // The 405 answer lists the route's methods in Allow and has an empty body. The 404 answer below
  // carries plain text marked nosniff.
  Response res;
  statusOf(root, newRequest("PUT", "/api/v1/cameras"), nullptr, &res);
  EXPECT_THAT(res.headers.Values("Allow"), ::testing::UnorderedElementsAre("GET", "POST"));
  EXPECT_EQ(res.body, "");
  statusOf(root, newRequest("GET", "/api/v1/nothing"), nullptr, &res);
  EXPECT_EQ(res.body, "404 page not found\n");
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
}

// Each segment of the path is decoded once, whatever the escape: a
// parameter holds the decoded text, literal segments and mount prefixes
// match their escaped forms, and an escaped "/" stays inside its segment.
TEST(Router, DecodesEachSegmentOnceWhateverTheEscape) {
  auto api = std::make_shared<Router>();
  api->Handle("GET", "/cameras/{id}", [](Request&, Response& res) { res.status = 200; });
  Router root;
  root.Mount("/api/v1", api);
  root.Mount("/", [](Request&, Response& res) { res.status = 299; });

  // The segment split happens before decoding, so a real slash makes two segments and no route,
  // while %2F stays in one. A malformed escape resolves to an endpoint answering 400 and does not
  // reach the catch-all.
  const struct {
    const char* path;
    int status;
    const char* id;
  } cases[] = {
      {"/api/v1/cameras/c%3A1", 200, "c:1"},
      {"/api/v1/cameras/c:1", 200, "c:1"},
      {"/api/v1/cameras/a%2Cb", 200, "a,b"},
      {"/api/v1/cameras/a%3Db%26c%40d%3Be", 200, "a=b&c@d;e"},
      {"/api/v1/cameras/%24SYS", 200, "$SYS"},
      {"/api/v1/cameras/a%2Bb", 200, "a+b"},
      {"/api/v1/cameras/a+b", 200, "a+b"},  // "+" is itself in a path
      {"/api/v1/cameras/a%20b", 200, "a b"},
      {"/api/v1/cameras/x%23y%21", 200, "x#y!"},
      {"/api/v1/cameras/50%25", 200, "50%"},
      {"/api/v1/cameras/50%2525", 200, "50%25"},  // once, not twice
      {"/api/v1/cameras/x%3Fy%5B", 200, "x?y["},
      {"/api/v1/cameras/%63%61%6d", 200, "cam"},
      {"/api/v1/cameras/a%2Fb", 200, "a/b"},
      {"/api/v1/cameras/a%2fb", 200, "a/b"},
      {"/api/v1/c%61meras/x", 200, "x"},
      {"/api/v%31/cameras/x", 200, "x"},
      {"/api/v1/cameras/a/b", 404, ""},
      {"/api%2Fv1/cameras/x", 299, ""},  // one segment "api/v1": not the mount
      {"/api/v1/cameras/a%zz", 400, ""},
      {"/api/v1/cameras/a%2", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string id;
    EXPECT_EQ(statusOf(root, newRequest("GET", c.path), &id), c.status);
    if (c.status == 200) {
      EXPECT_EQ(id, c.id);
    }
  }
}

// Routes lists root's own routes, then each mount in the order added, with the prefixes joined on.
// A sub-router's "/" shows as the bare prefix "GET /api/v1". HandleAll and a handler mount show
// "*" as their method. Async routes and nested mounts are listed like the rest, and a filter on a
// mount leaves the list unchanged.
TEST(Router, ListsEveryRouteWithItsMountPrefix) {
  auto ok = [](Request&, Response& res) { res.status = 200; };
  auto api = std::make_shared<Router>();
  api->Handle("GET", "/cameras", ok);
  api->Handle("POST", "/cameras", ok);
  api->Handle("GET", "/cameras/{id}", ok);
  api->HandleAsync("POST", "/cameras/{id}/start", [](Request&, Responder) {});
  api->HandleAll("/events/stream", ok);
  api->Handle("GET", "/", ok);
  auto deeper = std::make_shared<Router>();
  deeper->Handle("PUT", "/x/{name}", ok);
  api->Mount("/more", deeper);
  Router root;
  root.Handle("GET", "/health", ok);
  root.Mount("/api/v1", api, [](Request&, Response&) { return true; });
  root.Mount("/", [](Request&, Response& res) { res.status = 299; });

  EXPECT_THAT(root.Routes(),
              ::testing::ElementsAre("GET /health", "GET /api/v1/cameras", "POST /api/v1/cameras",
                                     "GET /api/v1/cameras/{id}", "POST /api/v1/cameras/{id}/start",
                                     "* /api/v1/events/stream", "GET /api/v1",
                                     "PUT /api/v1/more/x/{name}", "* /"));
}

// The filter runs before the sub-router looks for a route. Returning false ends the request with
// whatever it wrote, so the keyless request gets 401 even for a missing path. Only a passing
// request reaches the 404. The key is added as x-api-key and read as X-API-Key, so the header
// lookup ignores case.
TEST(Router, FilterCanAnswerBeforeRouting) {
  auto api = std::make_shared<Router>();
  api->Handle("GET", "/x", [](Request&, Response& res) { res.status = 200; });
  Router root;
  root.Mount("/api/v1", api, [](Request& req, Response& res) {
    if (req.headers.Get("X-API-Key") == "k") return true;
    res.status = 401;
    return false;
  });
  Request keyed = newRequest("GET", "/api/v1/nothing");
  keyed.headers.Add("x-api-key", "k");
  EXPECT_EQ(statusOf(root, newRequest("GET", "/api/v1/nothing")), 401);
  EXPECT_EQ(statusOf(root, keyed), 404);
}

}  // namespace
}  // namespace corvane::httpd
