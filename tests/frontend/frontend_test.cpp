// The dashboard handler. Its name rules and tree checks directly; everything
// else through the real executable, whose answers are compared byte for byte
// with the dashboard folder the build embedded.

#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/server/frontend.hpp"
#include "internal/httpd/static_files.hpp"
#include "tests/support/support.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The cases accept "." alone as the root. They reject an empty name, a leading or trailing slash,
// an empty element, and any "." or ".." element. Elements that merely begin with dots pass.
TEST(Tree, NamesFollowTheRules) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {".", true},
      {"index.html", true},
      {"assets/index-x.js", true},
      {"a/b/c", true},
      {"..x/.y", true},  // only whole elements count
      {"", false},
      {"/index.html", false},
      {"assets/", false},
      {"a//b", false},
      {"./index.html", false},
      {"assets/./x.js", false},
      {"..", false},
      {"assets/../index.html", false},
      {"a/..", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(httpd::ValidTreeName(c.name), c.valid) << '"' << c.name << '"';
  }
}

// A hub built without its dashboard must not start serving.
TEST(Tree, WithoutStartPageIsRefused) {
  // Neither tree may be served: one lacks index.html. bad_name has a start page, so its refusal
  // comes from the name "a//b.js" alone, which the name rules above reject.
  const server::embed::File no_index[] = {{"assets/app.js", "x"}};
  const server::embed::File bad_name[] = {{"index.html", "x"}, {"a//b.js", "y"}};
  const struct {
    std::span<const server::embed::File> files;
    const char* want;
  } cases[] = {
      {{}, "embedded frontend filesystem not found: no files"},
      {no_index, "embedded frontend filesystem not found: no index.html"},
      {bad_name, "embedded frontend filesystem not found: invalid file name \"a//b.js\""},
  };
  for (const auto& c : cases) {
    auto handler = server::NewTreeHandler(c.files);
    // ASSERT stops at the first tree that is accepted, so error() is only read from a result
    // holding an error.
    ASSERT_FALSE(handler.has_value()) << c.want;
    EXPECT_EQ(handler.error().text(), c.want);
  }
}

constexpr const char* kHtml = "text/html; charset=utf-8";
// 31536000 seconds is 365 days; only the hashed asset files are expected to carry this.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";

// One hub for the suite; the handler keeps no state between requests.
class Dashboard : public ::testing::Test {
 protected:
  // The asset names carry build hashes, so they are found in the served pages rather than written
  // here. The script and stylesheet come from the start page, and the font from the stylesheet.
  static void SetUpTestSuite() {
    hub_ = new Hub();
    index_ = Dist("index.html");
    std::smatch m;
    const std::string page = Get("/").body;
    ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(src="(/assets/[^"]+\.js)")re")));
    // m[1] is the captured path without the surrounding src="…".
    script_ = m[1];
    ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(href="(/assets/[^"]+\.css)")re")));
    style_ = m[1];
    const std::string css = Get(style_).body;
    ASSERT_TRUE(std::regex_search(css, m, std::regex(R"re(url\((/assets/[^)]+\.woff2)\))re")));
    font_ = m[1];
  }
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }

  // A file of the dashboard folder; `path` may start with a slash.
  static std::string Dist(std::string path) {
    // Stripping one leading slash lets a request target such as script_ name the same file under
    // the dashboard folder.
    if (path.starts_with('/')) path.erase(0, 1);
    return ReadFile(std::string(CORVANE_DASHBOARD_DIR) + "/" + path);
  }
  static HttpResponse Get(const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Http(hub_->port(), "GET", target, headers);
  }
  static int port() { return hub_->port(); }

  static inline Hub* hub_ = nullptr;
  static inline std::string index_, script_, style_, font_;
};

