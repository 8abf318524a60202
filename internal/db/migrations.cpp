/*
 * Embeds the four migration texts as string constants and lists each with its version and name in
 * kMigrations, which Migrations returns as a span. Migrate splits one text into statements and
 * prepares and runs each in order on the given lease, stopping at the first statement that fails.
 */
#include <string_view>

#include "internal/db/migrate.hpp"
#include "internal/db/sql_text.hpp"

namespace corvane::db {
namespace {

// The texts of migrations/*.sql, embedded at build time.
constexpr std::string_view kCreateTables =
#include "migrations/001_create_tables.sql.inc"
    ;
constexpr std::string_view kDedupUniqueIndex =
#include "migrations/002_dedup_unique_index.sql.inc"
    ;
constexpr std::string_view kTakes =
#include "migrations/003_takes.sql.inc"
    ;
constexpr std::string_view kAlerts =
#include "migrations/004_alerts.sql.inc"
    ;

// Versions ascend with position in the array, and each name starts with its version padded to
// three digits.
constexpr Migration kMigrations[] = {
    {1, "001_create_tables", kCreateTables},
    {2, "002_dedup_unique_index", kDedupUniqueIndex},
    {3, "003_takes", kTakes},
    {4, "004_alerts", kAlerts},
};

}  // namespace

std::span<const Migration> Migrations() { return kMigrations; }

Status Migrate(Conn& conn, std::string_view sql) {
  for (const std::string& statement : splitSQL(sql)) {
    std::string_view text = TrimSpace(statement);
    // Pieces that hold only whitespace are skipped here rather than prepared.
    if (text.empty()) continue;
    // Run once per start: not worth a place in the statement cache.
    auto stmt = conn.Prepare(text, CachePolicy::kNoCache);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto done = stmt->Run(); !done) return std::unexpected(done.error());
  }
  return {};
}

}  // namespace corvane::db
