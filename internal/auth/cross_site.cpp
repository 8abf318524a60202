/*
 * Refuses state-changing requests that the browser marks as cross-site, or whose Origin names
 * neither the request's host nor a listed host. IsCrossSiteWrite makes the decision.
 * RefuseCrossSite wraps the next filter and answers 403 with a fixed JSON body before that filter
 * runs.
 */
#include "internal/auth/cross_site.hpp"

#include <cctype>
#include <string>
#include <utility>

namespace corvane::auth {
namespace {

bool changesState(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// "host[:port]" with the scheme's default port left out, in lower case.
std::string normalAuthority(std::string_view host_port, std::string_view scheme) {
  std::string out;
  for (char c : host_port) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Example: for https, "Cam.Local:443" becomes "cam.local", which matches a Host header of
  // "cam.local".
  const std::string_view default_port = scheme == "https" ? ":443" : ":80";
  if (out.ends_with(default_port)) out.resize(out.size() - default_port.size());
  return out;
}

// The Origin "scheme://host[:port]" names the Host header's authority.
bool originMatchesHost(std::string_view origin, std::string_view host) {
  const size_t sep = origin.find("://");
  // An Origin with no "://" never matches here and fails originListed too, so it is refused.
  if (sep == std::string_view::npos) return false;  // "null" and the like
  const std::string_view scheme = origin.substr(0, sep);
  std::string_view authority = origin.substr(sep + 3);
  // An Origin with a path or an empty authority is not taken as the host.
  if (authority.empty() || authority.find('/') != std::string_view::npos) return false;
  return !host.empty() && normalAuthority(authority, scheme) == normalAuthority(host, scheme);
}

// The Origin "scheme://host[:port]" names a host that `allowed` lists.
bool originListed(std::string_view origin, const httpd::AllowedHosts& allowed) {
  const size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view authority = origin.substr(sep + 3);
  return authority.find('/') == std::string_view::npos && allowed.Lists(authority);
}

}  // namespace

bool IsCrossSiteWrite(const httpd::Request& req, const httpd::AllowedHosts* allowed) {
  if (!changesState(req.method)) return false;
  // Sec-Fetch-Site "cross-site" refuses the request even when Origin would match; a request with
  // neither header passes.
  if (httpd::EqualFold(req.headers.Get("Sec-Fetch-Site"), "cross-site")) return true;
  if (!req.headers.Has("Origin")) return false;
  const std::string_view origin = req.headers.Get("Origin");
  if (originMatchesHost(origin, req.host)) return false;
  // With no allowed list, any Origin naming another host is refused; GET and other methods that
  // change nothing were let through above.
  return allowed == nullptr || !originListed(origin, *allowed);
}

httpd::Filter RefuseCrossSite(httpd::Filter next, std::optional<httpd::AllowedHosts> allowed) {
  return [next = std::move(next), allowed = std::move(allowed)](httpd::Request& req,
                                                                httpd::Response& res) {
    if (IsCrossSiteWrite(req, allowed ? &*allowed : nullptr)) {
      res.status = 403;
      res.headers.Set("Content-Type", "application/json");
      res.body = "{\"error\":\"cross-site request refused\",\"code\":403}\n";
      return false;
    }
    // With no next filter, the request continues.
    return next ? next(req, res) : true;
  };
}

}  // namespace corvane::auth
