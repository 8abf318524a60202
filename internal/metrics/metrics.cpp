/*
 * Latency histograms with fixed bounds and atomic counters, per-route HTTP counters, and a
 * process-wide route table. The file also holds function-local singletons for the MQTT, event,
 * alert, command and store metrics. Route pointers handed out stay valid for the life of the
 * process.
 */
#include "internal/metrics/metrics.hpp"

#include <algorithm>
#include <deque>

#include "internal/sync/mutex.hpp"

namespace corvane::metrics {

Histogram::Histogram(std::span<const double> upper_bounds_seconds) {
  // At most kMaxBuckets bounds are kept, and later ones are ignored.
  n_ = std::min(upper_bounds_seconds.size(), kMaxBuckets);
  for (size_t i = 0; i < n_; ++i) {
    bounds_[i] = upper_bounds_seconds[i];
    // Bounds are converted to nanoseconds once, with truncation: 0.005 s becomes 5,000,000 ns.
    bounds_ns_[i] = static_cast<int64_t>(upper_bounds_seconds[i] * 1e9);
  }
}

void Histogram::Observe(std::chrono::nanoseconds d) {
  // Negative durations are counted as zero.
  const int64_t ns = std::max<int64_t>(d.count(), 0);
  // A dozen bounds: a linear scan beats anything cleverer.
  size_t i = 0;
  while (i < n_ && ns > bounds_ns_[i]) ++i;
  // Index n_ is the bucket above every bound. With bounds 0.1 s and 0.5 s, 300 ms lands in bucket
  // 1 and 2 s lands in bucket 2.
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  s.bounds.assign(bounds_.begin(), bounds_.begin() + static_cast<std::ptrdiff_t>(n_));
  uint64_t running = 0;
  // Relaxed loads mean the buckets and the sum may come from slightly different moments while
  // Observe runs concurrently.
  for (size_t i = 0; i <= n_; ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    s.cumulative.push_back(running);
  }
  // The last cumulative entry, covering all n_+1 buckets, is the total count.
  s.count = running;
  s.sum_seconds = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
  return s;
}

RouteCounters::RouteCounters(std::string method, std::string route)
    : method_(std::move(method)), route_(std::move(route)) {}

void RouteCounters::Observe(int status, std::chrono::nanoseconds elapsed) {
  // A status of 0 is counted as 200. Statuses out of range are clamped into the first or last
  // slot.
  if (status == 0) status = 200;
  status = std::clamp(status, kFirstStatus, kFirstStatus + kStatuses - 1);
  by_status_[static_cast<size_t>(status - kFirstStatus)].Inc();
  latency_.Observe(elapsed);
}

uint64_t RouteCounters::Count(int status) const {
  if (status < kFirstStatus || status >= kFirstStatus + kStatuses) return 0;
  return by_status_[static_cast<size_t>(status - kFirstStatus)].Value();
}

// Total comes from the histogram, so it includes statuses that were clamped.
uint64_t RouteCounters::Total() const { return latency_.Read().count; }

namespace {

// Routes are registered a few dozen times at start-up; a deque keeps every
// address stable while it grows.
struct RouteTable {
  sync::Mutex mu;
  std::deque<RouteCounters> routes CORVANE_GUARDED_BY(mu);
  // The other counters are kept outside routes, so HttpRoutes never lists them.
  RouteCounters other{"other", "other"};
};

RouteTable& routeTable() {
  static RouteTable table;
  return table;
}

}  // namespace

RouteCounters* HttpRoute(std::string_view method, std::string_view route) {
  RouteTable& t = routeTable();
  sync::Lock lk(t.mu);
  for (RouteCounters& r : t.routes) {
    if (r.method() == method && r.route() == route) return &r;
  }
  // A repeated method and route pair returns the existing counters rather than adding a second
  // entry.
  return &t.routes.emplace_back(std::string(method), std::string(route));
}

RouteCounters* HttpOther() { return &routeTable().other; }

std::vector<const RouteCounters*> HttpRoutes() {
  RouteTable& t = routeTable();
  sync::Lock lk(t.mu);
  std::vector<const RouteCounters*> out;
  for (const RouteCounters& r : t.routes) out.push_back(&r);
  return out;
}

MqttMetrics& Mqtt() {
  static MqttMetrics m;
  return m;
}

EventMetrics& Events() {
  static EventMetrics m;
  return m;
}

AlertMetrics& Alerts() {
  static AlertMetrics m;
  return m;
}

CommandMetrics& Commands() {
  static CommandMetrics m;
  return m;
}

StoreMetrics& Store() {
  static StoreMetrics m;
  return m;
}

}  // namespace corvane::metrics
