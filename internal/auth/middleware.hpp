#pragma once
// The API-key check in front of /api/v1.

#include <string>

#include "internal/httpd/router.hpp"

namespace corvane::auth {

// With an empty key every request passes. Otherwise a request passes only
// when its X-API-Key header is non-empty and equal to the key byte for byte
// (compared in constant time); any other is answered 401
// {"error":"unauthorized"} before routing.
httpd::Filter Middleware(std::string api_key);

}  // namespace corvane::auth
