#pragma once
// Entity tags and the conditions that compare them: If-Match,
// If-None-Match and If-Range.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::httpd::detail {

// A strong tag from a hash: "\"<16 hex digits>\"", or with a suffix
// "\"<16 hex digits>-<suffix>\"" (a pre-compressed copy's).
std::string EntityTag(uint64_t hash, std::string_view suffix = {});

// How a condition compares tags: If-None-Match weakly (W/"x" matches "x"),
// If-Match and If-Range strongly (a weak tag never matches).
enum class Compare { kWeak, kStrong };

// Whether an If-Match or If-None-Match list holds "*" or the answer's tag
// `etag` (quoted; empty when the files carry no tags, so that only "*" can
// match). A malformed entry ends the scan.
bool MatchesTag(std::string_view list, std::string_view etag, Compare compare);

// Whether an If-Range value keeps the range: it must be the current tag
// (strong comparison). A date never holds, since the files have no
// modification time.
bool IfRangeHolds(std::string_view value, std::string_view etag);

}  // namespace corvane::httpd::detail
