// The static-file handler's entity tags, caching headers and pre-compressed
// copies, on a small tree whose copies are marked bytes rather than real
// compressed data (the handler never looks inside them; the real executable's
// copies are decoded in tests/frontend).

#include "internal/httpd/static_files.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::httpd {
namespace {

using ::testing::MatchesRegex;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A name with an eight-letter hash, with both .gz and .br copies in kFiles.
constexpr std::string_view kScript = "assets/app-Ab12Cd34.js";
constexpr const char* kJS = "text/javascript; charset=utf-8";
// The Cache-Control the handler sends for hashed asset names.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";

// Each ".gz" or ".br" entry is the copy of the entry without that suffix; their bytes are markers,
// not compressed data.
const StaticFile kFiles[] = {
    {"index.html", "<!doctype html><title>start page</title>"},
    {"index.html.gz", "GZ index"},
    {"assets/app-Ab12Cd34.js", "console.log('the script, long enough to be worth compressing')"},
    {"assets/app-Ab12Cd34.js.gz", "GZ script"},
    {"assets/app-Ab12Cd34.js.br", "BR script"},
    {"assets/app-Xy98Zw76.css", "body{color:red}"},
    {"assets/app-Xy98Zw76.css.gz", "GZ style"},
    {"assets/font-Qw12Er34.woff2", "wOF2 font"},
    {"assets/my-document.js", "not hashed"},
    {"robots.txt", "User-agent: *"},
};

// Holds the parts of a Response that the tests compare.
struct Answer {
  int status = 0;
  Headers headers;
  std::string body;
  std::string Header(std::string_view name) const { return std::string(headers.Get(name)); }
};

class StaticFiles : public ::testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT because it returns a value; on failure it yields an empty
  // Handler so the test still fails where the handler is called.
  static Handler Make(StaticFilesOptions options) {
    auto handler = StaticFilesHandler(kFiles, options);
    EXPECT_TRUE(handler) << handler.error().text();
    return handler ? *handler : Handler();
  }

  // Builds a Request by hand: path is the target without its query, and decoded_path equals path
  // since the test paths have no escapes.
  Answer Serve(const std::string& path, const HeaderList& headers = {},
               const std::string& method = "GET") {
    Request req;
    req.method = method;
    req.target = path;
    req.path = path.substr(0, path.find('?'));
    req.decoded_path = req.path;
    for (const auto& [name, value] : headers) req.headers.Add(name, value);
    Response res;
    handler_(req, res);
    return {res.status, res.headers, res.body};
  }

  // All three options on; OptionsOffKeepPlainAnswers replaces this handler.
  Handler handler_ = Make({.fallback_to_index = true, .caching = true, .precompressed = true});
};

