#include "internal/api/history.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "internal/api/query_time.hpp"
#include "internal/api/respond.hpp"
#include "internal/api/validate.hpp"
#include "internal/logging/log.hpp"
#include "internal/store/store.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::api {

namespace {

constexpr std::string_view kHeaderRow =
    "recorded_at,battery_pct,video_remaining_sec,recording_state,mode,resolution,fps,online,"
    "raw_battery_pct\r\n";
// Pages waiting in the connection's queue; the producer waits beyond that.
constexpr size_t kQueuedPages = 4;
constexpr auto kFullQueuePause = std::chrono::milliseconds(5);

void appendCell(std::string& out, std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

template <typename T>
void appendOpt(std::string& out, const std::optional<T>& v) {
  if (v) out += fmt::format("{}", *v);
}

// Reads `name` into `out`; false after answering 400.
bool readBound(httpd::Response& res, const httpd::Request& req, std::string_view name,
               std::optional<timefmt::Time>& out) {
  const httpd::QueryParam param = req.Query(name);
  if (!param.present) return true;
  out = QueryTime(param);
  if (out) return true;
  respondError(res, 400, fmt::format("{} must be an RFC 3339 time", name));
  return false;
}

// The producer threads of one handler, joined when it goes.
class Producers {
 public:
  ~Producers() {
    std::list<std::jthread> all;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      all.swap(threads_);
    }
    for (auto& t : all) t.request_stop();
    all.clear();  // joins
  }

  // Runs fn on a thread of its own (fn gets a stop token).
  void Start(std::function<void(std::stop_token)> fn) {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    // Threads that have finished are joined here, so the list stays short.
    std::erase_if(threads_, [this](std::jthread& t) { return doneOf(t); });
    threads_.emplace_back([fn = std::move(fn), this](std::stop_token st) {
      fn(st);
      std::lock_guard lock(mu_);
      finished_.push_back(std::this_thread::get_id());
    });
  }

 private:
  bool doneOf(std::jthread& t) {
    auto it = std::find(finished_.begin(), finished_.end(), t.get_id());
    if (it == finished_.end()) return false;
    finished_.erase(it);
    t.join();  // it has left fn and takes no lock any more: returns at once
    return true;
  }

  std::mutex mu_;
  std::list<std::jthread> threads_;
  std::vector<std::thread::id> finished_;
  bool stopping_ = false;
};

struct Export {
  db::DB* db = nullptr;
  std::string camera_id;
  store::HistoryBounds bounds;
  std::atomic<bool> ended{false};
};

// Writes the header row and every page, then finishes the body. Stops early
// (closing the stream) when the client goes, the handler is destroyed or a
// query fails.
void produceAll(const std::shared_ptr<Export>& job, const std::shared_ptr<httpd::Stream>& stream,
                std::stop_token st);

void produce(const std::shared_ptr<Export>& job, const std::shared_ptr<httpd::Stream>& stream,
             std::stop_token st) {
  produceAll(job, stream, st);
  // Ending an ended or finishing stream does nothing more.
  if (job->ended || st.stop_requested()) stream->Close();
}

void produceAll(const std::shared_ptr<Export>& job, const std::shared_ptr<httpd::Stream>& stream,
                std::stop_token st) {
  auto send = [&](std::string text) {
    auto frame = std::make_shared<const std::string>(std::move(text));
    while (!stream->TryWrite(frame)) {
      if (job->ended || st.stop_requested()) return false;
      std::this_thread::sleep_for(kFullQueuePause);
    }
    return true;
  };
  if (!send(std::string(kHeaderRow))) return;
  std::optional<store::HistoryCursor> cursor;
  for (;;) {
    if (job->ended || st.stop_requested()) return;
    auto page = store::SamplesPage(*job->db, job->camera_id, job->bounds, cursor, kHistoryPageRows);
    if (!page) {
      logging::Printf("Error exporting history of {}: {}", job->camera_id, page.error().text());
      stream->Close();
      return;
    }
    std::string text;
    for (const auto& s : page->samples) text += HistoryCSVRecord(s);
    if (!text.empty() && !send(std::move(text))) return;
    if (!page->next) break;
    cursor = page->next;
  }
  stream->Finish();
}

}  // namespace

std::string HistoryCSVRecord(const models::StatusLog& s) {
  std::string out = s.recorded_at.RFC3339();
  out += ',';
  appendOpt(out, s.battery_pct);
  out += ',';
  appendOpt(out, s.video_remaining_sec);
  out += fmt::format(",{},", s.recording_state);
  if (s.mode) appendCell(out, *s.mode);
  out += ',';
  if (s.resolution) appendCell(out, *s.resolution);
  out += ',';
  appendOpt(out, s.fps);
  out += fmt::format(",{},", s.online);
  appendOpt(out, s.raw_battery_pct);
  out += "\r\n";
  return out;
}

std::string HistoryFileName(std::string_view camera_id) {
  std::string name;
  for (char c : camera_id) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    name += plain ? c : '_';
  }
  return name + "-history.csv";
}

httpd::Handler ExportHistory(db::DB& db) {
  auto producers = std::make_shared<Producers>();
  return [&db, producers](httpd::Request& req, httpd::Response& res) {
    std::string id(req.Param("id"));
    if (!validateCameraID(res, id)) return;
    auto job = std::make_shared<Export>();
    if (!readBound(res, req, "since", job->bounds.since)) return;
    if (!readBound(res, req, "until", job->bounds.until)) return;
    if (!RequireRegisteredCamera(res, db, id)) return;
    job->db = &db;
    job->camera_id = id;

    res.status = 200;
    res.headers.Set("Content-Type", "text/csv; charset=utf-8");
    res.headers.Set("Content-Disposition",
                    fmt::format("attachment; filename=\"{}\"", HistoryFileName(id)));
    res.stream = std::make_shared<httpd::StreamOptions>();
    res.stream->queue_capacity = kQueuedPages;
    std::weak_ptr<Producers> weak = producers;
    res.stream->on_start = [job, weak](const std::shared_ptr<httpd::Stream>& stream) {
      auto p = weak.lock();
      if (!p) return stream->Close();
      p->Start([job, stream](std::stop_token st) { produce(job, stream, st); });
    };
    res.stream->on_end = [job](bool) { job->ended = true; };
  };
}

}  // namespace corvane::api