TEST_F(Dashboard, ServesFilesAndTheStartPageForEverythingElse) {
  // Every case with &index_ compares against this text, so an empty start page would make them
  // meaningless.
  ASSERT_FALSE(index_.empty()) << "no index.html in " << CORVANE_DASHBOARD_DIR;
  const std::string script = Dist(script_), style = Dist(style_), font = Dist(font_);
  const std::string host = "127.0.0.1:" + std::to_string(port());
  const struct {
    std::string method, target;
    int status;
    // The pointer doubles as a kind tag: identity with &index_ later picks no-cache, while any
    // other body picks kImmutable.
    const std::string* body;  // nullptr: none
    std::string type;         // Content-Type; "" for none
    std::string location;     // "" for none
  } cases[] = {
      {"GET", "/", 200, &index_, kHtml, ""},
      {"GET", "/cameras/cam-01", 200, &index_, kHtml, ""},
      {"GET", script_, 200, &script, "text/javascript; charset=utf-8", ""},
      {"GET", style_, 200, &style, "text/css; charset=utf-8", ""},
      {"GET", font_, 200, &font, "font/woff2", ""},
      {"GET", "/assets/missing.js", 200, &index_, kHtml, ""},
      {"GET", "/favicon.ico", 200, &index_, kHtml, ""},
      // Redirects are relative and keep the query.
      {"GET", "/index.html", 301, nullptr, "", "./"},
      {"GET", "/index.html?lang=de", 301, nullptr, "", "./?lang=de"},
      {"GET", "/assets", 301, nullptr, "", "assets/"},
      {"GET", "/assets?x=1", 301, nullptr, "", "assets/?x=1"},
      {"GET", "/.", 301, nullptr, "", "./"},
      // A folder or file with a trailing slash names nothing: no listing.
      {"GET", "/assets/", 200, &index_, kHtml, ""},
      {"GET", script_ + "/", 200, &index_, kHtml, ""},
      // Names breaking the rules are never resolved, not even inside the
      // tree, so nothing outside it can be reached.
      {"GET", "/assets/../index.html", 200, &index_, kHtml, ""},
      {"GET", "/assets/.." + script_, 200, &index_, kHtml, ""},
      {"GET", "/../../../../etc/passwd", 200, &index_, kHtml, ""},
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", 200, &index_, kHtml, ""},
      {"GET", "/assets/..%2f..%2f..%2fCMakeLists.txt", 200, &index_, kHtml, ""},
      {"GET", "/assets//" + script_.substr(8), 200, &index_, kHtml, ""},
      {"GET", "/assets/./" + script_.substr(8), 200, &index_, kHtml, ""},
      // An absolute target without a path means "/".
      {"GET", "http://" + host, 200, &index_, kHtml, ""},
      // Every method is answered alike; HEAD without the body.
      {"POST", "/", 200, &index_, kHtml, ""},
      {"PUT", script_, 200, &script, "text/javascript; charset=utf-8", ""},
      {"HEAD", "/", 200, &index_, kHtml, ""},
      {"HEAD", "/assets", 301, nullptr, "", "assets/"},
      // Only GET /health and /api/v1/... belong to others.
      {"POST", "/health", 200, &index_, kHtml, ""},
      {"GET", "/api/v1x", 200, &index_, kHtml, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto res = Http(port(), c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    // After a wrong status the header checks would only repeat the failure, so the rest of that
    // case is skipped.
    if (res.status != c.status) continue;
    EXPECT_EQ(res.Header("Content-Type"), c.type);
    EXPECT_EQ(res.Header("Location"), c.location);
    const std::string want = c.body ? *c.body : "";
    // HEAD must still announce the length of the body it omits; redirects announce 0.
    EXPECT_EQ(res.Header("Content-Length"), std::to_string(want.size()));
    if (c.method == "HEAD") {
      EXPECT_EQ(res.body, "");
    } else {
      // Comparing with == inside EXPECT_TRUE keeps a failure from printing whole files; only the
      // sizes are shown.
      EXPECT_TRUE(res.body == want)
          << "body of " << res.body.size() << " bytes, want " << want.size();
    }
    EXPECT_EQ(res.Header("Accept-Ranges"), c.body ? "bytes" : "");
    for (const char* name : {"Last-Modified", "Expires"}) {
      EXPECT_EQ(res.Header(name), "") << name;
    }
    // Every file answer has a tag; only the hashed assets are kept for good.
    EXPECT_EQ(res.Header("ETag").empty(), c.body == nullptr);
    EXPECT_EQ(res.Header("Cache-Control"), c.body == nullptr   ? ""
                                           : c.body == &index_ ? "no-cache"
                                                               : kImmutable);
  }
}

TEST_F(Dashboard, HonoursRangesAndConditions) {
  const std::string script = Dist(script_);
  // Over 1000 bytes, the 100-byte ranges and the offsets size-100 and size-10 all lie inside the
  // file.
  ASSERT_GT(script.size(), 1000u);
  const size_t size = script.size();
  // total is the "/size" suffix of Content-Range. Example: for 5000 bytes, "bytes=-100" must yield
  // "bytes 4900-4999/5000" and the last 100 bytes.
  const std::string total = "/" + std::to_string(size);
  // kWhole is a marker text. Any case whose body equals it expects the whole script instead.
  const std::string kWhole = "whole";
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string content_range;  // "" for none
    std::string body;           // kWhole: the whole script
  } cases[] = {
      {{{"Range", "bytes=0-99"}}, 206, "bytes 0-99" + total, script.substr(0, 100)},
      {{{"Range", "bytes=-100"}},
       206,
       "bytes " + std::to_string(size - 100) + "-" + std::to_string(size - 1) + total,
       script.substr(size - 100)},
      {{{"Range", "bytes=" + std::to_string(size - 10) + "-"}},
       206,
       "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + total,
       script.substr(size - 10)},
      // Ranges reaching past the end are cut there.
      {{{"Range", "bytes=10-99999999"}},
       206,
       "bytes 10-" + std::to_string(size - 1) + total,
       script.substr(10)},
      // Nothing of the file requested: 416 and the size.
      {{{"Range", "bytes=" + std::to_string(size) + "-"}},
       416,
       "bytes */" + std::to_string(size),
       "invalid range: failed to overlap\n"},
      {{{"Range", "bytes=-0"}},
       416,
       "bytes */" + std::to_string(size),
       "invalid range: failed to overlap\n"},
      // Malformed ranges.
      {{{"Range", "bytes=99-5"}}, 416, "", "invalid range\n"},
      {{{"Range", "lines=0-5"}}, 416, "", "invalid range\n"},
      {{{"Range", "bytes=abc"}}, 416, "", "invalid range\n"},
      {{{"Range", "bytes=0-99999999999999999999"}}, 416, "", "invalid range\n"},  // no wrap-around
      // An If-Range validator cannot match: the whole file.
      {{{"Range", "bytes=0-99"}, {"If-Range", "\"v1\""}}, 200, "", kWhole},
      // Nothing carries a date, and the tag of some other version never
      // matches: only "*" can.
      {{{"If-Modified-Since", "Thu, 01 Jan 2015 00:00:00 GMT"}}, 200, "", kWhole},
      {{{"If-None-Match", "\"v1\""}}, 200, "", kWhole},
      {{{"If-None-Match", "*"}}, 304, "", ""},
      {{{"If-Match", "\"v1\""}}, 412, "", ""},
      {{{"If-Match", "*"}}, 200, "", kWhole},
  };
  for (const auto& c : cases) {
    // Only the first header is traced. For the If-Range case, that header is its Range.
    SCOPED_TRACE(c.headers.front().first + ": " + c.headers.front().second);
    auto res = Get(script_, c.headers);
    EXPECT_EQ(res.status, c.status);
    if (res.status != c.status) continue;
    EXPECT_EQ(res.Header("Content-Range"), c.content_range);
    // A case whose body is kWhole compares against the file itself. Any other case compares
    // against its literal error or part text.
    const std::string& want = c.body == kWhole ? script : c.body;
    EXPECT_TRUE(res.body == want) << "body of " << res.body.size() << " bytes, want " << want.size()
                                  << ": " << res.body.substr(0, 80);
  }
}

TEST_F(Dashboard, AnswersSeveralRangesAsParts) {
  const std::string script = Dist(script_);
  const std::string total = "/" + std::to_string(script.size());
  // Two ranges yield 10 bytes (0-9) and 20 bytes (100-119) in one multipart answer.
  auto res = Get(script_, {{"Range", "bytes=0-9, 100-119"}});
  ASSERT_EQ(res.status, 206);
  const std::string type = res.Header("Content-Type");
  ASSERT_THAT(type, StartsWith("multipart/byteranges; boundary="));
  // The boundary is everything after the first '=' in Content-Type, and it is rebuilt into the
  // expected body.
  const std::string b = type.substr(type.find('=') + 1);
  ASSERT_FALSE(b.empty());
  const std::string part = "Content-Type: text/javascript; charset=utf-8\r\n\r\n";
  // Each part is "--boundary", its Content-Range and Content-Type, a blank line, the bytes and
  // CRLF. A closing "--boundary--" ends the body.
  EXPECT_EQ(res.body, "--" + b + "\r\nContent-Range: bytes 0-9" + total + "\r\n" + part +
                          script.substr(0, 10) + "\r\n--" + b + "\r\nContent-Range: bytes 100-119" +
                          total + "\r\n" + part + script.substr(100, 20) + "\r\n--" + b + "--\r\n");
  // Content-Length must count the whole multipart body, boundaries and part headers included.
  EXPECT_EQ(res.Header("Content-Length"), std::to_string(res.body.size()));
}

// The build's compressed copies, decoded by the command-line tools, are the
// very bytes of the files; tags revalidate the start page and the assets.
TEST_F(Dashboard, SendsCompressedCopiesAndRevalidates) {
  const std::string script = Dist(script_);
  // The brotli cases need the .br file in the dashboard folder, so its absence stops the test with
  // a hint.
  ASSERT_FALSE(Dist(script_ + ".br").empty())
      << "no .br copy of " << script_ << ": run scripts/build-web with brotli installed";
  TempDir dir;
  // Writes the received bytes to a temporary file and runs the tool with -d -c, returning what it
  // prints. A non-zero exit fails with the tool's stderr.
  auto decode = [&](const std::string& tool, const std::string& bytes) {
    WriteFile(dir.File("body"), bytes);
    Process p({tool, "-d", "-c", dir.File("body")}, dir.path());
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    return p.Stdout();
  };
  // "gzip, deflate, br" must choose br over gzip, and "identity" must get the script unencoded. An
  // unknown path such as /cameras/cam-01 gets the start page compressed as well.
  const struct {
    std::string target;
    const char* accept;
    const char* encoding;
    const char* tool;  // decodes the body; nullptr: sent as it is
    const std::string* want;
    const char* cache_control;
  } cases[] = {
      {script_, "br", "br", "/usr/bin/brotli", &script, kImmutable},
      {script_, "gzip", "gzip", "/usr/bin/gzip", &script, kImmutable},
      {script_, "gzip, deflate, br", "br", "/usr/bin/brotli", &script, kImmutable},
      {script_, "identity", "", nullptr, &script, kImmutable},
      {"/", "br", "br", "/usr/bin/brotli", &index_, "no-cache"},
      {"/cameras/cam-01", "gzip", "gzip", "/usr/bin/gzip", &index_, "no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " Accept-Encoding: " + c.accept);
    auto res = Get(c.target, {{"Accept-Encoding", c.accept}});
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Encoding"), c.encoding);
    EXPECT_EQ(res.Header("Vary"), "Accept-Encoding");
    EXPECT_EQ(res.Header("Cache-Control"), c.cache_control);
    EXPECT_EQ(res.Header("Content-Type"),
              c.want == &index_ ? kHtml : "text/javascript; charset=utf-8");
    // A case without a tool compares the raw body, since nothing was encoded.
    const std::string body = c.tool ? decode(c.tool, res.body) : res.body;
    EXPECT_TRUE(body == *c.want) << "decoded to " << body.size() << " bytes, want "
                                 << c.want->size();
    if (c.tool) {
      // A body smaller than the file shows that a compressed copy was sent and not the plain file.
      EXPECT_LT(res.body.size(), c.want->size());
    }

    const std::string tag = res.Header("ETag");
    ASSERT_FALSE(tag.empty());
    // The tag from the encoded answer, sent back with the same Accept-Encoding, must yield 304
    // with an empty body and the same tag.
    auto again = Get(c.target, {{"Accept-Encoding", c.accept}, {"If-None-Match", tag}});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.Header("ETag"), tag);
  }
}

}  // namespace
}  // namespace corvane::testing
