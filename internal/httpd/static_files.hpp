#pragma once
// A static-file handler over a read-only tree of files held in memory.
//
// Every method is answered alike (HEAD: the server leaves the body out).
// Files are answered 200 with a Content-Type chosen by extension, or 206 for
// a byte range (several ranges: multipart/byteranges); "/index.html" and
// folders without a trailing slash are redirected (301, relative Location);
// a folder with a trailing slash serves its index.html, never a listing. The
// files carry no modification time or entity tag: no Last-Modified, ETag or
// caching headers are sent, and of the conditions only "*" can match.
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
