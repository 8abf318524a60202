#pragma once
// Helpers of the database tests: a temporary folder, the service log caught
// around a call, raw SQLite access beside the pool, and results as text.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/db/db.hpp"

namespace corvane::db::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-db-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs fn with standard error sent to a file and returns what was written,
// one entry per line, each without its "YYYY/MM/DD HH:MM:SS " prefix (a line
// without a well-formed prefix is kept whole, so the comparison shows it).
template <typename Fn>
std::vector<std::string> CaptureLog(const std::string& file, Fn&& fn) {
  std::fflush(stderr);
  int saved = ::dup(STDERR_FILENO);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  fn();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    bool prefixed = line.size() >= 20;
    for (size_t i = 0; prefixed && i < 20; ++i) {
      char want = "0000/00/00 00:00:00 "[i];
      prefixed = want == '0' ? (line[i] >= '0' && line[i] <= '9') : line[i] == want;
    }
    lines.push_back(prefixed ? line.substr(20) : line);
  }
  return lines;
}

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
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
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
