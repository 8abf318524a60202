#pragma once
// Choosing a pre-compressed copy of a file by the request's Accept-Encoding.

#include "internal/httpd/http.hpp"

namespace corvane::httpd::detail {

enum class Coding { kIdentity, kBrotli, kGzip };

// The coding with the higher q-value among those the tree has a copy for
// (`have_br`, `have_gzip`), br on a tie. A coding the client does not name
// takes the q-value of "*", or 0 without one; q=0 refuses it, and so does a
// malformed q-value; only the first mention of a coding counts ("x-gzip"
// is gzip). No Accept-Encoding: identity.
Coding ChooseCoding(const Headers& headers, bool have_br, bool have_gzip);

}  // namespace corvane::httpd::detail
