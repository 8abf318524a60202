#pragma once
// The migrations the hub carries and the runner that applies one.

#include <span>
#include <string_view>

#include "internal/db/conn.hpp"
#include "internal/errors/error.hpp"

namespace corvane::db {

struct Migration {
  int version;
  std::string_view name;  // "001_create_tables"
  std::string_view sql;
};

// Every migration, in order of version.
std::span<const Migration> Migrations();

// Runs the statements of one migration text (see splitSQL) in order on conn,
// skipping blank ones. Returns the first error; what ran before it stays
// unless the caller rolls back.
[[nodiscard]] Status Migrate(Conn& conn, std::string_view sql);

}  // namespace corvane::db
