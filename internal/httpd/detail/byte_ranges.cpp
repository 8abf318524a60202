/*
 * Turns a Range header into start and length pairs cut to the file's size, in header order,
 * neither merged nor sorted. ContentRange formats one such pair.
 */
#include "internal/httpd/detail/byte_ranges.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "internal/httpd/http.hpp"

namespace corvane::httpd::detail {
namespace {

// A decimal number of digits only, up to the largest signed 64-bit value;
// nullopt on anything else.
std::optional<uint64_t> parseNumber(std::string_view s) {
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Refuses the digit if n * 10 + digit would pass kMax.
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::expected<std::vector<ByteRange>, RangeError> ParseRanges(std::string_view header,
                                                              uint64_t size) {
  std::vector<ByteRange> ranges;
  // No header means the whole file: an empty list, not an error.
  if (header.empty()) return ranges;
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::unexpected(RangeError::kInvalid);
  header.remove_prefix(kUnit.size());
  bool no_overlap = false;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view range = TrimSpace(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    // Empty items, as in "bytes=0-1,,5-6", are skipped.
    if (range.empty()) continue;
    size_t dash = range.find('-');
    if (dash == std::string_view::npos) return std::unexpected(RangeError::kInvalid);
    std::string_view first = TrimSpace(range.substr(0, dash));
    std::string_view last = TrimSpace(range.substr(dash + 1));
    if (first.empty()) {
      // The last n bytes. A suffix of none cannot be satisfied.
      auto n = parseNumber(last);
      if (!n) return std::unexpected(RangeError::kInvalid);
      // For a 1000-byte file, "-200" gives start 800 and length 200, and "-5000" gives the whole
      // file, 0 and 1000.
      uint64_t length = std::min(*n, size);
      if (length == 0) {
        no_overlap = true;
        continue;
      }
      ranges.push_back({size - length, length});
      continue;
    }
    auto start = parseNumber(first);
    if (!start) return std::unexpected(RangeError::kInvalid);
    // A start at or past the end drops this range only; later ranges are still read.
    if (*start >= size) {
      no_overlap = true;
      continue;
    }
    uint64_t end = size - 1;
    if (!last.empty()) {
      auto n = parseNumber(last);
      if (!n || *n < *start) return std::unexpected(RangeError::kInvalid);
      // "500-9999" on 1000 bytes ends at 999, giving length 500.
      end = std::min(*n, size - 1);
    }
    ranges.push_back({*start, end - *start + 1});
  }
  // kNoOverlap only when some range fell outside and none survived; a header like "bytes=" alone
  // yields an empty list.
  if (no_overlap && ranges.empty()) return std::unexpected(RangeError::kNoOverlap);
  return ranges;
}

std::string ContentRange(const ByteRange& r, uint64_t size) {
  // Expects length of at least 1, as every range built by ParseRanges has.
  return fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size);
}

}  // namespace corvane::httpd::detail
