/*
 * Serves the dashboard from files compiled into the executable: frontendHandler refuses an empty
 * table, and NewTreeHandler builds a static-file handler with index fallback, caching and
 * precompressed files.
 */
#include "cmd/server/frontend.hpp"

#include <vector>

#include <fmt/format.h>

#include "internal/httpd/static_files.hpp"

namespace corvane::server {
namespace {

constexpr std::string_view kNotFound = "embedded frontend filesystem not found";

}  // namespace

Result<httpd::Handler> NewTreeHandler(std::span<const embed::File> files) {
  // The handler keeps views of the bytes, not of this list.
  std::vector<httpd::StaticFile> tree;
  tree.reserve(files.size());
  for (const auto& f : files) tree.push_back({f.name, f.data});
  auto handler = httpd::StaticFilesHandler(
      tree, {.fallback_to_index = true, .caching = true, .precompressed = true});
  if (!handler) return std::unexpected(handler.error().Wrap(kNotFound));
  return handler;
}

Result<httpd::Handler> frontendHandler() {
  auto files = embed::DashboardFiles();
  // An empty table means the build found no dashboard files, so the error names the build steps
  // instead.
  if (files.empty()) {
    return Fail(fmt::format(
        "{}: src/dist held no files when the hub was built (run scripts/build-web, then build "
        "again)",
        kNotFound));
  }
  return NewTreeHandler(files);
}

}  // namespace corvane::server
