/*
 * Builds the immutable file tree. Each name is validated, mapped to a TreeFile viewing the
 * caller's data, and every leading folder prefix is recorded, with "." as the root. Each file's
 * hash is taken lazily, on first request.
 */
#include "internal/httpd/detail/file_tree.hpp"

#include <fmt/format.h>

namespace corvane::httpd {

bool ValidTreeName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  for (;;) {
    size_t slash = name.find('/');
    std::string_view element = name.substr(0, slash);
    // Rejects a leading, trailing or doubled slash as well as "." and ".." elements, so "/a",
    // "a/", "a//b" and "a/../b" all fail.
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

namespace detail {

uint64_t HashBytes(std::string_view data) {
  uint64_t h = 0xcbf29ce484222325;
  for (unsigned char c : data) {
    h ^= c;
    h *= 0x100000001b3;
  }
  return h;
}

uint64_t TreeFile::Hash() const {
  uint64_t h = hash_.load(std::memory_order_relaxed);
  // Zero marks "not taken", so a file whose hash comes out 0 is rehashed on each call, giving the
  // same result each time.
  if (h == 0) {
    // Threads that come at once each take the same value.
    h = HashBytes(data);
    hash_.store(h, std::memory_order_relaxed);
  }
  return h;
}

Result<std::shared_ptr<const FileTree>> FileTree::New(std::span<const StaticFile> files,
                                                      bool need_index) {
  if (files.empty()) return Fail("no files");
  auto tree = std::make_shared<FileTree>();
  tree->folders_.insert(".");
  for (const auto& f : files) {
    if (f.name == "." || !ValidTreeName(f.name)) {
      return Fail(fmt::format("invalid file name \"{}\"", f.name));
    }
    // try_emplace keeps the first of several files with the same name.
    tree->files_.try_emplace(f.name, f.data);
    for (size_t slash = f.name.find('/'); slash != std::string_view::npos;
         slash = f.name.find('/', slash + 1)) {
      // For "a/b/c.css" this adds "a" and then "a/b".
      tree->folders_.insert(f.name.substr(0, slash));
    }
  }
  // The index is only looked for at the root: "sub/index.html" does not count.
  if (need_index && !tree->File("index.html")) return Fail("no index.html");
  return tree;
}

const TreeFile* FileTree::File(std::string_view name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

bool FileTree::Holds(std::string_view name) const {
  return ValidTreeName(name) && (File(name) || IsFolder(name));
}

}  // namespace detail
}  // namespace corvane::httpd
