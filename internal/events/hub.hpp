#pragma once
// The event hub: fans live changes out to every open event stream as
// server-sent events (text/event-stream).
//
// Producers (the MQTT handlers, the offline watchdog) call Broadcast with an
// event name and a record. Each client holding GET /api/v1/events/stream open
// receives, in this order: a "reconnected" frame when its request carried a
// non-empty Last-Event-ID, a "connected" frame with an id of its own, then
// every event broadcast while it stays connected, and a heartbeat comment
// every 30 seconds. The hub keeps no history: what a client missed while
// away is not replayed.
//
// Frames on the wire:
//   id: <n>\nevent: <name>\ndata: <envelope>\n\n
//   id: <v>\nevent: reconnected\ndata: {"type":"reconnected","last_event_id":<v as JSON>}\n\n
//   : heartbeat\n\n
// The envelope is one compact JSON object, {"id":n,"payload":...,"ts":"...",
// "type":"name"}, without "payload" in the connected frame; "ts" is the local
// time to the whole second.
//
// Thread safety: Hub and Client are safe for use from any thread. Broadcast
// never waits for a client; a client whose queue is full loses the event.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "internal/httpd/http.hpp"
#include "internal/json/writer.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::events {

// Event names.
inline constexpr std::string_view kEventConnected = "connected";
inline constexpr std::string_view kEventReconnected = "reconnected";
inline constexpr std::string_view kEventCameraStatus = "camera_status";          // CameraStatus
inline constexpr std::string_view kEventCameraOffline = "camera_offline";        // CameraStatus
inline constexpr std::string_view kEventCameraRegistered = "camera_registered";  // Camera
inline constexpr std::string_view kEventCameraOnline = "camera_online";          // CameraStatus
inline constexpr std::string_view kEventCameraUpdated = "camera_updated";        // Camera
inline constexpr std::string_view kEventCameraRemoved = "camera_removed";        // RemovedCamera
// The hub's link to its broker changed; payload {"connected","broker","since"}.
inline constexpr std::string_view kEventMqttConnected = "mqtt_connected";
inline constexpr std::string_view kEventMqttDisconnected = "mqtt_disconnected";

// How often an open stream carries a heartbeat comment.
inline constexpr std::chrono::milliseconds kHeartbeatPeriod = std::chrono::seconds(30);
// Frames a client may have waiting before further events are dropped for it.
inline constexpr size_t kClientQueueFrames = 256;
// A client that takes nothing for this long is disconnected.
inline constexpr std::chrono::milliseconds kClientStallLimit = std::chrono::seconds(30);
// While a client keeps dropping events, how often the count is logged.
inline constexpr std::chrono::milliseconds kDropLogInterval = std::chrono::seconds(10);

// A payload is any value with a WriteJSON(json::Writer&, const T&) overload
// found by argument-dependent lookup (the records of pkg/models).
template <typename T>
concept Payload = requires(json::Writer& w, const T& value) {
  WriteJSON(w, value);
};

// One open stream. Made and owned by the stream that serves the connection;
// the hub refers to it only while the stream is registered.
class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Offers one complete frame to the client's queue without waiting. False
  // when the queue already holds kClientQueueFrames frames, or the stream
  // has ended.
  bool Write(httpd::Frame frame);
  // Ends the client's stream; frames still queued are discarded. Idempotent.
  void Close();

 private:
  friend class Hub;

  // Counts a refused frame and logs it: the first of an episode as "SSE
  // client buffer full, dropping event", the rest as counts at most every
  // kDropLogInterval (and when the episode ends), never one line per frame.
  void noteDropped();
  // Ends a dropping episode: logs the drops not yet counted.
  void noteDelivered();

  // Set once, before the client is registered; the stream itself belongs to
  // the HTTP server, which may end it at any time.
  std::weak_ptr<httpd::Stream> stream_;
  std::atomic<bool> done_{false};

  std::atomic<bool> dropping_{false};  // read without drops_mu_ on the fast path
  sync::Mutex drops_mu_;
  int64_t unlogged_drops_ CORVANE_GUARDED_BY(drops_mu_) = 0;
  std::chrono::steady_clock::time_point drops_logged_at_ CORVANE_GUARDED_BY(drops_mu_);
};

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  // Prefer NewHub. A hub must be owned by a shared_ptr before Handler is
  // called: open streams keep it alive.
  explicit Hub(std::chrono::milliseconds heartbeat_period = kHeartbeatPeriod,
               std::chrono::milliseconds stall_limit = kClientStallLimit);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Numbers one event, builds its frame once and offers it to every
  // registered client. Never waits for a client and may be called from any
  // thread, also while the caller holds a lock of its own (the hub's lock is
  // always taken after the caller's, and the hub calls nothing back). A
  // client whose queue is full loses the event, with the log line "SSE
  // client buffer full, dropping event" when it starts losing and then
  // counts ("... dropped N more events"); one whose queue stays full for the
  // stall limit is disconnected. A payload that cannot be serialised
  // (a NaN) is logged as "SSE marshal error: ..." and sent to nobody; its id
  // is used up either way.
  template <Payload T>
  void Broadcast(std::string_view name, const T& payload) {
    broadcast(name, [&payload](json::Writer& w) { WriteJSON(w, payload); });
  }

  // The handler of the event stream, for every method: OPTIONS is answered
  // 200 with the stream's headers and no body; HEAD gets the stream's head
  // alone and registers nothing; any other method opens a stream that lasts
  // until the client goes away or its Client is closed. Runs inline on the
  // I/O thread (it never blocks).
  //
  // With `any_origin`, the answers carry "Access-Control-Allow-Origin: *", so
  // that pages of any site may read the stream: only for a hub whose API
  // key guards it. Without, a browser lets only the hub's own pages read it.
  httpd::Handler Handler(bool any_origin = false);

  // Streams registered right now.
  size_t ClientCount() const;

 private:
  using PayloadWriter = std::function<void(json::Writer&)>;

  void broadcast(std::string_view name, const PayloadWriter& write_payload);
  void serveSSE(httpd::Request& req, httpd::Response& res, bool any_origin);
  // Runs on the stream's executor once the response headers are out.
  void startStream(const std::shared_ptr<Client>& client,
                   const std::shared_ptr<httpd::Stream>& stream, const std::string& last_event_id);
  void endStream(const std::shared_ptr<Client>& client, bool client_gone);
  void registerClient(const std::shared_ptr<Client>& client);
  void unregisterClient(const std::shared_ptr<Client>& client);

  // Constant after construction.
  const std::chrono::milliseconds heartbeat_period_;
  const std::chrono::milliseconds stall_limit_;

  // Ids of every numbered event; the first is 1.
  std::atomic<int64_t> event_seq_{0};

  // Taken shared by Broadcast, exclusively by (un)registration. Callers of
  // Broadcast may hold their own locks: this one always comes last.
  mutable sync::SharedMutex mu_;
  std::unordered_set<std::shared_ptr<Client>> clients_ CORVANE_GUARDED_BY(mu_);
};

// A hub with no clients and the event counter at 0. The periods are for
// tests; the service uses the defaults.
std::shared_ptr<Hub> NewHub(std::chrono::milliseconds heartbeat_period = kHeartbeatPeriod,
                            std::chrono::milliseconds stall_limit = kClientStallLimit);

}  // namespace corvane::events
