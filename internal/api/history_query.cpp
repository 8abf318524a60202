/*
 * Fills the history export's since and until bounds from the query, trying an RFC 3339 time first
 * and then a plain date.
 */
#include "internal/api/history_query.hpp"

#include <fmt/format.h>

#include "internal/api/query_time.hpp"
#include "internal/api/respond.hpp"

namespace corvane::api {
namespace {

bool readBound(httpd::Response& res, const httpd::Request& req, std::string_view name,
               std::optional<timefmt::Time>& out) {
  const httpd::QueryParam param = req.Query(name);
  // An absent parameter leaves the bound unset and is no error.
  if (!param.present) return true;
  out = QueryTime(param);
  // The date fallback needs a value, so a parameter present without one is answered 400.
  if (!out && param.value) out = timefmt::ParseDate(*param.value);
  if (out) return true;
  respondError(res, 400, fmt::format("{} must be an RFC 3339 time or a date", name));
  return false;
}

}  // namespace

bool ReadHistoryBounds(httpd::Response& res, const httpd::Request& req,
                       store::HistoryBounds& bounds) {
  // && stops at the first failure, so only one 400 answer is ever written and since is checked
  // before until.
  return readBound(res, req, "since", bounds.since) && readBound(res, req, "until", bounds.until);
}

}  // namespace corvane::api
