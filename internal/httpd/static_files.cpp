// The static-file handler: finds the file or folder a path names, follows
// the conditions, picks the representation and writes the answer (whole,
// one range or several). The pieces it uses each have a file of their own
// in detail/: the tree, content types, byte ranges, entity tags, the cache
// policy and the choice of a pre-compressed copy.

#include "internal/httpd/static_files.hpp"

#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "internal/httpd/detail/byte_ranges.hpp"
#include "internal/httpd/detail/cache_policy.hpp"
#include "internal/httpd/detail/content_coding.hpp"
#include "internal/httpd/detail/content_type.hpp"
#include "internal/httpd/detail/entity_tags.hpp"
#include "internal/httpd/detail/file_tree.hpp"

namespace corvane::httpd {
namespace {

using detail::FileTree;
using detail::TreeFile;

constexpr std::string_view kIndexPage = "/index.html";

std::string boundary() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:016x}", rng());
  return out;
}

void redirect(const Request& req, Response& res, std::string location) {
  // The query goes along; the Location stays relative, so the redirect also
  // works behind a proxy that serves the hub under a prefix.
  if (size_t q = req.target.find('?'); q != std::string::npos && q + 1 < req.target.size()) {
    location += req.target.substr(q);
  }
  res.status = 301;
  res.headers.Set("Location", std::move(location));
}

void serveFile(const FileTree& tree, std::string_view name, const TreeFile& file,
               const Request& req, Response& res, const StaticFilesOptions& options) {
  using detail::Compare;
  const bool get_or_head = req.method == "GET" || req.method == "HEAD";
  std::string_view range = req.headers.Get("Range");

  // The representation: the file itself or a pre-compressed copy of it.
  const TreeFile* br = nullptr;
  const TreeFile* gzip = nullptr;
  if (options.precompressed) {
    br = tree.File(std::string(name) + ".br");
    gzip = tree.File(std::string(name) + ".gz");
  }
  const bool has_copies = br || gzip;
  std::string_view data = file.data;
  std::string_view encoding;
  std::string etag = options.caching ? detail::EntityTag(file.Hash()) : std::string();
  // A range counts in the file's own bytes.
  if (has_copies && range.empty()) {
    switch (detail::ChooseCoding(req.headers, br != nullptr, gzip != nullptr)) {
      case detail::Coding::kBrotli:
        data = br->data;
        encoding = "br";
        if (options.caching) etag = detail::EntityTag(br->Hash(), "br");
        break;
      case detail::Coding::kGzip:
        data = gzip->data;
        encoding = "gzip";
        if (options.caching) etag = detail::EntityTag(gzip->Hash(), "gz");
        break;
      case detail::Coding::kIdentity:
        break;
    }
  }
  // What a successful answer and a 304 carry alike.
  auto setValidators = [&] {
    if (options.caching) {
      res.headers.Set("ETag", etag);
      res.headers.Set("Cache-Control", std::string(detail::CacheControl(name)));
    }
    if (has_copies) res.headers.Set("Vary", "Accept-Encoding");
  };

  // Conditions. Without a modification time the date conditions never hold
  // an answer back.
  if (auto v = req.headers.Get("If-Match");
      !v.empty() && !detail::MatchesTag(v, etag, Compare::kStrong)) {
    res.status = 412;
    return;
  }
  if (auto v = req.headers.Get("If-None-Match");
      !v.empty() && detail::MatchesTag(v, etag, Compare::kWeak)) {
    res.status = get_or_head ? 304 : 412;
    if (get_or_head) setValidators();
    return;
  }
  // An If-Range validator other than the current tag stands for some other
  // version: the whole file.
  if (auto v = req.headers.Get("If-Range");
      get_or_head && !v.empty() && !detail::IfRangeHolds(v, etag)) {
    range = {};
  }

  const std::string type(detail::ContentType(name, file.data));
  res.headers.Set("Content-Type", type);
  auto ranges = detail::ParseRanges(range, data.size());
  if (!ranges) {
    if (ranges.error() == detail::RangeError::kInvalid) {
      PlainError(res, 416, "invalid range");
      return;
    }
    if (!data.empty()) {
      res.headers.Set("Content-Range", fmt::format("bytes */{}", data.size()));
      PlainError(res, 416, "invalid range: failed to overlap");
      return;
    }
    // An empty file answers whole: some clients ask every file for a range.
    ranges.emplace();
  }
  uint64_t total = 0;
  for (const auto& r : *ranges) total += r.length;
  // Ranges adding up to more than the file are an attack or a confused
  // client: answer the whole file.
  if (total > data.size()) ranges->clear();

  setValidators();
  res.headers.Set("Accept-Ranges", "bytes");
  if (!encoding.empty()) res.headers.Set("Content-Encoding", std::string(encoding));
  if (ranges->empty()) {
    res.status = 200;
    res.body.assign(data);
  } else if (ranges->size() == 1) {
    const detail::ByteRange& r = ranges->front();
    res.status = 206;
    res.headers.Set("Content-Range", detail::ContentRange(r, data.size()));
    res.body.assign(data.substr(r.start, r.length));
  } else {
    const std::string b = boundary();
    res.status = 206;
    res.headers.Set("Content-Type", "multipart/byteranges; boundary=" + b);
    for (size_t i = 0; i < ranges->size(); ++i) {
      const detail::ByteRange& r = (*ranges)[i];
      res.body += fmt::format("{}--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n",
                              i == 0 ? "" : "\r\n", b, detail::ContentRange(r, data.size()), type);
      res.body.append(data.substr(r.start, r.length));
    }
    res.body += fmt::format("\r\n--{}--\r\n", b);
  }
}

// `path` starts with a slash; with the fallback it is "/" or names a file or
// folder of the tree.
void serveStatic(const FileTree& tree, std::string_view path, const Request& req, Response& res,
                 const StaticFilesOptions& options) {
  if (path.ends_with(kIndexPage)) return redirect(req, res, "./");
  std::string name(path == "/" ? "." : path.substr(1));
  const bool trailing_slash = path.size() > 1 && path.ends_with('/');
  if (trailing_slash) name.pop_back();  // "assets/" can only name a folder
  if (tree.IsFolder(name)) {
    if (!path.ends_with('/')) {
      return redirect(req, res, std::string(path.substr(path.rfind('/') + 1)) + "/");
    }
    // A folder is answered with its start page; there is never a listing.
    name = name == "." ? std::string("index.html") : name + std::string(kIndexPage);
  } else if (trailing_slash) {
    name.clear();
  }
  const TreeFile* file = name.empty() ? nullptr : tree.File(name);
  if (!file) {
    PlainError(res, 404, "404 page not found");
    return;
  }
  serveFile(tree, name, *file, req, res, options);
}

}  // namespace

Result<Handler> StaticFilesHandler(std::span<const StaticFile> files, StaticFilesOptions options) {
  auto tree = FileTree::New(files, options.fallback_to_index);
  if (!tree) return std::unexpected(tree.error());
  return [tree = *std::move(tree), options](Request& req, Response& res) {
    // The path without its leading slash names the file or folder. With the
    // fallback, a path that names nothing (also "a/../b" or "assets/") gets
    // the start page, so the client-side application sees the path; the
    // replacement applies to this answer only.
    std::string_view path = req.decoded_path;
    if (path.empty()) path = "/";
    if (options.fallback_to_index && !tree->Holds(path.substr(1))) path = "/";
    serveStatic(*tree, path, req, res, options);
  };
}

}  // namespace corvane::httpd
