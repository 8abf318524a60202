#include "internal/httpd/detail/framing.hpp"

#include <string>
#include <string_view>

namespace corvane::httpd::detail {

bool FramingIsSound(const Headers& headers, int version) {
  const auto codings = headers.Values("Transfer-Encoding");
  if (!codings.empty()) {
    if (headers.Has("Content-Length")) return false;
    // The fields together form one list; its last element counts.
    std::string list;
    for (std::string_view field : codings) {
      list += ',';
      list += field;
    }
    std::string_view last = list;
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    last = last.substr(last.rfind(',') + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    if (!EqualFold(last, "chunked")) return false;
  }
  if (version >= 11 && headers.Values("Host").size() != 1) return false;
  return true;
}

}  // namespace corvane::httpd::detail
