#pragma once
// The dashboard handler, mounted at "/" as the catch-all route. It serves the
// dashboard's files by name from the tree compiled into the executable, and
// the start page (index.html) for every path that names nothing in the tree,
// so that the client-side application can read the path itself.
//
// Every method is answered alike (HEAD: the server leaves the body out).
// Files are answered 200 with a Content-Type chosen by extension, or 206 for
// a byte range; "/index.html" and folders without a trailing slash are
// redirected (301, relative Location). The files carry no modification time
// or entity tag: no Last-Modified, ETag or caching headers are sent.
//
// The handler keeps no state between requests and may run on any number of
// threads at once.

#include <span>
#include <string_view>

#include "cmd/server/embed/embedded.hpp"
#include "internal/errors/error.hpp"
#include "internal/httpd/http.hpp"

namespace corvane::server {

// The handler over the embedded dashboard tree. Fails with "embedded frontend
// filesystem not found: <reason>" when the executable holds no dashboard (its
// folder was missing or empty when the build was configured, or it has no
// index.html); start-up then stops.
Result<httpd::Handler> frontendHandler();

// The same handler over any tree of files, which must outlive it. Fails as
// frontendHandler does, or when a file's name breaks the name rules.
Result<httpd::Handler> NewTreeHandler(std::span<const embed::File> files);

// The name rules of the tree: slash-separated, without a leading or trailing
// slash and without empty, "." or ".." elements; "." alone names the root.
// A name that breaks them names nothing.
bool ValidTreeName(std::string_view name);

}  // namespace corvane::server