TEST_F(StaticFiles, AcceptEncodingPicksTheCopy) {
  const struct {
    std::string_view file;
    const char* accept;  // nullptr: no header
    const char* body;    // nullptr: the file itself
    const char* encoding;
  } cases[] = {
      {kScript, nullptr, nullptr, ""},
      {kScript, "", nullptr, ""},
      {kScript, "gzip", "GZ script", "gzip"},
      {kScript, "br", "BR script", "br"},
      {kScript, "gzip, deflate, br", "BR script", "br"},
      {kScript, "gzip;q=0, br", "BR script", "br"},
      {kScript, "*", "BR script", "br"},
      {kScript, "br;q=0, *", "GZ script", "gzip"},
      {kScript, "br;q=0, gzip;q=0", nullptr, ""},
      {kScript, "*;q=0", nullptr, ""},
      {kScript, "identity", nullptr, ""},
      {kScript, "deflate", nullptr, ""},
      {kScript, "gzip;q=1, br;q=0.5", "GZ script", "gzip"},
      {kScript, "gzip;q=0.8, br;q=0.8", "BR script", "br"},
      {kScript, "BR; Q=0.5", "BR script", "br"},
      {kScript, "x-gzip", "GZ script", "gzip"},
      {kScript, "br;q=2, gzip", "GZ script", "gzip"},  // a malformed q-value refuses
      {kScript, "br;q=0.0001", nullptr, ""},
      // Only the copies that exist are offered.
      {"assets/app-Xy98Zw76.css", "br", nullptr, ""},
      {"assets/app-Xy98Zw76.css", "br, gzip", "GZ style", "gzip"},
      {"assets/font-Qw12Er34.woff2", "br, gzip", nullptr, ""},
      // The start page, asked for by folder and by the fallback.
      {"index.html", "gzip", "GZ index", "gzip"},
      // A copy by its own name is a plain file.
      {"assets/app-Ab12Cd34.js.br", "br", "BR script", ""},
  };
  // Collects the script's ETags across all cases to count distinct representations.
  std::set<std::string> tags;
  for (const auto& c : cases) {
    // Start-page cases are asked for by a path that has no file, so the fallback serves
    // index.html.
    const std::string path = c.file == "index.html" ? "/no/such/page" : "/" + std::string(c.file);
    SCOPED_TRACE(path + " Accept-Encoding: " + (c.accept ? c.accept : "(none)"));
    HeaderList headers;
    if (c.accept) headers.emplace_back("Accept-Encoding", c.accept);
    const Answer a = Serve(path, headers);
    ASSERT_EQ(a.status, 200);
    std::string want;
    for (const auto& f : kFiles) {
      // The file's own bytes, expected when a case names no copy.
      if (f.name == c.file) want = f.data;
    }
    EXPECT_EQ(a.body, c.body ? c.body : want);
    EXPECT_EQ(a.Header("Content-Encoding"), c.encoding);
    // Only files with at least one copy get Vary: Accept-Encoding; the .br copy asked for by name
    // has none of its own.
    const bool has_copies = c.file == kScript || c.file.ends_with(".css") || c.file == "index.html";
    EXPECT_EQ(a.Header("Vary"), has_copies ? "Accept-Encoding" : "");
    if (c.file == kScript) {
      EXPECT_EQ(a.Header("Content-Type"), kJS);
    }
    // One tag per representation: identity, gzip and br differ.
    const std::string encoding = c.encoding;
    // Identity tags have no suffix; gzip adds "-gz" and br adds "-br".
    const std::string suffix = encoding.empty() ? "" : encoding == "br" ? "-br" : "-gz";
    // Each tag is a quoted run of 16 lowercase hex digits followed by the suffix.
    EXPECT_THAT(a.Header("ETag"), MatchesRegex("\"[0-9a-f]{16}" + suffix + "\""));
    if (c.file == kScript) {
      tags.insert(a.Header("ETag"));
    }
  }
  // Identity, gzip and br give exactly three distinct tags for the script.
  EXPECT_EQ(tags.size(), 3u);

  // A range is cut from the file's own bytes, whatever the client accepts.
  const Answer part =
      Serve("/" + std::string(kScript), {{"Range", "bytes=0-6"}, {"Accept-Encoding", "br"}});
  // bytes=0-6 is seven bytes, "console", taken from the uncompressed script; no Content-Encoding,
  // yet Vary remains.
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "console");
  EXPECT_EQ(part.Header("Content-Encoding"), "");
  EXPECT_EQ(part.Header("Vary"), "Accept-Encoding");
}

