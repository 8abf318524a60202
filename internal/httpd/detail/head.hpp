#pragma once
// Serialising the head of an answer: status line and header fields.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/httpd/http.hpp"

namespace corvane::httpd::detail {

// The reason phrase sent after a status code ("Not Found"); "<unknown-status>"
// for a code without one.
std::string_view ReasonPhrase(int status);

// The Date header's value, formatted once per second per thread.
const std::string& HttpDate();

// The status line and header fields of an answer, with Date, the length when
// known, and what keep-alive needs said for the protocol version (10 or 11).
std::string Head(int status, int version, const Headers& headers, bool keep_alive,
                 std::optional<size_t> content_length);

}  // namespace corvane::httpd::detail
