#pragma once
// Sends alert notifications to webhook targets: each body a JSON POST,
// signed when the target has a secret, retried with growing pauses while
// the receiver fails, all on one thread of the sender's own, so that the
// caller never waits for a network.
//
//   notify::Webhooks webhooks(cfg.alerts.webhooks, {});
//   webhooks.Enqueue(body, "battery_low", notify::Severity::kWarning);
//
// Each target has its queue and sends one notification at a time, in order.
// An attempt is a new connection: POST with Content-Type application/json,
// X-Corvane-Signature when a secret is set, a time limit per attempt. A 2xx
// answer delivers; no answer, a connection or TLS failure, 408, 429 and 5xx
// are tried again after a pause that doubles (with jitter, up to a
// ceiling) until the notification is older than `give_up_after`; any other
// answer (a redirect, 4xx) gives it up at once, since sending it again
// would be answered the same. https checks the receiver's certificate and
// name against the system's CAs and the target's ca_file.
//
// Log lines (the service log) come once per episode and target: when
// delivery starts failing, and when it works again; a notification given
// up or dropped from a full queue is logged the first time, then counted
// (logging::ThrottledLog). The URL's path is never logged, only its
// scheme, host and port.
//
// Thread safety: Enqueue may be called from any thread, though not once
// the destructor has begun.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/notify/webhook_target.hpp"

namespace corvane::notify {

using namespace std::chrono_literals;

// What became of one notification to one target.
enum class Outcome { kSent, kFailed };

struct WebhookOptions {
  // Notifications waiting per target; when full, the oldest is dropped
  // (a failed notification). Default: 1,000.
  size_t queue_capacity = 1000;
  // One attempt: name lookup, connection, TLS, request and the answer's
  // head. Default: 5 s.
  std::chrono::nanoseconds attempt_timeout = 5s;
  // The pause after the first failed attempt; each further failure
  // doubles it up to max_pause. A pause is drawn between half and all of
  // its value. Default: 2 s, at most 2 min.
  std::chrono::nanoseconds first_pause = 2s;
  std::chrono::nanoseconds max_pause = 2min;
  // A notification this old (since Enqueue) is not tried again. Default:
  // 10 min.
  std::chrono::nanoseconds give_up_after = 10min;
  // Called once per notification and target when it is delivered or given
  // up (not per attempt; not for those left waiting at shutdown), on the
  // sender's thread or, for a drop from a full queue, on Enqueue's. The
  // hub counts corvane_notifications_total{channel="webhook"} here.
  // Default: nothing.
  std::function<void(Outcome)> on_outcome;
};

class Webhooks {
 public:
  // Starts the sender's thread. A target whose ca_file cannot be loaded
  // (CheckWebhooks refuses it beforehand) is logged and fails each attempt.
  Webhooks(std::vector<WebhookTarget> targets, WebhookOptions options);
  // Stops at once: an attempt under way is cut off and whatever waits or
  // waits to be tried again is abandoned, with one log line saying how
  // many notifications were.
  ~Webhooks();
  Webhooks(const Webhooks&) = delete;
  Webhooks& operator=(const Webhooks&) = delete;

  // Queues `body` (a JSON document) for every target that wants an alert
  // of `kind` and `severity`, and returns at once.
  void Enqueue(std::string body, std::string_view kind, Severity severity);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::notify
