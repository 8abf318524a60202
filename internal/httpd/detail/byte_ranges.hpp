#pragma once
// The Range header of a request for a file: which bytes to answer with.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::httpd::detail {

struct ByteRange {
  uint64_t start;
  uint64_t length;
};

enum class RangeError {
  kInvalid,    // not a byte-range header: 416 "invalid range"
  kNoOverlap,  // no range overlaps the file: 416 with "bytes */<size>"
};

// Parses a Range header against a file of `size` bytes. No header gives no
// ranges. Ranges reaching past the end are cut at the end; ranges starting
// past it are dropped, and a header left with none does not overlap; a
// suffix of no bytes ("bytes=-0") overlaps nothing.
std::expected<std::vector<ByteRange>, RangeError> ParseRanges(std::string_view header,
                                                              uint64_t size);

// The Content-Range value of one range: "bytes 0-99/1000".
std::string ContentRange(const ByteRange& r, uint64_t size);

}  // namespace corvane::httpd::detail
