#pragma once
// Retention: a background task that deletes status samples and closed
// recording periods older than the configured age, in small batches.
//
// Each batch is one short DELETE of at most `batch_rows` rows of one camera,
// followed by `pause`, so ingestion and the API wait at most one batch for
// the write lock. Freed pages go to SQLite's free list and are reused by new
// rows, so the file stops growing once old rows are deleted as fast as new
// ones come; a database created with incremental auto-vacuum also gives
// pages back to the file system after each pass.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "internal/db/db.hpp"
#include "internal/task/loop_thread.hpp"
#include "internal/task/ticker.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::store {

struct RetentionOptions {
  std::chrono::nanoseconds max_age{0};  // rows older than this go; must be > 0
  int batch_rows = 500;
  std::chrono::milliseconds pause{20};                           // between two batches
  std::chrono::milliseconds interval{std::chrono::minutes(10)};  // between passes
};

struct RetentionPass {
  int64_t samples = 0;
  int64_t recordings = 0;
  int64_t alerts = 0;  // cleared alerts
};

class RetentionTask {
 public:
  RetentionTask(db::DB& db, RetentionOptions options);
  // Stop.
  ~RetentionTask();

  // One pass with the cutoff `now - max_age`: deletes batches until no old
  // row is left or `stop` is requested. Logs "Retention: removed N status
  // samples and M recording events older than <cutoff>" when it removed
  // any, "Retention: removed K cleared alerts older than <cutoff>" for
  // alerts cleared before the cutoff (active ones stay), and "Retention:
  // ..." with the error when a statement fails (the
  // pass then ends; the next one tries again).
  RetentionPass RunOnce(const timefmt::Time& now, std::stop_token stop = {});

  // Runs passes on `loop`, which must outlive the task: one at once, then
  // one every interval. Call once.
  void Start(task::LoopThread& loop);
  // Ends the passes; one in progress stops after its current batch.
  void Stop();

 private:
  db::DB& db_;
  const RetentionOptions options_;
  std::optional<task::Ticker> ticker_;
};

}  // namespace corvane::store
