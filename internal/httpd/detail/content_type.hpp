#pragma once
// The Content-Type a static file is served with.

#include <string_view>

namespace corvane::httpd::detail {

// By the lower-case extension of the file's name (".js", ".woff2", ...);
// a name without a known extension is plain text unless the first 512
// bytes hold a control byte that text never carries
// ("application/octet-stream").
std::string_view ContentType(std::string_view name, std::string_view data);

}  // namespace corvane::httpd::detail
