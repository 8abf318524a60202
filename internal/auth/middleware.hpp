#pragma once
// The API-key check in front of /api/v1.

#include <string>

#include "internal/httpd/router.hpp"

namespace corvane::auth {

// Where a request may carry the key.
enum class KeyHeaders {
  kApiKey,          // X-API-Key only
  kApiKeyOrBearer,  // also "Authorization: Bearer <key>", for scrapers that send no other header
};

// With an empty key every request passes. Otherwise a request passes only
// when its X-API-Key header (or, with kApiKeyOrBearer, the token of an
// "Authorization: Bearer <token>" header, the scheme in any letter case) is
// non-empty and equal to the key byte for byte (compared in constant time);
// any other is answered 401 {"error":"unauthorized"} before routing.
httpd::Filter Middleware(std::string api_key, KeyHeaders headers = KeyHeaders::kApiKey);

}  // namespace corvane::auth
