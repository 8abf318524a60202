#pragma once
// One simulated camera node: an MQTT client that announces itself, sends
// heartbeats and status reports, and obeys recording commands.
//
// Paho runs its callbacks with its own lock held, so the callbacks here only
// queue and wake the node; the scheduler then steps it on one of its threads
// (never two at once), where it subscribes, publishes and handles commands,
// one thing at a time. A node has no thread of its own.
//
// Thread safety: Start, Stop and WaitConnected are for the owning thread;
// Stop only after the scheduler has stopped. PublishLoadSample may be called
// from one other thread while the node runs. The counters are atomic.

#include <mqtt/async_client.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/camera_story.hpp"
#include "tools/sim/scheduler.hpp"

namespace corvane::sim {

using SteadyClock = std::chrono::steady_clock;

struct NodeConfig {
  std::string camera_id;      // "cam-01"
  std::string mac_address;    // "02:c0:4a:00:00:01"
  std::string friendly_name;  // "Front"
  std::string broker_uri;     // "tcp://127.0.0.1:1883"
  std::string broker_text;    // "127.0.0.1:1883", for the log
  // Credentials and TLS; see Options.
  std::string username;
  std::string password;
  bool tls = false;
  std::string tls_ca;
  std::string tls_cert;
  std::string tls_key;
  bool tls_verify_name = true;
  uint64_t seed = 1;
  std::chrono::nanoseconds heartbeat = std::chrono::seconds(30);
  std::chrono::nanoseconds status = std::chrono::seconds(5);
  // Heartbeats stop this long after Start.
  std::optional<std::chrono::nanoseconds> silent_after;
  // Re-send the first `replay` status reports once they are sent.
  int replay = 0;
  // Start and stop commands change nothing (the node logs them).
  bool ignore_commands = false;
  // Recording stops by itself this long after each start.
  std::optional<std::chrono::nanoseconds> stop_after;
  // False in load mode: no heartbeats or status reports of its own; the
  // load generator calls PublishLoadSample instead.
  bool periodic = true;
};

// Status reports of all nodes: published (accepted by the client library)
// and acknowledged by the broker (PUBACK).
struct Tally {
  std::atomic<uint64_t> statuses_sent{0};
  std::atomic<uint64_t> statuses_acknowledged{0};
};

class Node : private Task, private mqtt::callback, private mqtt::iaction_listener {
 public:
  // `scheduler` and `tally` outlive the node.
  Node(NodeConfig config, Scheduler& scheduler, Tally& tally);
  ~Node() override;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::string& camera_id() const { return config_.camera_id; }

  // Creates the client and begins connecting; the client keeps reconnecting
  // until Stop. The error is the client library's text.
  std::expected<void, std::string> Start();
  // Asks the broker to disconnect without waiting, so that many nodes can
  // go at once. Idempotent.
  void BeginStop();
  // BeginStop, then waits at most about 2 s for the disconnection and drops
  // the client. Idempotent.
  void Stop();
  // True once the node has connected, subscribed and announced (it may have
  // lost the connection again since).
  bool WaitConnected(std::chrono::milliseconds timeout);

  // Load mode: publishes one status report now, with a timestamp in
  // microseconds that no earlier report of this node carried. False when the
  // client refused it (too many in flight, not connected).
  bool PublishLoadSample();
  // Load mode: accepted publications not yet acknowledged by the broker.
  size_t Unacknowledged() const;

 private:
  struct Event {
    enum Kind { kConnected, kConnectFailed, kConnectionLost, kCommand } kind;
    std::string text;  // the command's body, or the cause of a failure
  };

  // mqtt::callback; each only queues an event or counts.
  void connected(const std::string& cause) override;
  void connection_lost(const std::string& cause) override;
  void message_arrived(mqtt::const_message_ptr msg) override;
  void delivery_complete(mqtt::delivery_token_ptr tok) override;
  // mqtt::iaction_listener, for the first connection attempt.
  void on_failure(const mqtt::token& tok) override;
  void on_success(const mqtt::token&) override {}

  void queue(Event e);
  // Task: handles the queued events and whatever is due.
  std::optional<SteadyClock::time_point> Step() override;
  void onConnected();
  void onCommand(const std::string& payload);
  // Stops the recording a start began once --stop-after has passed.
  void stopIfDue(SteadyClock::time_point now);
  void sendHeartbeat();
  void sendStatus();
  // Builds the next status report; `micros` chooses the timestamp's precision.
  std::string nextStatus(bool micros);
  // Publishes and, with `wait`, waits for the broker's acknowledgement.
  // Failures are logged; false when the message did not go out.
  bool publish(const std::string& topic, const std::string& payload, int qos, bool wait = false);
  std::string topic(const char* kind) const;

  // Constant after construction.
  const NodeConfig config_;
  const mqtt::connect_options connect_options_;
  Scheduler& scheduler_;
  Tally& tally_;

  // Set by Start before the node runs; the client is dropped by Stop.
  SteadyClock::time_point started_;
  std::unique_ptr<mqtt::async_client> client_;
  // The disconnection BeginStop asked for, if any.
  mqtt::token_ptr disconnecting_;

  // Protected by mu_: events for the next step, and what others may wait on.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  bool stopping_ = false;
  bool announced_ = false;

  // Protected by story_mu_: the camera's state and the report sequence.
  std::mutex story_mu_;
  CameraStory story_;
  SteadyClock::time_point story_time_;
  int64_t last_timestamp_us_ = 0;

  // Used by steps only.
  bool connected_ = false;
  bool ever_connected_ = false;
  bool heartbeats_silenced_ = false;
  SteadyClock::time_point next_heartbeat_;
  SteadyClock::time_point next_status_;
  // When the recording a start began stops by itself (--stop-after).
  std::optional<SteadyClock::time_point> stop_at_;
  int statuses_sent_ = 0;
  std::vector<std::string> replay_buffer_;
};

}  // namespace corvane::sim
