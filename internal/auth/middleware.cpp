#include "internal/auth/middleware.hpp"

#include <cctype>
#include <cstddef>

namespace corvane::auth {
namespace {

// Equal texts, compared without an early exit, so the time taken does not
// tell how much of a guess was right.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::string_view& longer = a.size() >= b.size() ? a : b;
  for (size_t i = 0; i < longer.size(); ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// The token of "Bearer <token>" (RFC 6750; the scheme in any letter case);
// empty for any other value.
std::string_view bearerToken(std::string_view value) {
  constexpr std::string_view kScheme = "bearer ";
  if (value.size() <= kScheme.size()) return {};
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(value[i])) != kScheme[i]) return {};
  }
  value.remove_prefix(kScheme.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value;
}

}  // namespace

httpd::Filter Middleware(std::string api_key, KeyHeaders headers) {
  return [key = std::move(api_key), headers](httpd::Request& req, httpd::Response& res) {
    if (key.empty()) return true;
    std::string_view given = req.headers.Get("X-API-Key");
    if (!given.empty() && constantTimeEqual(given, key)) return true;
    if (headers == KeyHeaders::kApiKeyOrBearer) {
      given = bearerToken(req.headers.Get("Authorization"));
      if (!given.empty() && constantTimeEqual(given, key)) return true;
    }
    res.status = 401;
    res.headers.Set("Content-Type", "application/json");
    res.body = R"({"error":"unauthorized"})";
    return false;
  };
}

}  // namespace corvane::auth
