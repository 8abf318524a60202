#pragma once
// The framing rules of RFC 9112 that the HTTP parser leaves to the server.

#include "internal/httpd/http.hpp"

namespace corvane::httpd::detail {

// Whether a request's head frames its body one way only. A request that
// could be read two ways is refused, since a proxy in front may read it the
// other way (request smuggling). False for a Transfer-Encoding whose last
// coding is not chunked, Transfer-Encoding together with Content-Length,
// and an HTTP/1.1 request (`version` 11 and above) without exactly one Host
// field.
bool FramingIsSound(const Headers& headers, int version);

}  // namespace corvane::httpd::detail
