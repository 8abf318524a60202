/*
 * Parses bounded decimal numbers from query and path text.
 */
#include "internal/api/whole_number.hpp"

#include <charconv>

namespace corvane::api {

std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t min, int64_t max) {
  // Refuses a leading '-' that from_chars would accept; trailing text such as "12x" fails the end
  // check.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < min || n > max) {
    return std::nullopt;
  }
  return n;
}

}  // namespace corvane::api
