#pragma once
// The error value every fallible call returns: a message text, with the
// context of each layer put in front ("migration 2: ..."), and a kind for the
// few cases that callers must tell apart.

#include <expected>
#include <string>
#include <utility>

namespace corvane {

enum class ErrorKind {
  kOther,
  kNoRows,   // a one-row query found nothing ("sql: no rows in result set")
  kTimeout,  // a wait ran out
  kClosed,   // the object was closed
  // The broker link is down for now (the client is trying to reconnect);
  // the request was refused rather than held.
  kNotConnected,
  // Set by the database layer from SQLite's extended result code:
  kUniqueViolation,      // a UNIQUE or PRIMARY KEY constraint failed
  kForeignKeyViolation,  // a FOREIGN KEY constraint failed
  kBusy,                 // the database stayed locked (SQLITE_BUSY)
  kFull,                 // the database or its disk is full (SQLITE_FULL)
  kFileLost,             // the database file was deleted or replaced
  // The database's files could not be read or written: an I/O error, a
  // read-only or unopenable file, a damaged one (SQLITE_IOERR, _READONLY,
  // _CANTOPEN, _CORRUPT, _NOTADB).
  kStorage,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kOther)
      : text_(std::move(text)), kind_(kind) {}

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }

  // "context: cause", keeping the cause's kind.
  Error Wrap(std::string_view context) const {
    return Error(std::string(context) + ": " + text_, kind_);
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::kOther;
};

template <typename T>
using Result = std::expected<T, Error>;

// For calls that return nothing on success.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}

}  // namespace corvane
