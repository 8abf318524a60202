#pragma once
// The hub's link to the MQTT broker: owns the Paho client, keeps the
// connection schedule, subscribes anew after every connection, and publishes
// with a time limit. What arrives is handed to a message sink.
//
// Schedule: plain TCP to "tcp://<broker>" (TLS to "ssl://<broker>" when
// BrokerOptions::tls is on), MQTT 3.1.1 (one more try at 3.1 when the broker
// refuses that level), clean session, keep-alive 30 s, the user name and
// password of BrokerOptions when set, no will, messages held in memory
// only (paho_options.hpp). A failed first connection is retried every 5 s
// until one succeeds or Close; a lost connection is retried after about a
// second, and then about every second (each wait lengthened by up to a
// half at random). Every successful connection subscribes anew (the broker
// kept nothing). Loss is noticed through the keep-alive: the client has no
// separate ping-response limit.
//
// Log: "MQTT connected to <broker> as <client id>" for each connection; a
// failed attempt "MQTT connect to <broker> failed: <cause> (...)" (with
// "WARNING: " before the first connection), once per cause while the same
// cause repeats: "connection refused", "no answer from the broker in time
// (timeout)", the broker's refusal ("broker refused: not authorized") or
// the TLS error ("TLS: ... certificate verify failed").
//
// Threads: the client's callbacks only queue work (they run with the
// client's lock held). Of ours: the schedule runs on the loop thread the
// link is given (its steps are short: the client's connect only queues the
// attempt), a subscription worker (a task::WorkQueue) subscribes after each
// connection, and a PublicationTracker completes publications (deadlines on
// the same loop, completions on a thread of its own). The subscription and
// completion threads run only while they have work.
// Lock order: publish_mu_, then the client's lock, then mu_ or the
// tracker's lock (callbacks post to both); neither of these two is held
// while the client is called, and neither is taken while holding the other.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "internal/errors/error.hpp"
#include "internal/mqtt/broker_options.hpp"
#include "internal/sync/mutex.hpp"
#include "internal/task/deadline_timer.hpp"
#include "internal/task/loop_thread.hpp"
#include "internal/task/work_queue.hpp"

namespace corvane::mqtt {

using namespace std::chrono_literals;

// How long Connect waits for the first connection.
inline constexpr std::chrono::milliseconds kConnectWait = 10s;
// Wait between attempts while the first connection fails.
inline constexpr std::chrono::milliseconds kFirstConnectRetry = 5s;
// Wait before each attempt after a lost connection, lengthened by up to a
// half at random so that hubs do not probe in step. A second: a returning
// broker is found within about that, and probing an absent one costs a
// refused TCP connection. Not shorter: the client ignores a connect issued
// while it is still winding down the last connection or attempt, and then
// calls back on a token it has already freed.
inline constexpr std::chrono::milliseconds kReconnectWait = 1s;
// How long the subscription after a connection waits for the broker.
inline constexpr std::chrono::milliseconds kSubscribeWait = 5s;
// Time allowed for work in progress when Close disconnects.
inline constexpr std::chrono::milliseconds kDisconnectQuiesce = 250ms;

// Receives every message, on the client's thread with its lock held: it
// must only queue (it may wait for room).
using MessageSink = std::function<void(std::string topic, std::string body)>;

// Told of each change of "connected": true when a connection succeeds, false
// when it is lost or Close ends it. Called in order, from the link's loop
// thread (Close: the caller's), without any lock of the BrokerLink held.
using LinkObserver = std::function<void(bool connected)>;

// The error of a command refused while the client is trying to (re)connect.
inline constexpr std::string_view kNotConnectedToBroker = "broker not connected";

// Publications handed to the client at once; more wait for one of them to
// complete. A broker takes only so many unconfirmed QoS 2 messages from one
// client (mosquitto: 20 by default) and drops the rest while still
// completing their exchange, which an MQTT 3.1.1 client cannot tell from
// delivery: a take's 40 start commands at once lost the last few.
inline constexpr size_t kMaxPublicationsInFlight = 10;

class PublicationTracker;

class BrokerLink {
 public:
  // The connection schedule and the publication deadlines run on `timers`,
  // which must outlive the link.
  BrokerLink(std::string broker, std::string client_id, task::LoopThread& timers, MessageSink sink,
             LinkObserver observer = {}, BrokerOptions options = {});
  // Closes the link if Close was not called (without the log line).
  ~BrokerLink();
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  // Creates the client and starts the schedule in the background, without
  // waiting for it; call once (or Connect). Fails only when the client
  // cannot start at all ("mqtt connect: invalid broker address ..."); an
  // unusable client id is found by the first attempt, which logs it and
  // tries no more.
  [[nodiscard]] Status Start();

