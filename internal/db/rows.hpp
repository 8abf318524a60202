#pragma once
// The rows of a query of the hub database, read one at a time, and the
// queries of a Conn that return them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/db/conn.hpp"
#include "internal/db/row.hpp"
#include "internal/db/stmt.hpp"
#include "internal/errors/error.hpp"

namespace corvane::db {

// The rows of a query, read one at a time:
//
//   auto rows = db.Query("SELECT camera_id, friendly_name FROM cameras");
//   if (!rows) return rows.error();
//   while (const Row* row = rows->Next()) { ... }
//   if (Status s = rows->Err(); !s) return s;
//
// A row set from DB::Query holds its connection until it reaches the end, is
// closed or is destroyed.
class Rows {
 public:
  Rows(Rows&& other) noexcept = default;
  Rows& operator=(Rows&& other) noexcept;
  ~Rows() { Close(); }

  // The next row, valid until the next call; nullptr at the end or after an
  // error (see Err). The statement and connection are released at the end.
  const Row* Next();
  // The error that ended the iteration, if any.
  [[nodiscard]] Status Err() const;
  // Releases the statement and connection early. Safe to call again.
  void Close();
  const std::vector<std::string>& Columns() const { return *names_; }

 private:
  friend class Stmt;
  friend class DB;
  explicit Rows(Stmt&& stmt);

  Conn lease_;  // destroyed after stmt_: the statement goes back first
  Stmt stmt_;
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<bool> time_columns_;
  Row row_;
  std::optional<Error> err_;
  bool done_ = false;
};

// --- Conn's queries ---

template <typename... Args>
Result<Rows> Conn::Query(std::string_view sql, const Args&... args) {
  auto stmt = prepareWith(sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  return std::move(*stmt).Query();
}

template <typename... Args>
Result<Row> Conn::QueryRow(std::string_view sql, const Args&... args) {
  auto rows = Query(sql, args...);
  if (!rows) return std::unexpected(rows.error());
  const Row* row = rows->Next();
  if (row == nullptr) {
    if (Status s = rows->Err(); !s) return std::unexpected(s.error());
    return Fail("sql: no rows in result set", ErrorKind::kNoRows);
  }
  return *row;
}

}  // namespace corvane::db
