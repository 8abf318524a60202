#pragma once
// The read-only tree of files a static-file handler serves.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string_view>

#include "internal/errors/error.hpp"
#include "internal/httpd/static_files.hpp"

namespace corvane::httpd::detail {

struct TreeFile {
  explicit TreeFile(std::string_view d) : data(d) {}
  TreeFile(const TreeFile&) = delete;
  TreeFile& operator=(const TreeFile&) = delete;

  // HashBytes(data), taken at the first call and kept: a file is read to be
  // served anyway, whereas hashing the whole tree up front would read it
  // all (and keep an embedded tree resident) before anyone asks. Safe on
  // any number of threads.
  uint64_t Hash() const;

  std::string_view data;

 private:
  mutable std::atomic<uint64_t> hash_{0};  // 0: not taken yet
};

// The files by name, and the folders, which are the leading parts of the
// file names ("." being the root). Holds views into the caller's files.
// Immutable once made: safe on any number of threads.
class FileTree {
 public:
  // Fails with "no files", "invalid file name \"x\"" (see ValidTreeName;
  // "." names no file) or, with `need_index`, "no index.html".
  static Result<std::shared_ptr<const FileTree>> New(std::span<const StaticFile> files,
                                                     bool need_index);

  // The file, or nullptr when `name` is no file.
  const TreeFile* File(std::string_view name) const;
  bool IsFolder(std::string_view name) const { return folders_.contains(name); }
  // A valid name of a file or folder of the tree.
  bool Holds(std::string_view name) const;

 private:
  std::map<std::string_view, TreeFile, std::less<>> files_;
  std::set<std::string_view, std::less<>> folders_;
};

// FNV-1a, 64 bits: cheap, and stable from one run to the next, so a tag
// made from it survives a restart of the same build.
uint64_t HashBytes(std::string_view data);

}  // namespace corvane::httpd::detail