  // Start, then waits at most 10 s for the first connection. Returns OK
  // once connected, otherwise:
  //   - "mqtt connect timeout" (kind kTimeout): not connected within 10 s;
  //     the schedule goes on trying every 5 s in the background;
  //   - "mqtt connect: <cause>": the client cannot start at all (a broker
  //     address that is not a valid URL, an unusable client id); nothing
  //     is tried again.
  [[nodiscard]] Status Connect();

  // Publishes `body` on `topic` at QoS 2 without retain and calls `done`
  // exactly once, from any thread (the caller's own when the answer is known
  // at once), with:
  //   - OK once the broker confirmed the whole exchange;
  //   - "broker not connected", at once, while the client is trying to
  //     connect (first connection or reconnection): nothing is held to be
  //     sent later;
  //   - "not Connected", at once, when the client is neither connected nor
  //     trying to connect, also after Close;
  //   - "publish to <topic> timed out" (kind kTimeout) when 3 s pass first
  //     (what was already written to the broker may still arrive there; a
  //     clean session keeps nothing to resend after a reconnection), and for
  //     a publication still unconfirmed when Close runs;
  //   - the client's own error text otherwise (a connection lost with the
  //     publication in flight).
  // `done` may do short blocking work (a database statement): handed-over
  // publications complete one at a time on a completion thread of their
  // own, which holds up no deadline. At most kMaxPublicationsInFlight are
  // with the client at once; the others wait their turn in order, their
  // 3 s running from this call.
  void PublishAsync(std::string topic, std::string body, std::function<void(Status)> done);
  // The same at `qos` (0, 1 or 2), retained when `retain`: for the hub's own
  // messages (the alerts). With QoS 0, OK once handed to the client.
  void PublishAsync(std::string topic, std::string body, int qos, bool retain,
                    std::function<void(Status)> done);

  // Stops the schedule; when the client counts as connected (connected,
  // reconnecting, or still trying its first connection) disconnects it with
  // 250 ms for work in progress and, when `log`, logs "MQTT disconnected";
  // ends the subscription worker; completes every publication still
  // waiting. The client itself lives on (its callbacks find the sink's queue
  // however the caller left it) until ReleaseClient. Call once.
  void Close(bool log);

  // Destroys the client, which stops an attempt still under way inside it.
  // Call after Close.
  void ReleaseClient();

 private:
  enum class Link {
    kIdle,        // Connect not called yet
    kConnecting,  // trying the first connection
    kConnected,
    kReconnecting,  // connection lost, trying again
    kFailed,        // the client could not start; not trying
    kClosed,
  };
  struct ConnEvent {
    enum Kind { kAttemptOk, kAttemptFailed, kLost } kind;
    const void* token = nullptr;  // the attempt it answers
    std::string cause;            // kLost; kAttemptFailed when the client refused to try
    int rc = 0;                   // kAttemptFailed: the client's code,
    std::string message = {};     // its text,
    std::string tls_error = {};   // and the TLS layer's first error line
  };
  class AttemptListener;
  class PublishListener;
  struct PahoClient;  // the MQTT client with its listeners

