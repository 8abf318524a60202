#pragma once
// GET /openapi.json: the API's OpenAPI document (internal/api/openapi.json),
// compiled into the executable and served byte for byte.

#include <string_view>

#include "internal/httpd/http.hpp"

namespace corvane::api {

// The document's text.
std::string_view OpenAPIDocument();

httpd::Handler ServeOpenAPI();

}  // namespace corvane::api
