#include "internal/api/history.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/api/concurrency_limit.hpp"
#include "internal/api/history_csv.hpp"
#include "internal/api/history_query.hpp"
#include "internal/api/validate.hpp"
#include "internal/logging/log.hpp"
#include "internal/store/store.hpp"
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
    std::lock_guard lk(mu_);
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
    std::lock_guard lk(mu_);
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
    std::lock_guard lk(mu_);
    if (pages_) pages_->Cancel();
  }

 private:
  const std::string camera_id_;
  const std::weak_ptr<httpd::Stream> stream_;
  std::mutex mu_;  // serialises Pump; guards the members below
  std::shared_ptr<task::BoundedProducer<Page>> pages_;
  httpd::Frame held_;  // taken from the producer, not yet taken by the stream
};

}  // namespace

httpd::Handler ExportHistory(db::DB& db) {
  auto limit = ConcurrencyLimit::New(kConcurrentExportPages);
  return [&db, limit](httpd::Request& req, httpd::Response& res) {
    std::string id(req.Param("id"));
    if (!validateCameraID(res, id)) return;
    store::HistoryBounds bounds;
    if (!ReadHistoryBounds(res, req, bounds)) return;
    if (!RequireRegisteredCamera(res, db, id)) return;

    res.status = 200;
    res.headers.Set("Content-Type", "text/csv; charset=utf-8");
    res.headers.Set("Content-Disposition",
                    fmt::format("attachment; filename=\"{}\"", HistoryFileName(id)));
    res.stream = std::make_shared<httpd::StreamOptions>();
    res.stream->queue_capacity = kQueuedPages;
    auto download = std::make_shared<std::shared_ptr<Download>>();
    res.stream->on_start = [&db, id, bounds, download, executor = limit->On(req.workers)](
                               const std::shared_ptr<httpd::Stream>& stream) {
      *download = std::make_shared<Download>(id, stream);
      (*download)->Start(executor, PageReader(db, id, bounds));
      (*download)->Pump();
    };
    res.stream->on_room = [download] {
      if (*download) (*download)->Pump();
    };
    res.stream->on_end = [download](bool) {
      if (*download) (*download)->Stop();
    };
  };
}

}  // namespace corvane::api
