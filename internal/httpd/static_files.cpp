// The static-file handler: the tree, content types, byte ranges, conditions,
// entity tags and caching, pre-compressed copies and redirects.

#include "internal/httpd/static_files.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace corvane::httpd {
namespace {

constexpr std::string_view kIndexPage = "/index.html";

// FNV-1a, 64 bits: cheap, and stable from one run to the next, so a tag
// survives a restart of the same build.
uint64_t hashBytes(std::string_view data) {
  uint64_t h = 0xcbf29ce484222325;
  for (unsigned char c : data) {
    h ^= c;
    h *= 0x100000001b3;
  }
  return h;
}

struct Entry {
  std::string_view data;
  uint64_t hash = 0;  // of data; 0 when the tree has no tags
};

// The files by name, and the folders, which are the leading parts of the
// file names ("." being the root). Views into the caller's files.
class Tree {
 public:
  static Result<std::shared_ptr<const Tree>> New(std::span<const StaticFile> files, bool need_index,
                                                 bool hash) {
    if (files.empty()) return Fail("no files");
    auto tree = std::make_shared<Tree>();
    tree->folders_.insert(".");
    for (const auto& f : files) {
      if (f.name == "." || !ValidTreeName(f.name)) {
        return Fail(fmt::format("invalid file name \"{}\"", f.name));
      }
      tree->files_.emplace(f.name, Entry{f.data, hash ? hashBytes(f.data) : 0});
      for (size_t slash = f.name.find('/'); slash != std::string_view::npos;
           slash = f.name.find('/', slash + 1)) {
        tree->folders_.insert(f.name.substr(0, slash));
      }
    }
    if (need_index && !tree->File("index.html")) return Fail("no index.html");
    return tree;
  }

  // The file, or nullptr when `name` is no file.
  const Entry* File(std::string_view name) const {
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : &it->second;
  }
  bool IsFolder(std::string_view name) const { return folders_.contains(name); }
  bool Holds(std::string_view name) const {
    return ValidTreeName(name) && (File(name) || IsFolder(name));
  }

 private:
  std::map<std::string_view, Entry, std::less<>> files_;
  std::set<std::string_view, std::less<>> folders_;
};

// Types by lower-case extension. Anything else is sniffed (textType).
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
};

