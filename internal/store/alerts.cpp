// Alerts: raised, cleared, acknowledged, listed and trimmed.

#include <fmt/format.h>

#include "internal/store/store.hpp"

namespace corvane::store {

namespace {

// Both the single-alert and the list queries select through this constant, so its column order
// must stay the order alertFromRow scans into.
constexpr std::string_view kAlertColumns =
    "id, kind, severity, camera_id, message, raised_at, cleared_at, acked_at, acked_by";

// Reads one row by position in kAlertColumns order; a scan failure is returned as the error
// instead of a partly filled alert.
Result<AlertRow> alertFromRow(const db::Row& row) {
  AlertRow a;
  if (Status s = row.Scan(a.id, a.kind, a.severity, a.camera_id, a.message, a.raised_at,
                          a.cleared_at, a.acked_at, a.acked_by);
      !s) {
    return std::unexpected(s.error());
  }
  return a;
}

// Takes the query result itself so callers can pass db.Query(...) straight in; a failed query, any
// unscannable row or an error while stepping returns that error and drops the rows read so far.
Result<std::vector<AlertRow>> alertsOf(Result<db::Rows> rows) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<AlertRow> out;
  while (const db::Row* row = rows->Next()) {
    auto a = alertFromRow(*row);
    if (!a) return std::unexpected(a.error());
    out.push_back(*std::move(a));
  }
  if (Status s = rows->Err(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace

// Takes the larger of SQLite's sqlite_sequence value for the table and the largest id present,
// plus one: a sequence of 40 with MAX(id) 30 after trimming gives 41, and an empty table with no
// sequence row gives 1.
Result<int64_t> NextAlertID(db::DB& db) {
  // The table's sequence remembers ids of alerts trimmed since.
  auto row = db.QueryRow(
      "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'alerts'), 0), "
      "COALESCE((SELECT MAX(id) FROM alerts), 0)) + 1");
  if (!row) return std::unexpected(row.error());
  return row->Int64(0);
}

// On an existing id, severity and message take the new values, while cleared_at and acked_at keep
// the first non-null value stored; acked_by is replaced only while no ack time is stored, so the
// ack time and its author stay a pair.
Status SaveAlert(db::DB& db, const AlertRow& alert) {
  // Writes from the engine and acknowledgements from the API may cross:
  // a time once stored is kept, so neither undoes the other.
  auto r = db.Exec(
      "INSERT INTO alerts (id, kind, severity, camera_id, message, raised_at, cleared_at, "
      "acked_at, acked_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET severity = excluded.severity, message = excluded.message, "
      "cleared_at = COALESCE(alerts.cleared_at, excluded.cleared_at), "
      "acked_by = CASE WHEN alerts.acked_at IS NULL THEN excluded.acked_by ELSE alerts.acked_by "
      "END, "
      "acked_at = COALESCE(alerts.acked_at, excluded.acked_at)",
      alert.id, alert.kind, alert.severity, alert.camera_id, alert.message, alert.raised_at.InUTC(),
      alert.cleared_at ? std::optional(alert.cleared_at->InUTC()) : std::nullopt,
      alert.acked_at ? std::optional(alert.acked_at->InUTC()) : std::nullopt, alert.acked_by);
  if (!r) return std::unexpected(r.error());
  return {};
}

// True only when this call wrote the acknowledgement; an unknown id or an already acknowledged one
// changes no row and returns false, keeping the first acknowledger.
Result<bool> AckAlert(db::DB& db, int64_t id, const timefmt::Time& at, std::string_view by) {
  auto r = db.Exec("UPDATE alerts SET acked_at = ?, acked_by = ? WHERE id = ? AND acked_at IS NULL",
                   at.InUTC(), by, id);
  if (!r) return std::unexpected(r.error());
  return *r > 0;
}

Result<AlertRow> GetAlert(db::DB& db, int64_t id) {
  auto row = db.QueryRow(fmt::format("SELECT {} FROM alerts WHERE id = ?", kAlertColumns), id);
  if (!row) return std::unexpected(row.error());
  return alertFromRow(*row);
}

// `before` bounds by id, and INT64_MAX admits every id when no bound is given; parameters bind in
// placeholder order, hence two Query calls that differ only by the camera_id argument.
Result<std::vector<AlertRow>> ListAlerts(db::DB& db, const AlertFilter& filter) {
  std::string where = "WHERE id < ?";
  if (filter.active_only) where += " AND cleared_at IS NULL";
  if (filter.camera_id) where += " AND camera_id = ?";
  const std::string sql = fmt::format(
      "SELECT {} FROM alerts {} ORDER BY raised_at DESC, id DESC LIMIT ?", kAlertColumns, where);
  const int64_t before = filter.before.value_or(INT64_MAX);
  if (filter.camera_id) return alertsOf(db.Query(sql, before, *filter.camera_id, filter.limit));
  return alertsOf(db.Query(sql, before, filter.limit));
}

Result<std::vector<AlertRow>> ActiveAlerts(db::DB& db) {
  return alertsOf(db.Query(
      fmt::format("SELECT {} FROM alerts WHERE cleared_at IS NULL ORDER BY id", kAlertColumns)));
}

// Removes at most `limit` cleared alerts, lowest ids first, and returns how many went so the
// caller can tell a short batch; alerts with no cleared_at never match.
Result<int64_t> DeleteClearedAlertsBefore(db::DB& db, const timefmt::Time& cutoff, int limit) {
  // The hub writes every alert time in UTC, so the texts order as the
  // instants do.
  return db.Exec(
      "DELETE FROM alerts WHERE id IN (SELECT id FROM alerts WHERE cleared_at IS NOT NULL "
      "AND cleared_at < ? ORDER BY id LIMIT ?)",
      cutoff.InUTC(), limit);
}

}  // namespace corvane::store
