#pragma once
// The dashboard handler, mounted at "/" as the catch-all route: the static
// files of the dashboard tree compiled into the executable, with the start
// page (index.html) for every path that names nothing in the tree, so that
// the client-side application can read the path itself. The file rules are
// those of httpd::StaticFilesHandler, with entity tags, caching headers
// (hashed assets immutable, everything else revalidated) and the build's
// pre-compressed .br/.gz copies turned on.

#include <span>

#include "cmd/server/embed/embedded.hpp"
#include "internal/errors/error.hpp"
#include "internal/httpd/http.hpp"

namespace corvane::server {

// The handler over the embedded dashboard tree. Fails with "embedded frontend
// filesystem not found: <reason>" when the executable holds no dashboard (its
// folder was missing or empty when the build was configured, or it has no
// index.html); start-up then stops.
[[nodiscard]] Result<httpd::Handler> frontendHandler();

// The same handler over any tree of files, which must outlive it. Fails as
// frontendHandler does, or when a file's name breaks httpd::ValidTreeName.
[[nodiscard]] Result<httpd::Handler> NewTreeHandler(std::span<const embed::File> files);

}  // namespace corvane::server
