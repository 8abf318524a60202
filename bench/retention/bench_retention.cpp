// Retention under ingestion. Fills a database file with a day of samples of
// N cameras (one every 5 s each, a week old), then stores reports at a fixed
// rate through the same calls the MQTT ingestion makes for each status
// report (duplicate check, insert) for two phases of equal length: without
// retention, and while the retention task deletes the old day. Prints, per
// phase, the reports stored and lost (a failed store) and the store latency
// p50 / p99 / max, and the rows the retention pass removed and its duration.
//
// Usage: bench_retention <cameras> <reports per second>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/db/db.hpp"
#include "internal/store/retention_task.hpp"
#include "internal/store/store.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Phase {
  int64_t stored = 0;
  int64_t lost = 0;
  std::vector<double> latency_ms;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// Stores reports at `rate` per second, round robin over the cameras, until
// `stop` is set; each report gets a fresh time.
Phase ingest(db::DB& db, int cameras, int rate, const std::atomic<bool>& stop, int64_t& seq) {
  Phase phase;
  const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
  auto next = Clock::now();
  const int64_t base = timefmt::Time::NowUTC().UnixSeconds();
  while (!stop) {
    next += period;
    std::this_thread::sleep_until(next);
    store::NewSample s;
    s.camera_id = fmt::format("bench-{:02}", seq % cameras);
    // Each camera's reports are 1 ms apart from its previous one: unique times.
    int64_t n = seq / cameras;
    s.recorded_at =
        timefmt::Time::FromUnix(base + n / 1000, static_cast<int32_t>(n % 1000) * 1'000'000);
    s.battery_pct = 80;
    s.recording_state = 1;
    s.mode = "video";
    s.online = 1;
    ++seq;
    const auto t0 = next;  // from when the report was due: waiting counts
    store::SampleWrite w = store::InsertSampleUnlessDuplicate(db, s);
    auto t1 = Clock::now();
    phase.latency_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (w.stored && !w.check_failed && w.outcome == store::SampleOutcome::kStored) {
      ++phase.stored;
    } else {
      ++phase.lost;
    }
  }
  return phase;
}

void print(const char* name, const Phase& p, double seconds) {
  fmt::print(
      "{:<22} {:>8} {:>6} {:>9.0f} {:>9.2f} {:>9.2f} {:>9.2f}\n", name, p.stored, p.lost,
      static_cast<double>(p.stored) / seconds, percentile(p.latency_ms, 0.50),
      percentile(p.latency_ms, 0.99),
      p.latency_ms.empty() ? 0.0 : *std::max_element(p.latency_ms.begin(), p.latency_ms.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_retention <cameras> <reports per second>\n");
    return 2;
  }
  const int cameras = std::atoi(argv[1]);
  const int rate = std::atoi(argv[2]);
  testing::TempDir dir;
  auto opened = db::Open(dir.File("bench.db"));
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().text().c_str());
    return 1;
  }
  db::DB& db = **opened;

  // A day of samples per camera, a week old, every 5 s.
  const auto fill_start = Clock::now();
  for (int c = 0; c < cameras; ++c) {
    std::string id = fmt::format("bench-{:02}", c);
    auto r = db.Exec("INSERT INTO cameras (camera_id, friendly_name) VALUES (?, ?)", id, id);
    if (!r) return std::fprintf(stderr, "%s\n", r.error().text().c_str()), 1;
    r = db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 17279) "
        "INSERT INTO status_logs (camera_id, recorded_at, battery_pct, video_remaining_sec, "
        "recording_state, mode, resolution, fps, online) "
        "SELECT ?, strftime('%Y-%m-%d %H:%M:%S', 'now', '-8 days', printf('+%d seconds', 5 * i)) "
        "|| ' +0000 UTC', 80, 3600, 1, 'video', '4K', 30, 1 FROM n",
        id);
    if (!r) return std::fprintf(stderr, "%s\n", r.error().text().c_str()), 1;
  }
  const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();
  fmt::print("filled {} cameras x 17280 samples in {:.1f} s\n", cameras, fill_s);

  int64_t seq = 0;
  // Phase 1: ingestion alone, 10 s.
  std::atomic<bool> stop{false};
  Phase alone;
  {
    std::thread t([&] { alone = ingest(db, cameras, rate, stop, seq); });
    std::this_thread::sleep_for(10s);
    stop = true;
    t.join();
  }

  // Phase 2: ingestion while retention deletes everything older than 7 days.
  stop = false;
  Phase during;
  store::RetentionPass pass;
  double pass_s = 0;
  {
    std::thread t([&] { during = ingest(db, cameras, rate, stop, seq); });
    store::RetentionTask task(db, store::RetentionOptions{.max_age = std::chrono::hours(7 * 24)});
    auto t0 = Clock::now();
    pass = task.RunOnce(timefmt::Time::NowUTC());
    pass_s = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    t.join();
  }

  fmt::print("\nretention pass: removed {} samples, {} recording events in {:.1f} s\n",
             pass.samples, pass.recordings, pass_s);
  fmt::print("\n{:<22} {:>8} {:>6} {:>9} {:>9} {:>9} {:>9}\n", "ingestion", "stored", "lost",
             "per s", "p50 ms", "p99 ms", "max ms");
  print("alone (10 s)", alone, 10.0);
  print(fmt::format("during retention").c_str(), during, pass_s);
  db.Close();
  return 0;
}
