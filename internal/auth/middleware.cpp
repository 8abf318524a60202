#include "internal/auth/middleware.hpp"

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

}  // namespace

httpd::Filter Middleware(std::string api_key) {
  return [key = std::move(api_key)](httpd::Request& req, httpd::Response& res) {
    if (key.empty()) return true;
    std::string_view given = req.headers.Get("X-API-Key");
    if (!given.empty() && constantTimeEqual(given, key)) return true;
    res.status = 401;
    res.headers.Set("Content-Type", "application/json");
    res.body = R"({"error":"unauthorized"})";
    return false;
  };
}

}  // namespace corvane::auth