TEST_F(StaticFiles, TagsAnswerConditions) {
  const std::string path = "/" + std::string(kScript);
  const std::string tag = Serve(path).Header("ETag");
  // The br tag differs, so conditions match only the representation they were issued for.
  const std::string br_tag = Serve(path, {{"Accept-Encoding", "br"}}).Header("ETag");
  ASSERT_FALSE(tag.empty());
  ASSERT_NE(tag, br_tag);
  // kFiles[2] is the script itself.
  const std::string whole(kFiles[2].data);
  const struct {
    std::string method;
    HeaderList headers;
    int status;
    std::string body;
  } cases[] = {
      {"GET", {{"If-None-Match", tag}}, 304, ""},
      {"HEAD", {{"If-None-Match", tag}}, 304, ""},
      {"GET", {{"If-None-Match", "W/" + tag}}, 304, ""},  // weak comparison
      {"GET", {{"If-None-Match", "\"other\", " + tag}}, 304, ""},
      {"GET", {{"If-None-Match", "\"other\""}}, 200, whole},
      {"GET", {{"If-None-Match", br_tag}}, 200, whole},
      {"GET", {{"If-None-Match", br_tag}, {"Accept-Encoding", "br"}}, 304, ""},
      {"GET", {{"If-None-Match", tag}, {"Accept-Encoding", "br"}}, 200, "BR script"},
      {"POST", {{"If-None-Match", tag}}, 412, ""},
      {"GET", {{"If-Match", tag}}, 200, whole},
      {"GET", {{"If-Match", "W/" + tag}}, 412, ""},  // strong comparison
      {"GET", {{"If-Match", "\"other\""}}, 412, ""},
      {"GET", {{"If-Match", "*"}}, 200, whole},
      {"GET", {{"Range", "bytes=0-6"}, {"If-Range", tag}}, 206, "console"},
      {"GET", {{"Range", "bytes=0-6"}, {"If-Range", "W/" + tag}}, 200, whole},
      {"GET", {{"Range", "bytes=0-6"}, {"If-Range", "\"other\""}}, 200, whole},
      {"GET", {{"Range", "bytes=0-6"}, {"If-Range", "Thu, 01 Jan 2015 00:00:00 GMT"}}, 200, whole},
  };
  for (const auto& c : cases) {
    // The trace shows only the first header of each case.
    SCOPED_TRACE(c.method + " " + c.headers.front().first + ": " + c.headers.front().second);
    const Answer a = Serve(path, c.headers, c.method);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    if (c.status == 304) {
      // A 304 carries what the answer it stands for would.
      EXPECT_THAT(a.Header("ETag"), ::testing::AnyOf(tag, br_tag));
      EXPECT_EQ(a.Header("Cache-Control"), kImmutable);
      EXPECT_EQ(a.Header("Vary"), "Accept-Encoding");
    }
  }
}

TEST_F(StaticFiles, CacheControlByName) {
  const struct {
    const char* path;
    int status;
    const char* cache_control;
  } cases[] = {
      {"/assets/app-Ab12Cd34.js", 200, kImmutable},
      {"/assets/app-Ab12Cd34.js.br", 200, kImmutable},
      {"/assets/font-Qw12Er34.woff2", 200, kImmutable},
      {"/assets/my-document.js", 200, "no-cache"},  // a word, not a hash
      {"/", 200, "no-cache"},
      {"/cameras/cam-1", 200, "no-cache"},  // the start page by the fallback
      {"/assets/gone-Ab12Cd34.js", 200, "no-cache"},
      {"/robots.txt", 200, "no-cache"},
      {"/index.html", 301, ""},
      {"/assets", 301, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Answer a = Serve(c.path);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.Header("Cache-Control"), c.cache_control);
    // Only 200 answers carry a tag; the 301 redirects for "/index.html" and "/assets" have none.
    EXPECT_EQ(a.Header("ETag").empty(), c.status != 200);
  }
  // The fallback answer is the start page, tag and all.
  EXPECT_EQ(Serve("/cameras/cam-1").Header("ETag"), Serve("/").Header("ETag"));
}

// Without the options the tree sends no tags or caching headers, and the
// copies are only files of their own.
TEST_F(StaticFiles, OptionsOffKeepPlainAnswers) {
  // Only the fallback stays on; tags, caching and copy selection are off.
  handler_ = Make({.fallback_to_index = true});
  const std::string path = "/" + std::string(kScript);
  const Answer a = Serve(path, {{"Accept-Encoding", "br, gzip"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, kFiles[2].data);
  for (const char* name : {"ETag", "Cache-Control", "Vary", "Content-Encoding"}) {
    EXPECT_EQ(a.Header(name), "") << name;
  }
  // Without precompressed, the copy is served under its own name as an ordinary file.
  EXPECT_EQ(Serve(path + ".br").body, "BR script");
  // Even without tags, If-None-Match "*" gives 304 and an If-Match that does not match gives 412.
  EXPECT_EQ(Serve(path, {{"If-None-Match", "*"}}).status, 304);
  EXPECT_EQ(Serve(path, {{"If-Match", "\"0000000000000000\""}}).status, 412);
}

}  // namespace
}  // namespace corvane::httpd
