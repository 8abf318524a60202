#pragma once
// The hub's one MQTT client: connects to the broker, subscribes to the
// cameras' topics on every connection, stores and announces what the nodes
// send (status, heartbeat, announce), runs the offline watchdog, and
// publishes recording commands for the REST API.
//
//   auto sub = mqtt::NewSubscriber(cfg.MQTT.Broker, cfg.MQTT.ClientID, db, hub);
//   if (Status s = sub->Connect(); !s) { ... warn, keep going ... }
//   ... sub as the API's CommandPublisher ...
//   sub->Close();                      // before the database is closed
//
// Connection: plain TCP to "tcp://<broker>", MQTT 3.1.1 (one more try at 3.1
// when the broker refuses that level), clean session, keep-alive 30 s, no
// credentials, no will, messages held in memory only. A failed first
// connection is retried every 5 s until one succeeds or Close; a lost
// connection is retried at once, then after waits of 1 s doubling up to
// 30 s. Every successful connection subscribes anew (the broker kept
// nothing). Loss is noticed through the keep-alive: the client has no
// separate ping-response limit.
//
// Threads: the MQTT client's callbacks only queue work. A delivery thread
// runs the message handlers strictly one message at a time, in arrival
// order (a QoS 1 or 2 message is acknowledged once queued, before it is
// handled); the subscription after each connection runs on a thread of its
// own, the (re)connection schedule on another, and the offline watchdog on a
// fourth, from a successful Connect until Close.
//
// Lock order: mu_ (the heartbeat map) first, then the database and the
// hub's lock. Nothing takes mu_ while holding either.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "internal/errors/error.hpp"
#include "internal/mqtt/publisher.hpp"
#include "internal/timefmt/time.hpp"
#include "pkg/models/camera.hpp"

namespace corvane::db {
class DB;
}
namespace corvane::events {
class Hub;
}

namespace corvane::mqtt {

using namespace std::chrono_literals;

// How long Connect waits for the first connection.
inline constexpr std::chrono::milliseconds kConnectWait = 10s;
// Wait between attempts while the first connection fails.
inline constexpr std::chrono::milliseconds kFirstConnectRetry = 5s;
// Waits between attempts after a lost connection: doubling within these.
inline constexpr std::chrono::milliseconds kReconnectMinWait = 1s;
inline constexpr std::chrono::milliseconds kReconnectMaxWait = 30s;
inline constexpr std::chrono::seconds kKeepAlive = 30s;
// TCP connection and MQTT handshake together.
inline constexpr std::chrono::seconds kConnectTimeout = 30s;
// How long onConnect waits for the broker to confirm the subscription.
inline constexpr std::chrono::milliseconds kSubscribeWait = 5s;
// How long PublishCommand waits for the broker to confirm a command.
inline constexpr std::chrono::milliseconds kPublishWait = 3s;
// Time allowed for work in progress when Close disconnects.
inline constexpr std::chrono::milliseconds kDisconnectQuiesce = 250ms;
// The offline watchdog scans this often...
inline constexpr std::chrono::milliseconds kWatchdogPeriod = 10s;
// ... and reports a camera whose last heartbeat is older than this.
inline constexpr std::chrono::milliseconds kOfflineAfter = 120s;
// Received messages waiting for the delivery thread; when this many wait,
// the client's receive thread waits for room (the broker then holds back).
inline constexpr size_t kDeliveryQueueLimit = 10000;

// Reads one registry row; the MAC address is "" (present) when the column is
// NULL. Fails when there is no such row (kind kNoRows) or it cannot be read.
Result<models::Camera> getCamera(db::DB& db, std::string_view camera_id);

class Subscriber final : public CommandPublisher {
 public:
  // Prefer NewSubscriber. db and hub must outlive the subscriber.
  Subscriber(std::string broker, std::string client_id, db::DB& db, events::Hub& hub);
  // Closes the subscriber if Close was not called (without the log line).
  ~Subscriber() override;
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Creates the client and starts connecting; call once. Waits at most 10 s
  // for the first connection. On success logs "MQTT connected to <broker> as
  // <client id>", starts the offline watchdog and returns OK. Otherwise:
  //   - "mqtt connect timeout": not connected within 10 s; the client goes
  //     on trying every 5 s in the background and, once connected,
  //     subscribes and handles messages, but the watchdog stays off for the
  //     rest of the process;
  //   - "mqtt connect: <cause>": the client cannot start at all (a broker
  //     address that is not a valid URL, an unusable client id); it does
  //     not try again, and PublishCommand fails with "not Connected".
  Status Connect();

  // See CommandPublisher. While the first connection is still being tried,
  // a command could only be discarded when that connection starts its clean
  // session, so this waits the 3 s and reports the time-out.
  Status PublishCommand(std::string_view camera_id, std::string_view command) override;

