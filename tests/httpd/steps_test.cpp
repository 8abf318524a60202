#include "internal/httpd/steps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/httpd/router.hpp"

namespace corvane::httpd {
namespace {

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

TEST(RequestIDs, PrefixIsHostAndTenBase64Characters) {
  RequestIDs ids;
  EXPECT_THAT(ids.prefix(), ::testing::MatchesRegex(R"(.+/[A-Za-z0-9]{10})"));
}

TEST(SplitTarget, RoutesOnDecodedPathOnlyWhenCanonical) {
  const struct {
    const char* target;
    const char* routing;
    const char* decoded;
  } cases[] = {
      {"/health", "/health", "/health"},
      {"/api/v1/cameras/cam%201/start", "/api/v1/cameras/cam 1/start", "/api/v1/cameras/cam 1/start"},
      {"/api/v1/cameras/cam%2F1/start", "/api/v1/cameras/cam%2F1/start", "/api/v1/cameras/cam/1/start"},
      {"/a%2db", "/a%2db", "/a-b"},  // escaping what needs none is not canonical
      {"/x?y=1", "/x", "/x"},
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
  EXPECT_FALSE(SplitTarget("/bad%zz"));
  EXPECT_FALSE(SplitTarget("/bad%2"));
}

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
             .elapsed = 41200};
  EXPECT_EQ(FormatLogLine(e, false),
            "[abc] \"GET http://localhost:8080/health?x=1 HTTP/1.1\" from 127.0.0.1:5000 - 200 15B in 41.2\u00b5s");
  e.status = 503;
  e.elapsed = 6 * timefmt::kSecond;
  EXPECT_EQ(FormatLogLine(e, true),
            "\033[33m[abc] \033[0m\033[36m\"\033[0m\033[35;1mGET \033[0m"
            "\033[36mhttp://localhost:8080/health?x=1 HTTP/1.1\" \033[0m"
            "from 127.0.0.1:5000 - \033[31;1m503\033[0m\033[34;1m 15B\033[0m in \033[31m6s\033[0m");
  e.status = 0;
  EXPECT_THAT(FormatLogLine(e, false), ::testing::HasSubstr(" - 000 15B"));
}

Request Get(std::string method, std::string path) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

int StatusOf(const Router& router, Request req, std::string* param = nullptr,
             Response* out = nullptr) {
  Response res;
  Endpoint ep = router.Resolve(req);
  ep.handler(req, res);
  if (param) *param = std::string(req.Param("id"));
  if (out) *out = res;
  return res.status;
}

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
    EXPECT_EQ(StatusOf(root, Get(c.method, c.path), &id), c.status);
    if (c.status == 200) {
      EXPECT_EQ(id, c.id);
    }
  }

  Response res;
  StatusOf(root, Get("PUT", "/api/v1/cameras"), nullptr, &res);
  EXPECT_THAT(res.headers.Values("Allow"), ::testing::UnorderedElementsAre("GET", "POST"));
  EXPECT_EQ(res.body, "");
  StatusOf(root, Get("GET", "/api/v1/nothing"), nullptr, &res);
  EXPECT_EQ(res.body, "404 page not found\n");
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
}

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
                                     "* /api/v1/events/stream", "GET /api/v1", "PUT /api/v1/more/x/{name}",
                                     "* /"));
}

TEST(Router, FilterCanAnswerBeforeRouting) {
  auto api = std::make_shared<Router>();
  api->Handle("GET", "/x", [](Request&, Response& res) { res.status = 200; });
  Router root;
  root.Mount("/api/v1", api, [](Request& req, Response& res) {
    if (req.headers.Get("X-API-Key") == "k") return true;
    res.status = 401;
    return false;
  });
  Request keyed = Get("GET", "/api/v1/nothing");
  keyed.headers.Add("x-api-key", "k");
  EXPECT_EQ(StatusOf(root, Get("GET", "/api/v1/nothing")), 401);
  EXPECT_EQ(StatusOf(root, keyed), 404);
}

}  // namespace
}  // namespace corvane::httpd
