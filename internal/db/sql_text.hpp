#pragma once
// Splitting migration texts into statements.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::db {

// Removes "--" comments: two hyphens in a row start one wherever they stand
// (also inside quotes) and it runs up to the next line feed or carriage
// return, which stays; the comment itself becomes one line feed. The text is
// read as UTF-8; each byte that does not belong to a valid sequence comes out
// as U+FFFD.
std::string StripSQLLineComments(std::string_view sql);

// Splits a text at the semicolons outside '...', "..." and `...` runs, after
// stripping comments. Outside runs a tab, line feed or carriage return becomes
// one blank. A semicolon always ends a statement, even an empty one ("a;;b"
// gives "a", "", "b"); the rest after the last semicolon counts only when it
// is not blank. Statements are not trimmed.
std::vector<std::string> splitSQL(std::string_view sql);

// s without the white space (Unicode's) at both ends.
std::string_view TrimSpace(std::string_view s);

}  // namespace corvane::db
