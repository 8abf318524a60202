/*
 * Chooses brotli, gzip or no coding from all Accept-Encoding fields, using each coding's q-value.
 * A coding counts only when the caller has a copy in it (have_br, have_gzip).
 */
#include "internal/httpd/detail/content_coding.hpp"

#include <optional>
#include <string_view>

namespace corvane::httpd::detail {
namespace {

// A q-value in thousandths: "0", "0.5", "1", "1.000"; nullopt when malformed.
std::optional<int> parseQuality(std::string_view s) {
  // "0.5" gives 500 and "1.5" gives 1500, which fails the limit below. The size check allows at
  // most three decimals.
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  int q = (s[0] - '0') * 1000;
  if (s.size() == 1) return q;
  if (s[1] != '.' || s.size() > 5) return std::nullopt;
  int scale = 100;
  for (char c : s.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    q += (c - '0') * scale;
    scale /= 10;
  }
  if (q > 1000) return std::nullopt;
  return q;
}

}  // namespace

Coding ChooseCoding(const Headers& headers, bool have_br, bool have_gzip) {
  std::optional<int> br, gzip, any;
  for (std::string_view list : headers.Values("Accept-Encoding")) {
    while (!list.empty()) {
      const size_t comma = list.find(',');
      const std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      const size_t semi = item.find(';');
      const std::string_view coding = TrimSpace(item.substr(0, semi));
      std::string_view params =
          semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1);
      int q = 1000;
      while (!params.empty()) {
        const size_t next = params.find(';');
        const std::string_view param = TrimSpace(params.substr(0, next));
        params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
          // A malformed q counts as 0, meaning refused.
          q = parseQuality(param.substr(2)).value_or(0);
        }
      }
      std::optional<int>* slot = EqualFold(coding, "br")                                    ? &br
                                 : EqualFold(coding, "gzip") || EqualFold(coding, "x-gzip") ? &gzip
                                 : coding == "*"                                            ? &any
                                                 : nullptr;
      if (slot && !*slot) *slot = q;  // the first mention counts
    }
  }
  // A coding not named takes the q of "*", and 0 when that is absent too.
  const int q_br = have_br ? br.value_or(any.value_or(0)) : 0;
  const int q_gzip = have_gzip ? gzip.value_or(any.value_or(0)) : 0;
  // Ties go to brotli: "gzip, br" gives both 1000 and picks brotli.
  if (q_br > 0 && q_br >= q_gzip) return Coding::kBrotli;
  if (q_gzip > 0) return Coding::kGzip;
  // The identity coding is the answer whenever neither compressed copy is both available and
  // accepted, whatever q the header gives it.
  return Coding::kIdentity;
}

}  // namespace corvane::httpd::detail
