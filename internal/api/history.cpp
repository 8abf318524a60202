#include "internal/api/history.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/api/concurrency_limit.hpp"
#include "internal/api/history_csv.hpp"
#include "internal/api/history_query.hpp"
#include "internal/api/respond.hpp"
#include "internal/api/validate.hpp"
#include "internal/logging/log.hpp"
#include "internal/store/store.hpp"
#include "internal/sync/mutex.hpp"
#include "internal/task/bounded_producer.hpp"

namespace corvane::api {
namespace {

// Pages waiting in the connection's queue.
constexpr size_t kQueuedPages = 4;
// Pages read ahead of the connection's queue.
constexpr size_t kPagesReadAhead = 1;

using Page = Result<std::string>;  // CSV records, or why they could not be read

// The pages of one download, read one step at a time.
class PageReader {
 public:
  PageReader(db::DB& db, std::string camera_id, store::HistoryBounds bounds)
      : db_(db), camera_id_(std::move(camera_id)), bounds_(std::move(bounds)) {}

  // The next page's records; std::nullopt once every row has been read.
  std::optional<Page> Next() {
    while (!done_) {
      auto page = store::SamplesPage(db_, camera_id_, bounds_, cursor_, kHistoryPageRows);
      if (!page) {
        done_ = true;
        return Page(std::unexpected(page.error()));
      }
      std::string text;
      for (const auto& s : page->samples) text += HistoryCSVRecord(s);
      cursor_ = page->next;
      done_ = !cursor_;
      if (!text.empty()) return Page(std::move(text));
    }
    return std::nullopt;
  }

 private:
  db::DB& db_;
  const std::string camera_id_;
  const store::HistoryBounds bounds_;
  std::optional<store::HistoryCursor> cursor_;
  bool done_ = false;
};

// Moves the pages of one download from their producer to the stream: a page
// is taken only when the stream has room for it, so reading follows the
// client's pace. Runs on whichever thread has news (the stream's when it
// has room, the pool's when a page is ready), one at a time. The stream
// owns the download (through on_room), not the other way round.
class Download : public std::enable_shared_from_this<Download> {
 public:
  Download(std::string camera_id, const std::shared_ptr<httpd::Stream>& stream)
      : camera_id_(std::move(camera_id)), stream_(stream) {}

  // Starts reading with the header row as the first frame to write.
  void Start(task::Executor executor, PageReader reader) {
    sync::Lock lk(mu_);
    held_ = std::make_shared<const std::string>(kHistoryCSVHeader);
    auto shared = std::make_shared<PageReader>(std::move(reader));
    pages_ = task::BoundedProducer<Page>::Start(
        std::move(executor), kPagesReadAhead, [shared] { return shared->Next(); },
        [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->Pump();
        });
  }

  // Writes what the stream takes; finishes the body after the last page,
  // ends it early after a failed read.
  void Pump() {
    sync::Lock lk(mu_);
    if (!pages_) return;
    const std::shared_ptr<httpd::Stream> stream = stream_.lock();
    if (!stream) {
      pages_->Cancel();
      return;
    }
    for (;;) {
      if (held_) {
        if (!stream->TryWrite(held_)) return;  // on_room brings it back
        held_.reset();
      }
      auto pulled = pages_->Pull();
      if (pulled.ended) {
        stream->Finish();
        return;
      }
      if (!pulled.item) return;  // the producer calls back when one is ready
      if (!*pulled.item) {
        logging::Log("Error exporting history of {}: {}", camera_id_, pulled.item->error().text());
        pages_->Cancel();
        stream->Close();
        return;
      }
      held_ = std::make_shared<const std::string>(std::move(**pulled.item));
    }
  }

  // The stream has ended: no more pages are read.
  void Stop() {
    sync::Lock lk(mu_);
    if (pages_) pages_->Cancel();
  }

 private:
  const std::string camera_id_;
  const std::weak_ptr<httpd::Stream> stream_;
  sync::Mutex mu_;  // also serialises Pump
  std::shared_ptr<task::BoundedProducer<Page>> pages_ CORVANE_GUARDED_BY(mu_);
  // Taken from the producer, not yet taken by the stream.
  httpd::Frame held_ CORVANE_GUARDED_BY(mu_);
};

// The downloads in progress, at most `limit` of them. Thread-safe.
class DownloadSlots : public std::enable_shared_from_this<DownloadSlots> {
 public:
  static std::shared_ptr<DownloadSlots> New(size_t limit) {
    return std::shared_ptr<DownloadSlots>(new DownloadSlots(limit < 1 ? 1 : limit));
  }

  // A place, freed when the last copy goes; null when every place is taken.
  std::shared_ptr<void> TryTake() {
    size_t n = taken_.load();
    do {
      if (n >= limit_) return nullptr;
    } while (!taken_.compare_exchange_weak(n, n + 1));
    // Points at the slots (never null), which the deleter keeps alive.
    return std::shared_ptr<void>(this, [self = shared_from_this()](void*) { --self->taken_; });
  }

 private:
  explicit DownloadSlots(size_t limit) : limit_(limit) {}

  const size_t limit_;
  std::atomic<size_t> taken_{0};
};

// What a download's stream callbacks share; touched on the stream's
// executor only.
struct DownloadState {
  std::shared_ptr<Download> download;
  std::shared_ptr<void> slot;  // held until the stream ends
};

// How long a refused client is asked to wait.
constexpr std::string_view kRetryAfterSeconds = "5";

}  // namespace

httpd::Handler ExportHistory(db::DB& db, size_t max_downloads) {
  auto limit = ConcurrencyLimit::New(kConcurrentExportPages);
  auto slots = DownloadSlots::New(max_downloads);
  return [&db, limit, slots](httpd::Request& req, httpd::Response& res) {
    std::string id(req.Param("id"));
    if (!validateCameraID(res, id)) return;
    store::HistoryBounds bounds;
    if (!ReadHistoryBounds(res, req, bounds)) return;
    if (!RequireRegisteredCamera(res, db, id)) return;
    auto state = std::make_shared<DownloadState>();
    state->slot = slots->TryTake();
    if (!state->slot) {
      res.headers.Set("Retry-After", std::string(kRetryAfterSeconds));
      return respondError(res, 503, "too many downloads at once");
    }

    res.status = 200;
    res.headers.Set("Content-Type", "text/csv; charset=utf-8");
    res.headers.Set("Content-Disposition",
                    fmt::format("attachment; filename=\"{}\"", HistoryFileName(id)));
    res.stream = std::make_shared<httpd::StreamOptions>();
    res.stream->queue_capacity = kQueuedPages;
    res.stream->on_start = [&db, id, bounds, state, executor = limit->On(req.workers)](
                               const std::shared_ptr<httpd::Stream>& stream) {
      state->download = std::make_shared<Download>(id, stream);
      state->download->Start(executor, PageReader(db, id, bounds));
      state->download->Pump();
    };
    res.stream->on_room = [state] {
      if (state->download) state->download->Pump();
    };
    res.stream->on_end = [state](bool) {
      if (state->download) state->download->Stop();
      state->slot.reset();
    };
  };
}

}  // namespace corvane::api
