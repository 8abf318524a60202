#include "internal/store/retention_task.hpp"

#include <utility>

#include "internal/logging/log.hpp"
#include "internal/store/store.hpp"

namespace corvane::store {

namespace {
// Pages handed back to the file system per pass (incremental auto-vacuum only).
constexpr int kReleasePages = 2000;
}  // namespace

RetentionTask::RetentionTask(db::DB& db, RetentionOptions options) : db_(db), options_(options) {}

RetentionTask::~RetentionTask() { Stop(); }

bool RetentionTask::stopping() {
  std::lock_guard lock(mu_);
  return stop_;
}

void RetentionTask::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, d, [this] { return stop_; });
}

RetentionPass RetentionTask::RunOnce(const timefmt::Time& now) {
  const timefmt::Time cutoff = now.InUTC().Add(-options_.max_age);
  RetentionPass pass;
  auto failed = [&](const Error& e) { logging::Printf("Retention: {}", e.text()); };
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
      while (ok && !stopping()) {
        auto batch = del(db_, id, cutoff, options_.batch_rows, from);
        if (!batch) {
          failed(batch.error());
          ok = false;
          break;
        }
        *total += batch->deleted;
        if (!batch->next) break;
        from = *batch->next;
        if (batch->deleted > 0) pause(options_.pause);
      }
    }
  }
  if (pass.samples + pass.recordings > 0) {
    logging::Printf("Retention: removed {} status samples and {} recording events older than {}",
                    pass.samples, pass.recordings, cutoff.RFC3339());
    if (Status s = ReleaseFreePages(db_, kReleasePages); !s) failed(s.error());
  }
  return pass;
}

void RetentionTask::Start() {
  thread_ = std::thread([this] {
    while (!stopping()) {
      RunOnce(timefmt::Time::NowUTC());
      pause(options_.interval);
    }
  });
}

void RetentionTask::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace corvane::store