// Plain text unless the first 512 bytes hold a control byte that text never
// carries.
std::string_view sniffType(std::string_view data) {
  for (unsigned char c : data.substr(0, 512)) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

std::string_view contentType(std::string_view name, std::string_view data) {
  std::string_view base = name.substr(name.rfind('/') + 1);
  if (size_t dot = base.rfind('.'); dot != std::string_view::npos) {
    std::string ext(base.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return sniffType(data);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// A decimal number of digits only, up to the largest signed 64-bit value;
// nullopt on anything else.
std::optional<uint64_t> parseNumber(std::string_view s) {
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

struct ByteRange {
  uint64_t start;
  uint64_t length;
};

enum class RangeError { kInvalid, kNoOverlap };

// Parses a Range header against a file of `size` bytes. No header gives no
// ranges. Ranges reaching past the end are cut at the end; ranges starting
// past it are dropped, and a header left with none does not overlap.
std::expected<std::vector<ByteRange>, RangeError> parseRanges(std::string_view header,
                                                              uint64_t size) {
  std::vector<ByteRange> ranges;
  if (header.empty()) return ranges;
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::unexpected(RangeError::kInvalid);
  header.remove_prefix(kUnit.size());
  bool no_overlap = false;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view range = trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    if (range.empty()) continue;
    size_t dash = range.find('-');
    if (dash == std::string_view::npos) return std::unexpected(RangeError::kInvalid);
    std::string_view first = trim(range.substr(0, dash));
    std::string_view last = trim(range.substr(dash + 1));
    if (first.empty()) {
      // The last n bytes. A suffix of none cannot be satisfied.
      auto n = parseNumber(last);
      if (!n) return std::unexpected(RangeError::kInvalid);
      uint64_t length = std::min(*n, size);
      if (length == 0) {
        no_overlap = true;
        continue;
      }
      ranges.push_back({size - length, length});
      continue;
    }
    auto start = parseNumber(first);
    if (!start) return std::unexpected(RangeError::kInvalid);
    if (*start >= size) {
      no_overlap = true;
      continue;
    }
    uint64_t end = size - 1;
    if (!last.empty()) {
      auto n = parseNumber(last);
      if (!n || *n < *start) return std::unexpected(RangeError::kInvalid);
      end = std::min(*n, size - 1);
    }
    ranges.push_back({*start, end - *start + 1});
  }
  if (no_overlap && ranges.empty()) return std::unexpected(RangeError::kNoOverlap);
  return ranges;
}

std::string contentRange(const ByteRange& r, uint64_t size) {
  return fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size);
}

// Skips one entity tag ("x" or W/"x") at the front; nullopt when malformed.
std::optional<std::string_view> skipEntityTag(std::string_view s) {
  if (s.starts_with("W/")) s.remove_prefix(2);
  if (s.empty() || s[0] != '"') return std::nullopt;
  for (size_t i = 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return s.substr(i + 1);
    if (c != 0x21 && (c < 0x23 || c == 0x7F)) return std::nullopt;
  }
  return std::nullopt;
}

// Whether an If-Match or If-None-Match list holds "*" or the answer's tag
// `etag` (quoted; empty when the files carry no tags, so that only "*" can
// match). If-None-Match compares weakly (W/"x" matches "x"), If-Match and
// If-Range strongly (a weak tag never matches). A malformed entry ends the
// scan.
enum class Compare { kWeak, kStrong };
bool matchesTag(std::string_view list, std::string_view etag, Compare compare) {
  for (;;) {
    list = trim(list);
    if (list.empty()) return false;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return true;
    auto rest = skipEntityTag(list);
    if (!rest) return false;
    std::string_view tag = list.substr(0, list.size() - rest->size());
    const bool weak = tag.starts_with("W/");
    if (weak) tag.remove_prefix(2);
    if (!etag.empty() && tag == etag && (!weak || compare == Compare::kWeak)) return true;
    list = *rest;
  }
}

// If-Range holds one validator: an entity tag (strong comparison) or a date,
// which never matches since the files have no modification time.
bool ifRangeHolds(std::string_view value, std::string_view etag) {
  value = trim(value);
  auto rest = skipEntityTag(value);
  return rest && trim(*rest).empty() && !value.starts_with("W/") && !etag.empty() && value == etag;
}

std::string entityTag(uint64_t hash, std::string_view suffix = {}) {
  return suffix.empty() ? fmt::format("\"{:016x}\"", hash)
                        : fmt::format("\"{:016x}-{}\"", hash, suffix);
}

bool isHashChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

// Whether `name` is a build output whose name changes with its content:
// below assets/, "<stem>-<8 hash characters>.<ext>" (a copy's ".gz" or
// ".br" aside). The hash must hold an upper-case letter or a digit, so that
// a plain word ("my-document.js") is not taken for one; a hash that happens
// to have neither only loses the long caching.
bool isHashedAsset(std::string_view name) {
  constexpr size_t kHashLength = 8;
  if (!name.starts_with("assets/")) return false;
  std::string_view base = name.substr(name.rfind('/') + 1);
  for (std::string_view copy : {".gz", ".br"}) {
    if (base.ends_with(copy)) {
      base.remove_suffix(copy.size());
      break;
    }
  }
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = base.substr(0, dot);
  if (stem.size() < kHashLength + 2 || stem[stem.size() - kHashLength - 1] != '-') return false;
  const std::string_view hash = stem.substr(stem.size() - kHashLength);
  bool marked = false;
  for (unsigned char c : hash) {
    if (!isHashChar(c)) return false;
    marked = marked || std::isupper(c) || std::isdigit(c);
  }
  return marked;
}

constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";

// A q-value in thousandths: "0", "0.5", "1", "1.000"; nullopt when malformed.
std::optional<int> parseQuality(std::string_view s) {
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  int q = (s[0] - '0') * 1000;
  if (s.size() == 1) return q;
  if (s[1] != '.' || s.size() > 5) return std::nullopt;
  int scale = 100;
  for (char c : s.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    q += (c - '0') * scale;
    scale /= 10;
  }
  if (q > 1000) return std::nullopt;
  return q;
}

enum class Coding { kIdentity, kBrotli, kGzip };

// Picks the copy to answer with from Accept-Encoding: the coding with the
// higher q-value among those the tree has a copy for, br on a tie. A coding
// the client does not name takes the q-value of "*", or 0 without one; q=0
// refuses it, and so does a malformed q-value. No header: identity.
Coding chooseCoding(const Headers& headers, bool have_br, bool have_gzip) {
  std::optional<int> br, gzip, any;
  for (std::string_view list : headers.Values("Accept-Encoding")) {
    while (!list.empty()) {
      const size_t comma = list.find(',');
      const std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      const size_t semi = item.find(';');
      const std::string_view coding = trim(item.substr(0, semi));
      std::string_view params =
          semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1);
      int q = 1000;
      while (!params.empty()) {
        const size_t next = params.find(';');
        const std::string_view param = trim(params.substr(0, next));
        params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
          q = parseQuality(param.substr(2)).value_or(0);
        }
      }
      std::optional<int>* slot = EqualFold(coding, "br")                                    ? &br
                                 : EqualFold(coding, "gzip") || EqualFold(coding, "x-gzip") ? &gzip
                                 : coding == "*"                                            ? &any
                                                 : nullptr;
      if (slot && !*slot) *slot = q;  // the first mention counts
    }
  }
  const int q_br = have_br ? br.value_or(any.value_or(0)) : 0;
  const int q_gzip = have_gzip ? gzip.value_or(any.value_or(0)) : 0;
  if (q_br > 0 && q_br >= q_gzip) return Coding::kBrotli;
  if (q_gzip > 0) return Coding::kGzip;
  return Coding::kIdentity;
}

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

void serveFile(const Tree& tree, std::string_view name, const Entry& file, const Request& req,
               Response& res, const StaticFilesOptions& options) {
  const bool get_or_head = req.method == "GET" || req.method == "HEAD";
  std::string_view range = req.headers.Get("Range");

  // The representation: the file itself or a pre-compressed copy of it.
  const Entry* br = nullptr;
  const Entry* gzip = nullptr;
  if (options.precompressed) {
    br = tree.File(std::string(name) + ".br");
    gzip = tree.File(std::string(name) + ".gz");
  }
  const bool has_copies = br || gzip;
  std::string_view data = file.data;
  std::string_view encoding;
  std::string etag = options.caching ? entityTag(file.hash) : std::string();
  // A range counts in the file's own bytes.
  if (has_copies && range.empty()) {
    switch (chooseCoding(req.headers, br != nullptr, gzip != nullptr)) {
      case Coding::kBrotli:
        data = br->data;
        encoding = "br";
        if (options.caching) etag = entityTag(br->hash, "br");
        break;
      case Coding::kGzip:
        data = gzip->data;
        encoding = "gzip";
        if (options.caching) etag = entityTag(gzip->hash, "gz");
        break;
      case Coding::kIdentity:
        break;
    }
  }
  // What a successful answer and a 304 carry alike.
  auto setValidators = [&] {
    if (options.caching) {
      res.headers.Set("ETag", etag);
      res.headers.Set("Cache-Control", std::string(isHashedAsset(name) ? kImmutable : kRevalidate));
    }
    if (has_copies) res.headers.Set("Vary", "Accept-Encoding");
  };

  // Conditions. Without a modification time the date conditions never hold
  // an answer back.
  if (auto v = req.headers.Get("If-Match"); !v.empty() && !matchesTag(v, etag, Compare::kStrong)) {
    res.status = 412;
    return;
  }
  if (auto v = req.headers.Get("If-None-Match");
      !v.empty() && matchesTag(v, etag, Compare::kWeak)) {
    res.status = get_or_head ? 304 : 412;
    if (get_or_head) setValidators();
    return;
  }
  // An If-Range validator other than the current tag stands for some other
  // version: the whole file.
  if (auto v = req.headers.Get("If-Range"); get_or_head && !v.empty() && !ifRangeHolds(v, etag)) {
    range = {};
  }

  const std::string type(contentType(name, file.data));
  res.headers.Set("Content-Type", type);
  auto ranges = parseRanges(range, data.size());
  if (!ranges) {
    if (ranges.error() == RangeError::kInvalid) {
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
    const ByteRange& r = ranges->front();
    res.status = 206;
    res.headers.Set("Content-Range", contentRange(r, data.size()));
    res.body.assign(data.substr(r.start, r.length));
  } else {
    const std::string b = boundary();
    res.status = 206;
    res.headers.Set("Content-Type", "multipart/byteranges; boundary=" + b);
    for (size_t i = 0; i < ranges->size(); ++i) {
      const ByteRange& r = (*ranges)[i];
      res.body += fmt::format("{}--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n",
                              i == 0 ? "" : "\r\n", b, contentRange(r, data.size()), type);
      res.body.append(data.substr(r.start, r.length));
    }
    res.body += fmt::format("\r\n--{}--\r\n", b);
  }
}

// `path` starts with a slash; with the fallback it is "/" or names a file or
// folder of the tree.
void serveStatic(const Tree& tree, std::string_view path, const Request& req, Response& res,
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
  const Entry* file = name.empty() ? nullptr : tree.File(name);
  if (!file) {
    PlainError(res, 404, "404 page not found");
    return;
  }
  serveFile(tree, name, *file, req, res, options);
}

}  // namespace

bool ValidTreeName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  for (;;) {
    size_t slash = name.find('/');
    std::string_view element = name.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

Result<Handler> StaticFilesHandler(std::span<const StaticFile> files, StaticFilesOptions options) {
  auto tree = Tree::New(files, options.fallback_to_index, options.caching);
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
