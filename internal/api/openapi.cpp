#include "internal/api/openapi.hpp"

namespace corvane::api {

namespace {
// The text of openapi.json, embedded at build time.
constexpr std::string_view kDocument =
#include "openapi.json.inc"
    ;
}  // namespace

std::string_view OpenAPIDocument() { return kDocument; }

httpd::Handler ServeOpenAPI() {
  return [](httpd::Request&, httpd::Response& res) {
    res.status = 200;
    res.headers.Set("Content-Type", "application/json");
    res.body = std::string(kDocument);
  };
}

}  // namespace corvane::api
