#pragma once
// Service-log lines that could otherwise repeat without end (one per
// message a camera node sends): the first line of each kind is written,
// later ones are only counted, and the count is written at most once per
// period.
//
//   logging::ThrottledLog rejected("MQTT: ");
//   rejected.Note("unregistered\x1f" "cam-04",
//                 "MQTT: camera cam-04 is not registered: ...",
//                 "reports from unregistered camera cam-04 dropped");
//   ...
//   rejected.Flush();     // now and then: "MQTT: 12 reports from ... dropped in the last 10m"
//
// A kind that stays quiet for a whole period is forgotten: its next line is
// written again. At most `max_keys` kinds are kept; lines of further kinds
// are only counted together, so a flood of made-up camera ids costs
// bounded memory and log.
//
// Thread safety: every call is safe from any thread. The lock is a leaf;
// lines are written after it is released.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/sync/mutex.hpp"

namespace corvane::logging {

class ThrottledLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    // Counts are written at most this often per kind. Default: 10 minutes.
    std::chrono::steady_clock::duration period = std::chrono::minutes(10);
    // Kinds kept at once. Default: 1,024.
    size_t max_keys = 1024;
    // What lines of kinds beyond max_keys count as, in the count line.
    std::string overflow = "lines about other cameras suppressed";
    // Default: steady_clock::now.
    Clock clock;
  };

  // `prefix` starts every count line ("MQTT: ").
  explicit ThrottledLog(std::string prefix, Options options);
  explicit ThrottledLog(std::string prefix) : ThrottledLog(std::move(prefix), Options{}) {}
  ThrottledLog(const ThrottledLog&) = delete;
  ThrottledLog& operator=(const ThrottledLog&) = delete;

  // One occurrence of the kind `key`: writes `line` when the kind is new
  // (or was forgotten), else counts it. `counted` names the occurrences in
  // the count line: "<prefix><n> <counted> in the last <time>". A kind
  // whose period has ended has its count written here.
  void Note(std::string_view key, std::string_view line, std::string_view counted);

  // Writes the count of every kind whose period has ended, and forgets the
  // kinds that stayed quiet for a whole period.
  void Flush();
  // Writes every count, whatever its period (at shutdown), and forgets all.
  void FlushAll();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Kind {
    TimePoint since;  // when the current period began
    int64_t count = 0;
    std::string counted;
  };

  std::string countLine(const Kind& kind, TimePoint now) const;
  void flush(bool all);

  // Constant after construction.
  const std::string prefix_;
  const Options options_;

  sync::Mutex mu_;
  std::unordered_map<std::string, Kind> kinds_ CORVANE_GUARDED_BY(mu_);
  Kind overflow_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::logging
