#pragma once
// Helpers of the database tests: raw SQLite access beside the pool, and
// results as text. The temporary folder and the log capture come from
// tests/support.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "internal/db/db.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace corvane::db::testing {

// The shared temporary folder and log capture, under the names these tests
// use.
using corvane::testing::CaptureLog;
using corvane::testing::TempDir;

// Runs SQL on a plain connection of its own (no busy timeout, foreign keys
// off): setting up files the way an older or damaged start left them.
inline std::string RawExec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  std::string result = rc == SQLITE_OK ? "ok" : std::string(msg != nullptr ? msg : "error");
  sqlite3_free(msg);
  sqlite3_close(db);
  return result;
}

// The first column of the first row, as text, on a plain connection.
inline std::string RawQuery(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::string result = "error";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    result = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return result;
}

// "ok" or the error's text.
template <typename T>
std::string Outcome(const Result<T>& r) {
  return r ? "ok" : r.error().text();
}

// The first column of every row as text ("NULL" for NULL), or the error.
inline std::vector<std::string> Strings(DB& db, std::string_view sql) {
  auto rows = db.Query(sql);
  if (!rows) return {"error: " + rows.error().text()};
  std::vector<std::string> out;
  while (const Row* row = rows->Next()) {
    auto text = row->OptText(0);
    out.push_back(!text ? "error: " + text.error().text() : text->value_or("NULL"));
  }
  if (Status s = rows->Err(); !s) out.push_back("error: " + s.error().text());
  return out;
}

}  // namespace corvane::db::testing
