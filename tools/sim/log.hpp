#pragma once
// The simulator's event log: one line per notable event on standard output,
// "YYYY/MM/DD HH:MM:SS text", flushed at once so a person (or a test reading
// the output file) sees it as it happens. Safe to call from any thread.

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane::sim {

inline void LogLine(std::string_view text) {
  static std::mutex mu;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(text);
  line.push_back('\n');
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

template <typename... Args>
void Log(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace corvane::sim
