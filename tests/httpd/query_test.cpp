#include <gtest/gtest.h>

#include "internal/httpd/http.hpp"

namespace corvane::httpd {
namespace {

// The value Request::Query finds for `name` in `target`: the value, or
// "absent" or "bad escape".
std::string queryValue(std::string target, std::string_view name) {
  Request req;
  req.target = std::move(target);
  const QueryParam p = req.Query(name);
  if (!p.present) return "absent";
  return p.value ? *p.value : "bad escape";
}

TEST(Query, DecodesNamesAndValuesAsFormsDo) {
  const struct {
    const char* target;
    const char* name;
    const char* want;
  } cases[] = {
      {"/x?since=a&limit=5", "limit", "5"},
      {"/x?limit=5&limit=6", "limit", "5"},  // the first wins
      {"/x?a=1&&b=2", "b", "2"},
      {"/x?since", "since", ""},
      {"/x?since=", "since", ""},
      {"/x?since=a=b", "since", "a=b"},
      {"/x", "since", "absent"},
      {"/x?", "since", "absent"},
      {"/x?Since=a", "since", "absent"},  // case matters
      {"/x?sincex=a", "since", "absent"},
      {"/x?a=1;since=2", "since", "absent"},  // only "&" separates
      // Values: "+" is a blank, "%hh" a byte (either case), "%2B" a "+".
      {"/x?t=12:00:00+02:00", "t", "12:00:00 02:00"},
      {"/x?t=12:00:00%2B02:00", "t", "12:00:00+02:00"},
      {"/x?t=a%20b%2fc%2F", "t", "a b/c/"},
      {"/x?t=%E2%82%AC", "t", "\u20ac"},
      {"/x?t=a%zz", "t", "bad escape"},
      {"/x?t=a%2", "t", "bad escape"},
      {"/x?t=%", "t", "bad escape"},
      // Names decode the same way; one that does not decode names nothing.
      {"/x?%73ince=a", "since", "a"},
      {"/x?camera+id=a", "camera id", "a"},
      {"/x?%zz=1&since=a", "since", "a"},
      {"/x?a%zz=1", "a%zz", "absent"},
      // Only the first "?" starts the query.
      {"/x?t=a?b", "t", "a?b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.name);
    EXPECT_EQ(queryValue(c.target, c.name), c.want);
  }
}

TEST(PercentDecode, PlusIsKeptInPathsAndABlankInQueries) {
  EXPECT_EQ(PercentDecode("/a+b%2B", Plus::kKept), "/a+b+");
  EXPECT_EQ(PercentDecode("/a+b%2B", Plus::kBlank), "/a b+");
  EXPECT_EQ(PercentDecode("%00%41", Plus::kKept), std::string("\0A", 2));
  EXPECT_EQ(PercentDecode("", Plus::kKept), "");
  EXPECT_FALSE(PercentDecode("%4", Plus::kKept));
  EXPECT_FALSE(PercentDecode("%g1", Plus::kBlank));
}

}  // namespace
}  // namespace corvane::httpd
