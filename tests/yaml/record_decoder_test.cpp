// The record decoder's view of keys: every key that names no field reaches
// the unknown-key callback with its dotted path and line, wherever it sits.
// The value rules are pinned through the hub's config (tests/server).

#include "internal/yaml/record_decoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/yaml/tree.hpp"

namespace corvane::yaml {
namespace {

struct Inner {
  std::string name;
  bool enabled = false;
};

struct Outer {
  std::string port;
  Inner inner;
};

// Decodes `text` into an Outer; returns each unknown key as "path@line".
std::vector<std::string> unknownKeys(const std::string& text,
                                     std::vector<std::string>* inner_known = nullptr) {
  auto root = Parse(text);
  EXPECT_TRUE(root) << root.error().text();
  Outer out;
  RecordDecoder dec;
  std::vector<std::string> seen;
  dec.on_unknown_key = [&](const UnknownKey& k) {
    seen.push_back(k.path + "@" + std::to_string(k.line));
    if (inner_known && k.path.starts_with("inner.")) *inner_known = k.known;
  };
  if (root && *root) {
    dec.Record(
        **root, "Outer",
        {
            {"port", out.port},
            {"inner",
             [&](RecordDecoder& d, const Node& v) {
               d.Record(v, "Inner", {{"name", out.inner.name}, {"enabled", out.inner.enabled}});
             }},
        });
  }
  EXPECT_TRUE(dec.Finish()) << dec.Finish().error().text();
  return seen;
}

TEST(RecordDecoder, UnknownKeysComeWithTheirDottedPathAndLine) {
  const struct {
    const char* yaml;
    std::vector<std::string> want;
  } cases[] = {
      {"port: 1\n", {}},
      {"port: 1\nretension: 720h\n", {"retension@2"}},
      // Letter case counts.
      {"Port: 1\n", {"Port@1"}},
      // Nested, and the path is the parent's again after the nested record.
      {"inner:\n  name: a\n  password_flie: x\nzz: 1\n", {"inner.password_flie@3", "zz@4"}},
      // Each occurrence of a repeated unknown key.
      {"x: 1\nx: 2\n", {"x@1", "x@2"}},
      // What lies under an unknown key is not walked.
      {"inner:\n  deeper:\n    k: 1\n", {"inner.deeper@2"}},
      // A null record has no keys.
      {"inner:\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(unknownKeys(c.yaml), c.want);
  }
}

TEST(RecordDecoder, UnknownKeysListTheirRecordsKnownKeys) {
  std::vector<std::string> known;
  EXPECT_EQ(unknownKeys("inner:\n  nmae: a\n", &known), std::vector<std::string>{"inner.nmae@2"});
  EXPECT_EQ(known, (std::vector<std::string>{"name", "enabled"}));
}

}  // namespace
}  // namespace corvane::yaml
