#include "internal/api/query_time.hpp"

#include <string>

namespace corvane::api {

std::optional<timefmt::Time> QueryTime(const httpd::QueryParam& param) {
  if (!param.value) return std::nullopt;
  std::string text = *param.value;
  // "+hh:mm" is the last six characters.
  if (text.size() >= 6 && text[text.size() - 6] == ' ') text[text.size() - 6] = '+';
  return timefmt::ParseRFC3339(text);
}

}  // namespace corvane::api