  // Connection schedule (on the loop): handles the events queued and an
  // attempt that is due, then sets the timer for the next attempt.
  void runSchedule();
  // These two and notifyLink release mu_ while they call out (the client,
  // the log, the observer) and hold it again when they return.
  void startAttempt() CORVANE_REQUIRES(mu_);
  void handleConnEvent(const ConnEvent& ev) CORVANE_REQUIRES(mu_);
  void postConnEvent(ConnEvent ev);
  // Connected, reconnecting, or still trying the first connection.
  bool countsAsConnected() const CORVANE_REQUIRES(mu_) {
    return link_ == Link::kConnecting || link_ == Link::kConnected || link_ == Link::kReconnecting;
  }

  // Why a publication is refused while the link is not connected: "broker
  // not connected" while trying to (re)connect, "not Connected" otherwise.
  Error notConnected() const CORVANE_REQUIRES(mu_);
  // Tells the observer, with mu_ released for the call.
  void notifyLink(bool connected) CORVANE_REQUIRES(mu_);

  // Subscription after each connection (subscription worker).
  void subscribe();

  // A publication from PublishAsync until it completes.
  struct Outgoing {
    std::string topic;
    std::string body;
    int qos = 2;
    bool retain = false;
    uint64_t id = 0;
    // Both guarded by publish_mu_.
    bool handed = false;  // to the client, taking a place in the window
    bool done = false;    // completed, handed or not
  };
  // Hands waiting publications to the client while the window has room.
  void sendWaiting();
  // `out` completed: frees its place and sends the next.
  void publicationEnded(Outgoing& out);

  // Constant after construction.
  const std::string broker_;
  const std::string client_id_;
  const MessageSink sink_;
  const LinkObserver observer_;
  const BrokerOptions options_;
  task::LoopThread& timers_;

  // Connection state. client_ is set by Connect before any thread of ours or
  // of the client starts, and reset by ReleaseClient after they have ended.
  mutable sync::Mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<PahoClient> client_ CORVANE_GUARDED_BY(mu_);
  Link link_ CORVANE_GUARDED_BY(mu_) = Link::kIdle;
  bool ever_connected_ CORVANE_GUARDED_BY(mu_) = false;
  int attempts_ CORVANE_GUARDED_BY(mu_) = 0;
  std::chrono::steady_clock::time_point attempt_started_ CORVANE_GUARDED_BY(mu_);
  std::string last_cause_ CORVANE_GUARDED_BY(mu_);  // of the last failure logged
  std::optional<std::string> start_error_ CORVANE_GUARDED_BY(mu_);
  const void* attempt_token_ CORVANE_GUARDED_BY(mu_) = nullptr;
  std::optional<std::chrono::steady_clock::time_point> next_attempt_ CORVANE_GUARDED_BY(mu_);
  std::deque<ConnEvent> conn_events_ CORVANE_GUARDED_BY(mu_);
  // The schedule's steps; stopped by Close.
  task::DeadlineTimer schedule_;
  // The latest time schedule_ is set to wake for an attempt.
  std::optional<std::chrono::steady_clock::time_point> wake_at_ CORVANE_GUARDED_BY(mu_);

  // One item per successful connection; only the newest of those queued
  // while a subscription waits is subscribed on.
  task::WorkQueue<int> subscriptions_;

  // The publication window. Held while the client is called (so that
  // publications leave in order); mu_ and the tracker's lock may be taken
  // inside it, never the other way round. Declared before the tracker,
  // whose last completions still use it.
  sync::Mutex publish_mu_;
  size_t in_flight_ CORVANE_GUARDED_BY(publish_mu_) = 0;
  std::deque<std::shared_ptr<Outgoing>> waiting_ CORVANE_GUARDED_BY(publish_mu_);
  // Made by Connect.
  std::unique_ptr<PublicationTracker> publications_;

  bool closed_ = false;  // Close has run (start-up thread only)
};

}  // namespace corvane::mqtt
