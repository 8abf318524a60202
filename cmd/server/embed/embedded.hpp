#pragma once
// The dashboard's build output as compiled into the executable. The table
// behind DashboardFiles() is generated at build time by embed.cmake, one
// entry per file of the dashboard folder; it is empty when that folder held
// no files when the build was configured.

#include <span>
#include <string_view>

namespace corvane::server::embed {

struct File {
  std::string_view name;  // path below the dashboard folder: "assets/index-x.js"
  std::string_view data;  // the file's bytes, in read-only memory for the process's life
};

// Sorted by name. Safe to call from any thread.
std::span<const File> DashboardFiles();

}  // namespace corvane::server::embed