  // Stops the watchdog; when the client counts as connected (connected,
  // reconnecting, or still trying its first connection) disconnects it with
  // 250 ms for work in progress and logs "MQTT disconnected"; ends every
  // thread of the subscriber. A message being handled is finished, those
  // still queued are dropped. Call once; the subscriber is not used again
  // except that PublishCommand then fails with "not Connected".
  void Close();

  // One scan of the offline watchdog at `now` (the watchdog passes
  // steady_clock::now() every 10 s): every camera whose last heartbeat is
  // more than 120 s before `now` is forgotten and, when it is registered,
  // reported with one "camera_offline" event. Holds mu_ for the whole scan.
  void ScanOnce(std::chrono::steady_clock::time_point now);

 private:
  friend struct SubscriberTestPeer;  // feeds messages without a broker

  enum class Link {
    kIdle,          // Connect not called yet
    kConnecting,    // trying the first connection
    kConnected,
    kReconnecting,  // connection lost, trying again
    kFailed,        // the client could not start; not trying
    kClosed,
  };
  struct ConnEvent {
    enum Kind { kAttemptOk, kAttemptFailed, kLost } kind;
    const void* token = nullptr;  // the attempt it answers
    std::string cause;                     // kLost
  };
  struct Heartbeat {
    timefmt::Time at;                            // hub clock, for last_seen
    std::chrono::steady_clock::time_point mono;  // for the elapsed time
  };
  class AttemptListener;
  struct PahoClient;  // the MQTT client with its listener

  // Connection schedule (connector thread).
  void runConnector();
  void startAttempt(std::unique_lock<std::mutex>& lk);
  void handleConnEvent(const ConnEvent& ev, std::unique_lock<std::mutex>& lk);
  void postConnEvent(ConnEvent ev);
  // Connected, reconnecting, or still trying the first connection.
  bool countsAsConnected() const {
    return link_ == Link::kConnecting || link_ == Link::kConnected || link_ == Link::kReconnecting;
  }

  // Subscriptions after each connection (on-connect thread).
  void runOnConnect();
  void onConnect();

  // Message delivery (delivery thread).
  void enqueueMessage(std::string topic, std::string body);
  void runDelivery();
  void onMessage(std::string_view topic, std::string_view body);
  void handleStatus(const std::string& camera_id, std::string_view body);
  void handleHeartbeat(const std::string& camera_id, std::string_view body);
  void handleAnnounce(const std::string& camera_id, std::string_view body);

  // Offline watchdog (watchdog thread).
  void heartbeatWatchdog();

  void shutdown(bool log);

  // Constant after construction.
  const std::string broker_;
  const std::string client_id_;
  db::DB& db_;
  events::Hub& hub_;

  // Guards heartbeats_ and nothing else; taken before any database or hub
  // lock, never after.
  std::mutex mu_;
  std::unordered_map<std::string, Heartbeat> heartbeats_;  // guarded by mu_

  // Connection state, guarded by conn_mu_. client_ is set by Connect before
  // any thread of ours or of the client starts, and reset by Close after
  // they have ended.
  std::mutex conn_mu_;
  std::condition_variable conn_cv_;
  std::shared_ptr<PahoClient> client_;
  Link link_ = Link::kIdle;
  bool ever_connected_ = false;
  int attempts_ = 0;
  std::optional<std::string> start_error_;          // the first attempt could not start
  const void* attempt_token_ = nullptr;             // the attempt in flight
  std::optional<std::chrono::steady_clock::time_point> next_attempt_;
  std::chrono::milliseconds reconnect_wait_ = kReconnectMinWait;
  std::deque<ConnEvent> conn_events_;
  std::thread connector_;

  // Successful connections not yet subscribed for, guarded by sub_mu_.
  std::mutex sub_mu_;
  std::condition_variable sub_cv_;
  int pending_subscribes_ = 0;
  bool sub_stop_ = false;
  std::thread on_connect_;

  // Received messages, guarded by msg_mu_.
  std::mutex msg_mu_;
  std::condition_variable msg_cv_;       // a message arrived, or stop
  std::condition_variable msg_room_cv_;  // room in the queue, or stop
  std::deque<std::pair<std::string, std::string>> messages_;
  bool msg_stop_ = false;
  std::thread delivery_;

  // The watchdog's stop signal, guarded by done_mu_.
  std::mutex done_mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watchdog_;

  bool closed_ = false;  // Close has run (start-up thread only)
};

std::unique_ptr<Subscriber> NewSubscriber(std::string broker, std::string client_id, db::DB& db,
                                          events::Hub& hub);

}  // namespace corvane::mqtt
