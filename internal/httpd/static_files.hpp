#pragma once
// A static-file handler over a read-only tree of files held in memory.
//
// Every method is answered alike (HEAD: the server leaves the body out).
// Files are answered 200 with a Content-Type chosen by extension, or 206 for
// a byte range (several ranges: multipart/byteranges); "/index.html" and
// folders without a trailing slash are redirected (301, relative Location);
// a folder with a trailing slash serves its index.html, never a listing. The
// files carry no modification time, so no Last-Modified is sent and the date
// conditions never hold an answer back. Entity tags, caching headers and
// pre-compressed copies are options (see StaticFilesOptions); without them
// no ETag or caching header is sent and of the conditions only "*" matches.
//
// The handler keeps no state between requests and may run on any number of
// threads at once.

#include <span>
#include <string_view>

#include "internal/errors/error.hpp"
#include "internal/httpd/http.hpp"

namespace corvane::httpd {

struct StaticFile {
  std::string_view name;  // path in the tree: "assets/index-x.js"
  std::string_view data;  // the bytes, which must outlive the handler
};

struct StaticFilesOptions {
  // Every path that names nothing in the tree gets the start page
  // (index.html, which the tree must then hold), so that a client-side
  // application can read the path itself. Otherwise such paths get 404.
  bool fallback_to_index = false;

  // Validators and caching. Every file gets a strong ETag from a 64-bit hash
  // of its bytes, taken when the handler is made: If-None-Match with it
  // answers 304 (GET, HEAD; 412 otherwise), If-Match holds only for it, and
  // If-Range with it keeps the range. Cache-Control is
  // "public, max-age=31536000, immutable" for a file under assets/ whose
  // name carries a content hash ("index-B-k1AWH6.js": a dash and eight
  // letters, digits, '-' or '_' before the extension, at least one of them
  // an upper-case letter or a digit), and "no-cache" (revalidate with the
  // tag) for anything else, the start page and the fallback answer included.
  // The 304 carries the ETag, Cache-Control and Vary of the answer it stands
  // for. Default: off.
  bool caching = false;

  // Pre-compressed copies. When the tree holds "name.br" or "name.gz" next
  // to "name", a request for "name" whose Accept-Encoding takes br or gzip
  // (q-values honoured, q=0 refuses, "*" stands for codings not named; the
  // higher q wins, br on a tie) is answered with the copy's bytes,
  // Content-Encoding and the original's Content-Type; the copy's ETag is its
  // own hash with "-br" or "-gz". Every answer for a file that has copies
  // carries "Vary: Accept-Encoding". A request with a Range is answered from
  // the original bytes. The copies stay reachable by their own names as
  // plain files. Default: off (the copies are just files).
  bool precompressed = false;
};

// The handler over `files`. Fails with "no files", "invalid file name \"x\""
// (see ValidTreeName; "." names no file) or, with the fallback, "no
// index.html".
[[nodiscard]] Result<Handler> StaticFilesHandler(std::span<const StaticFile> files,
                                                 StaticFilesOptions options = {});

// The name rules of the tree: slash-separated, without a leading or trailing
// slash and without empty, "." or ".." elements; "." alone names the root.
// A name that breaks them names nothing.
bool ValidTreeName(std::string_view name);

}  // namespace corvane::httpd
