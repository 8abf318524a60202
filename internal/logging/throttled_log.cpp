/*
 * Note decides for each key whether to write its line now or only count it, and flush writes the
 * counts whose period has ended. Both gather their lines under mu_ and write them only after the
 * lock is released. Kinds beyond max_keys share the single overflow_ record, which is reported
 * through the same count-line format.
 */
#include "internal/logging/throttled_log.hpp"

#include <fmt/format.h>

#include "internal/logging/log.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::logging {

ThrottledLog::ThrottledLog(std::string prefix, Options options)
    : prefix_(std::move(prefix)), options_(std::move(options)) {
  // The overflow record's count line reads "<prefix><n> <options.overflow> in the last <time>".
  // Its since is set when its count leaves zero.
  overflow_.counted = options_.overflow;
}

std::string ThrottledLog::countLine(const Kind& kind, TimePoint now) const {
  using namespace std::chrono;
  const auto elapsed = duration_cast<seconds>(now - kind.since);
  // Minutes are truncated: 725 s elapsed gives "12m", and 45 s gives "45s".
  const std::string span = elapsed >= minutes(1) ? fmt::format("{}m", elapsed.count() / 60)
                                                 : fmt::format("{}s", elapsed.count());
  return fmt::format("{}{} {} in the last {}", prefix_, kind.count, kind.counted, span);
}

void ThrottledLog::Note(std::string_view key, std::string_view line, std::string_view counted) {
  // An injected clock replaces steady_clock so that periods can be driven by the caller.
  const TimePoint now = options_.clock ? options_.clock() : std::chrono::steady_clock::now();
  std::vector<std::string> out;
  {
    sync::Lock lk(mu_);
    auto it = kinds_.find(std::string(key));
    if (it == kinds_.end()) {
      // A new key finds the table full. Only the shared overflow count grows, and its period
      // starts at the first such line after a reset.
      if (kinds_.size() >= options_.max_keys) {
        if (overflow_.count++ == 0) overflow_.since = now;
        return;
      }
      kinds_.emplace(std::string(key), Kind{now, 0, std::string(counted)});
      out.emplace_back(line);
    } else if (now - it->second.since < options_.period) {
      ++it->second.count;
    } else if (it->second.count == 0) {
      // Quiet for a whole period: as good as new.
      it->second.since = now;
      out.emplace_back(line);
    } else {
      ++it->second.count;
      // This occurrence is included in the count written. The period then restarts now, from zero.
      out.push_back(countLine(it->second, now));
      it->second.since = now;
      it->second.count = 0;
    }
  }
  for (const auto& l : out) Line(l);
}

void ThrottledLog::Flush() { flush(/*all=*/false); }

void ThrottledLog::FlushAll() { flush(/*all=*/true); }

void ThrottledLog::flush(bool all) {
  const TimePoint now = options_.clock ? options_.clock() : std::chrono::steady_clock::now();
  std::vector<std::string> out;
  {
    sync::Lock lk(mu_);
    for (auto it = kinds_.begin(); it != kinds_.end();) {
      Kind& kind = it->second;
      // Flush leaves alone the kinds still inside their period. FlushAll visits every kind.
      if (!all && now - kind.since < options_.period) {
        ++it;
        continue;
      }
      if (kind.count > 0) out.push_back(countLine(kind, now));
      // A kind with no count over a whole period is forgotten, so its next Note writes its line
      // again.
      if (kind.count == 0 || all) {
        it = kinds_.erase(it);
        continue;
      }
      kind.since = now;
      kind.count = 0;
      ++it;
    }
    if (overflow_.count > 0 && (all || now - overflow_.since >= options_.period)) {
      out.push_back(countLine(overflow_, now));
      overflow_.count = 0;
    }
  }
  for (const auto& l : out) Line(l);
}

}  // namespace corvane::logging
