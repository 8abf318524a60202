#pragma once
// The framing rules of RFC 9112 that the HTTP parser leaves to the server.

#include "internal/httpd/http.hpp"

namespace corvane::httpd::detail {

// How a request's head frames its body. A request that could be read two
// ways is refused, since a proxy in front may read it the other way
// (request smuggling); either refusal closes the connection.
enum class Framing {
  kSound,
  // 400: Transfer-Encoding together with Content-Length, Transfer-Encoding
  // in an HTTP/1.0 request, a coding list whose last element is not
  // "chunked" or that names "chunked" more than once, and an HTTP/1.1
  // request without exactly one Host field.
  kAmbiguous,
  // 501: a list that ends in one "chunked" but names another coding before
  // it ("gzip, chunked"): the server decodes no coding but chunked.
  kUnknownCoding,
};

// `version` is 10 for HTTP/1.0, 11 for HTTP/1.1. The Transfer-Encoding
// fields together form one list; empty elements are skipped and an element
// with parameters ("chunked;x=1") is no coding the server knows.
Framing CheckFraming(const Headers& headers, int version);

}  // namespace corvane::httpd::detail
