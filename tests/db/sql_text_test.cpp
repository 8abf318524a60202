// Comment stripping and statement splitting of migration texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/sql_text.hpp"

namespace corvane::db {
namespace {

using ::testing::ElementsAreArray;

// Stands for the byte sequence that the expected outputs put in place of each invalid UTF-8 input
// byte. The replacement is one per byte, so the two-byte "\xe2\x82" becomes two of them.
#define FFFD "\xef\xbf\xbd"

// Each case checks both functions on the same input. The expectations show what each does.
// Stripping replaces a "--" comment up to the line end with one line break and keeps the original
// break. Splitting drops a blank tail but keeps an empty statement between two semicolons. It
// turns each tab, line feed or carriage return outside quotes into one space, so "\r\n" gives two.
TEST(SqlTextTest, StripAndSplit) {
  const struct {
    const char* name;
    std::string text;
    std::string stripped;
    std::vector<std::string> statements;
  } cases[] = {
      {"empty statement kept", "a;;b", "a;;b", {"a", "", "b"}},
      {"semicolon inside quotes", "x 'a;b' y", "x 'a;b' y", {"x 'a;b' y"}},
      {"blank tail after last semicolon", "a; b;  \n\t ", "a; b;  \n\t ", {"a", " b"}},
      {"line breaks and tabs outside quotes", "a\tb\nc\r\nd", "a\tb\nc\r\nd", {"a b c  d"}},
      {"line breaks inside quotes kept", "'a\tb\nc';", "'a\tb\nc';", {"'a\tb\nc'"}},
      {"comment after a statement",
       "SELECT 1; -- note\nSELECT 2;",
       "SELECT 1; \n\nSELECT 2;",
       {"SELECT 1", "   SELECT 2"}},
      {"comment ends before carriage return", "a -- c\r\nb", "a \n\r\nb", {"a    b"}},
      {"comment at the end", "a;--x", "a;\n", {"a"}},
      {"three hyphens", "---x\ny", "\n\ny", {"  y"}},
      {"hyphens inside quotes start a comment",
       "SELECT '--x';\nSELECT 2;",
       "SELECT '\n\nSELECT 2;",
       {"SELECT '\n\nSELECT 2;"}},
      {"doubled quote stays inside",
       "SELECT 'it''s;ok';",
       "SELECT 'it''s;ok';",
       {"SELECT 'it''s;ok'"}},
      {"double quotes and backquotes", "`a;b`;\"c;d\"", "`a;b`;\"c;d\"", {"`a;b`", "\"c;d\""}},
      {"quote closes only with its own character",
       "'a\"b;c'\"x'y;z\";",
       "'a\"b;c'\"x'y;z\";",
       {"'a\"b;c'\"x'y;z\""}},
      {"valid UTF-8 unchanged",
       "SELECT 'caf\xc3\xa9 \xf0\x9f\x93\xb7';",
       "SELECT 'caf\xc3\xa9 \xf0\x9f\x93\xb7';",
       {"SELECT 'caf\xc3\xa9 \xf0\x9f\x93\xb7'"}},
      {"invalid UTF-8 byte by byte",
       "a\xff;\xe2\x82;\xed\xa0\x80;\xc0\xaf",
       "a" FFFD ";" FFFD FFFD ";" FFFD FFFD FFFD ";" FFFD FFFD,
       {"a" FFFD, FFFD FFFD, FFFD FFFD FFFD, FFFD FFFD}},
      {"Unicode blanks do not make a statement",
       "a;\xc2\xa0\xe3\x80\x80",
       "a;\xc2\xa0\xe3\x80\x80",
       {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stripped, StripSQLLineComments(c.text));
    // splitSQL gets the raw text, not the stripped one, and strips comments itself: the " \n\n"
    // left after "SELECT 1;" becomes the three leading spaces of "   SELECT 2".
    EXPECT_THAT(splitSQL(c.text), ElementsAreArray(c.statements));
  }
}

}  // namespace
}  // namespace corvane::db
