/*
 * Runs retention passes. Each pass fixes one cutoff, then per camera deletes old samples and then
 * old recording periods in cursor-driven batches, then deletes cleared alerts in batches, and if
 * samples or periods went it asks SQLite to release free pages. The first failed batch ends all
 * further deleting in the pass; a stop request ends it between batches. Start runs RunOnce on a
 * ticker, at once and then every interval.
 */
#include "internal/store/retention_task.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "internal/logging/log.hpp"
#include "internal/store/store.hpp"

namespace corvane::store {

namespace {
// Pages handed back to the file system per pass (incremental auto-vacuum only).
constexpr int kReleasePages = 2000;

// Waits `wait`, or less when stop is requested meanwhile.
void pause(std::stop_token stop, std::chrono::milliseconds wait) {
  // The lock and condition variable serve only as an interruptible sleep: the predicate is never
  // true, so the wait ends on timeout or on a stop request.
  std::mutex mu;
  std::unique_lock lock(mu);
  std::condition_variable_any cv;
  cv.wait_for(lock, stop, wait, [] { return false; });
}

}  // namespace

RetentionTask::RetentionTask(db::DB& db, RetentionOptions options) : db_(db), options_(options) {}

RetentionTask::~RetentionTask() { Stop(); }

RetentionPass RetentionTask::RunOnce(const timefmt::Time& now, std::stop_token stop) {
  // One cutoff for the whole pass, so every camera and the alerts are judged against the same
  // instant.
  const timefmt::Time cutoff = now.InUTC().Add(-options_.max_age);
  RetentionPass pass;
  auto failed = [&](const Error& e) { logging::Log("Retention: {}", e.text()); };
  auto cameras = CameraIDs(db_);
  if (!cameras) {
    failed(cameras.error());
    return pass;
  }
  bool ok = true;
  using Delete = Result<RetentionBatch> (*)(db::DB&, std::string_view, const timefmt::Time&, int,
                                            const RetentionCursor&);
  const std::pair<Delete, int64_t*> kinds[] = {
      {&DeleteSamplesBefore, &pass.samples},
      {&DeleteRecordingsBefore, &pass.recordings},
  };
  for (const std::string& id : *cameras) {
    for (const auto& [del, total] : kinds) {
      RetentionCursor from;
      while (ok && !stop.stop_requested()) {
        auto batch = del(db_, id, cutoff, options_.batch_rows, from);
        if (!batch) {
          failed(batch.error());
          ok = false;
          break;
        }
        *total += batch->deleted;
        // No cursor means the batch came back short, so this camera has nothing left of this kind.
        if (!batch->next) break;
        from = *batch->next;
        // A batch whose candidates were all newer than the cutoff deleted nothing and continues
        // without pausing.
        if (batch->deleted > 0) pause(stop, options_.pause);
      }
    }
  }
  while (ok && !stop.stop_requested()) {
    auto n = DeleteClearedAlertsBefore(db_, cutoff, options_.batch_rows);
    if (!n) {
      failed(n.error());
      break;
    }
    pass.alerts += *n;
    // A short batch means no more cleared alerts are old enough.
    if (*n < options_.batch_rows) break;
    pause(stop, options_.pause);
  }
  if (pass.alerts > 0) {
    logging::Log("Retention: removed {} cleared alerts older than {}", pass.alerts,
                 cutoff.RFC3339());
  }
  if (pass.samples + pass.recordings > 0) {
    logging::Log("Retention: removed {} status samples and {} recording events older than {}",
                 pass.samples, pass.recordings, cutoff.RFC3339());
    // A failed page release is only logged; the counts are still returned.
    if (Status s = ReleaseFreePages(db_, kReleasePages); !s) failed(s.error());
  }
  return pass;
}

void RetentionTask::Start(task::LoopThread& loop) {
  ticker_.emplace(
      loop, options_.interval,
      [this](std::stop_token stop) { RunOnce(timefmt::Time::NowUTC(), std::move(stop)); },
      task::Ticker::First::kAtOnce);
  ticker_->Start();
}

void RetentionTask::Stop() {
  if (ticker_) ticker_->Stop();
}

}  // namespace corvane::store
