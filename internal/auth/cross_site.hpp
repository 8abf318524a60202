#pragma once
// Refusing state-changing requests that a browser sends on behalf of a page
// of another site. Such a page can POST to the hub without a preflight (the
// recording commands read no body), so without this check any site the
// operator visits could drive the rig.

#include <optional>
#include <string_view>

#include "internal/httpd/allowed_hosts.hpp"
#include "internal/httpd/router.hpp"

namespace corvane::auth {

// True for a POST, PUT, PATCH or DELETE that a browser marks as cross-site:
// "Sec-Fetch-Site: cross-site", or an Origin header that names neither the
// request's Host (scheme and default port aside; "null" names none) nor,
// when `allowed` is given, one of its configured names (a proxy in front
// may send its own Host). Requests without those headers (curl, scripts,
// nodes) are not.
bool IsCrossSiteWrite(const httpd::Request& req, const httpd::AllowedHosts* allowed = nullptr);

// Answers a cross-site write 403 {"error":"cross-site request refused",
// "code":403}; passes every other request on to `next` (when set).
httpd::Filter RefuseCrossSite(httpd::Filter next = {},
                              std::optional<httpd::AllowedHosts> allowed = std::nullopt);

}  // namespace corvane::auth
