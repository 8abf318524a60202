/*
 * Serves the alert list and acknowledgement endpoints. The list handler turns the query parameters
 * into a store filter and reads the stored rows. It then merges in the alerts the engine has not
 * stored, applies the same filter to those, sorts newest first and cuts to the limit. The ack
 * handler parses the id, passes the client's address without its port to the engine and answers
 * the engine's kNoRows as 404.
 */
#include "internal/api/alerts.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "internal/alerts/alert_row.hpp"
#include "internal/alerts/engine.hpp"
#include "internal/api/respond.hpp"
#include "internal/api/whole_number.hpp"
#include "internal/store/store.hpp"

namespace corvane::api {

namespace {

constexpr int64_t kDefaultAlertsLimit = 100;
constexpr int64_t kMaxAlertsLimit = 1000;

struct AlertList {
  std::vector<alerts::Alert> items;
};

void WriteJSON(json::Writer& w, const AlertList& list) {
  w.BeginArray();
  for (const alerts::Alert& a : list.items) alerts::WriteJSON(w, a);
  w.EndArray();
}

// Newest first, as the store lists them.
bool newerFirst(const alerts::Alert& a, const alerts::Alert& b) {
  // Alerts raised at the same time fall back to the larger id first, so the order is total.
  if (a.raised_at.Before(b.raised_at)) return false;
  if (b.raised_at.Before(a.raised_at)) return true;
  return a.id > b.id;
}

// The stored alerts and the ones the engine has not stored yet (while the
// database takes no writes), one list under the filter: a state not stored
// yet is the newer one.
std::vector<alerts::Alert> merged(const std::vector<store::AlertRow>& rows,
                                  std::vector<alerts::Alert> unsaved,
                                  const store::AlertFilter& filter) {
  std::vector<alerts::Alert> out;
  out.reserve(rows.size() + unsaved.size());
  for (const store::AlertRow& row : rows) {
    // An unsaved copy of a stored alert replaces its row whatever the row looked like; the copy is
    // filtered on its own below, so an alert that no longer matches drops out.
    const bool newer = std::any_of(unsaved.begin(), unsaved.end(),
                                   [&](const alerts::Alert& u) { return u.id == row.id; });
    if (!newer) out.push_back(alerts::AlertOf(row));
  }
  // The store applied the filter only to rows, so the unsaved alerts are checked here. For
  // example, with before=50 an unsaved alert with id 50 or more is skipped.
  for (alerts::Alert& a : unsaved) {
    if (filter.active_only && !a.Active()) continue;
    if (filter.camera_id && a.camera_id != filter.camera_id) continue;
    if (filter.before && a.id >= *filter.before) continue;
    out.push_back(std::move(a));
  }
  std::sort(out.begin(), out.end(), newerFirst);
  // Rows and unsaved alerts together can exceed the limit, so the merged list is cut after
  // sorting, which keeps the newest.
  if (out.size() > static_cast<size_t>(filter.limit)) out.resize(static_cast<size_t>(filter.limit));
  return out;
}

// The client's address without the connection's port: "192.0.2.7:51234"
// and "[2001:db8::1]:51234" give the address; a bare address (from a
// trusted proxy's header) is kept.
std::string clientAddress(std::string_view addr) {
  // A bracketed address with a port, such as "[2001:db8::1]:51234", yields the text between the
  // brackets. A "[" without "]" falls through to the checks below.
  if (addr.starts_with('[')) {
    const size_t end = addr.find(']');
    if (end != std::string_view::npos) return std::string(addr.substr(1, end - 1));
  }
  const size_t colon = addr.find(':');
  // Exactly one colon means address and port. Several colons mean a bare IPv6 address such as
  // "2001:db8::1", which is kept whole.
  if (colon != std::string_view::npos && addr.find(':', colon + 1) == std::string_view::npos) {
    return std::string(addr.substr(0, colon));
  }
  return std::string(addr);
}

}  // namespace

httpd::Handler ListAlerts(db::DB& db, const alerts::Engine& engine) {
  return [&db, &engine](httpd::Request& req, httpd::Response& res) {
    store::AlertFilter filter{.limit = kDefaultAlertsLimit};
    if (httpd::QueryParam p = req.Query("active"); p.present) {
      // A bare "active" without a value becomes "" and is rejected like any other value.
      const std::string v = p.value.value_or("");
      if (v != "true" && v != "false") {
        return respondError(res, 400, "invalid active", {"active must be true or false"});
      }
      filter.active_only = v == "true";
    }
    if (httpd::QueryParam p = req.Query("camera"); p.present) {
      // A "camera" given without a value, or with an empty one, is rejected rather than ignored.
      if (!p.value || p.value->empty()) {
        return respondError(res, 400, "invalid camera", {"camera must be a camera id"});
      }
      filter.camera_id = *p.value;
    }
    if (httpd::QueryParam p = req.Query("limit"); p.present) {
      auto n = ParseWholeNumber(p.value.value_or(""), 1, kMaxAlertsLimit);
      if (!n) {
        return respondError(
            res, 400, "invalid limit",
            {fmt::format("limit must be an integer between 1 and {}", kMaxAlertsLimit)});
      }
      filter.limit = *n;
    }
    if (httpd::QueryParam p = req.Query("before"); p.present) {
      // A value that is not a whole number from 1 up leaves filter.before empty, and the next
      // check reports it.
      filter.before = ParseWholeNumber(p.value.value_or(""), 1, INT64_MAX);
      if (!filter.before) {
        return respondError(res, 400, "invalid before", {"before must be an alert id"});
      }
    }
    auto rows = store::ListAlerts(db, filter);
    if (!rows) return RespondDatabaseError(res, "Error listing alerts", rows.error());
    respondJSON(res, 200, AlertList{merged(*rows, engine.Unsaved(), filter)});
  };
}

httpd::Handler AckAlert(alerts::Engine& engine) {
  return [&engine](httpd::Request& req, httpd::Response& res) {
    // An id that is not a whole number of at least 1 cannot name an alert, so it is answered 404
    // rather than 400.
    auto id = ParseWholeNumber(req.Param("id"), 1, INT64_MAX);
    if (!id) return respondError(res, 404, "alert not found");
    auto alert = engine.Ack(*id, clientAddress(req.remote_addr));
    // Only kNoRows becomes 404; any other error is answered as a database failure.
    if (!alert && alert.error().Is(ErrorKind::kNoRows)) {
      return respondError(res, 404, "alert not found");
    }
    if (!alert) return RespondDatabaseError(res, "Error acknowledging alert", alert.error());
    respondJSON(res, 200, *alert);
  };
}

}  // namespace corvane::api
