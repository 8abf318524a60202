#pragma once
// The hub's own measurements, kept where the work happens and read by the
// /metrics page (text.hpp). Recording is cheap enough for every request and
// message: relaxed atomic adds into storage that exists before the first
// one, never a lock or an allocation.
//
//   metrics::CountMessage(metrics::MessageKind::kStatus, metrics::Outcome::kStored);
//   metrics::Store().write_seconds.Observe(elapsed);
//
// Per-route HTTP counters are made once per (method, pattern) when a route is
// registered; a request then only follows the pointer its endpoint carries.
// Everything here is process-wide and safe from any thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::metrics {

// A count that only grows.
class Counter {
 public:
  void Inc(uint64_t n = 1) { v_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> v_{0};
};

// A value that goes up and down.
class Gauge {
 public:
  void Set(int64_t v) { v_.store(v, std::memory_order_relaxed); }
  void Add(int64_t n) { v_.fetch_add(n, std::memory_order_relaxed); }
  int64_t Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> v_{0};
};

// Durations in buckets fixed at construction (upper bounds in seconds,
// ascending; at most kMaxBuckets). The sum is kept in nanoseconds.
class Histogram {
 public:
  static constexpr size_t kMaxBuckets = 16;
  explicit Histogram(std::span<const double> upper_bounds_seconds);

  void Observe(std::chrono::nanoseconds d);

  // A copy for the exposition: cumulative counts per bound, then +Inf.
  struct Snapshot {
    std::vector<double> bounds;
    std::vector<uint64_t> cumulative;  // one per bound, then one for +Inf
    double sum_seconds = 0;
    uint64_t count = 0;
  };
  Snapshot Read() const;

 private:
  std::array<int64_t, kMaxBuckets> bounds_ns_{};
  std::array<double, kMaxBuckets> bounds_{};
  size_t n_ = 0;
  std::array<std::atomic<uint64_t>, kMaxBuckets + 1> buckets_{};  // not cumulative
  std::atomic<uint64_t> sum_ns_{0};
};

// Upper bounds for request and write latencies: 0.5 ms to 10 s.
inline constexpr std::array<double, 14> kLatencyBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// --- HTTP -----------------------------------------------------------------

// The requests one route answered: by status code, and how long they took.
class RouteCounters {
 public:
  RouteCounters(std::string method, std::string route);

  // Status 0 is the server's default, 200; anything else outside 100..599
  // is clamped into that range (the server sends nothing else).
  void Observe(int status, std::chrono::nanoseconds elapsed);

  const std::string& method() const { return method_; }
  const std::string& route() const { return route_; }
  uint64_t Count(int status) const;
  const Histogram& latency() const { return latency_; }
  // Requests answered in all.
  uint64_t Total() const;

 private:
  static constexpr int kFirstStatus = 100;
  static constexpr int kStatuses = 500;  // 100..599

  const std::string method_;
  const std::string route_;
  std::array<Counter, kStatuses> by_status_;
  Histogram latency_{kLatencyBuckets};
};

// The counters of (method, route pattern), made on first call and kept for
// the life of the process; call when a route is registered, not per request.
RouteCounters* HttpRoute(std::string_view method, std::string_view route);
// Requests no route took (404, 405, a filter's answer): route "other",
// method "other".
RouteCounters* HttpOther();
// Every route's counters, in registration order.
std::vector<const RouteCounters*> HttpRoutes();

// --- MQTT -----------------------------------------------------------------

enum class MessageKind { kStatus, kHeartbeat, kAnnounce, kOther };
// stored: handled as meant (a sample or registration written, a heartbeat
// noted); duplicate: a replayed sample; rejected: the message itself was
// unusable; error: the hub failed to handle a good message.
enum class Outcome { kStored, kDuplicate, kRejected, kError };
inline constexpr std::array<std::string_view, 4> kMessageKindNames = {"status", "heartbeat",
                                                                      "announce", "other"};
inline constexpr std::array<std::string_view, 4> kOutcomeNames = {"stored", "duplicate", "rejected",
                                                                  "error"};

struct MqttMetrics {
  std::array<std::array<Counter, 4>, 4> messages;  // [kind][outcome]
  Gauge connected;                                 // 1 while connected to the broker
  Counter reconnects;                              // connections regained after a loss
};
MqttMetrics& Mqtt();

inline void CountMessage(MessageKind kind, Outcome outcome) {
  Mqtt().messages[static_cast<size_t>(kind)][static_cast<size_t>(outcome)].Inc();
}

// --- event stream, database -------------------------------------------------

struct EventMetrics {
  Counter dropped_frames;  // events a full client queue lost
};
EventMetrics& Events();

struct StoreMetrics {
  Histogram write_seconds{kLatencyBuckets};  // one status sample written
};
StoreMetrics& Store();

// --- recording commands -----------------------------------------------------

// Upper bounds for a command's confirmation: 50 ms to 30 s.
inline constexpr std::array<double, 12> kConfirmationBuckets = {0.05, 0.1, 0.25, 0.5, 1,  2,
                                                                3,    5,   7.5,  10,  15, 30};

struct CommandMetrics {
  // From the broker's confirmation to the status report that confirmed it.
  Histogram confirmation_seconds{kConfirmationBuckets};
  Counter unconfirmed;  // commands no status report confirmed in time
};
CommandMetrics& Commands();

// --- alerts and their notifications ----------------------------------------

// The alerts' kinds and severities, in the order of alerts::Kind and
// alerts::Severity.
inline constexpr std::array<std::string_view, 8> kAlertKindNames = {
    "camera_offline",     "battery_low", "video_low",       "command_unconfirmed",
    "stopped_on_its_own", "broker_down", "storage_failing", "disk_low"};
inline constexpr std::array<std::string_view, 2> kAlertSeverityNames = {"warning", "critical"};
// Notification channels and delivery outcomes.
enum class Channel { kWebhook, kMqtt };
inline constexpr std::array<std::string_view, 2> kChannelNames = {"webhook", "mqtt"};
enum class Delivery { kSent, kFailed };
inline constexpr std::array<std::string_view, 2> kDeliveryNames = {"sent", "failed"};

struct AlertMetrics {
  // Active alerts by kind and severity.
  std::array<std::array<Gauge, kAlertSeverityNames.size()>, kAlertKindNames.size()> active;
  // Notifications delivered or given up, by channel.
  std::array<std::array<Counter, kDeliveryNames.size()>, kChannelNames.size()> notifications;
};
AlertMetrics& Alerts();

inline void CountNotification(Channel channel, Delivery delivery) {
  Alerts().notifications[static_cast<size_t>(channel)][static_cast<size_t>(delivery)].Inc();
}

// Times a scope into a histogram.
class ScopedTimer {
 public:
  explicit ScopedTimer(Histogram& h) : h_(h), start_(std::chrono::steady_clock::now()) {}
  ~ScopedTimer() { h_.Observe(std::chrono::steady_clock::now() - start_); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  Histogram& h_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace corvane::metrics
