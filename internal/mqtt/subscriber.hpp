#pragma once
// The hub's one MQTT client: connects to the broker, subscribes to the
// cameras' topics on every connection, stores and announces what the nodes
// send (status, heartbeat, announce), runs the offline watchdog, and
// publishes recording commands for the REST API. It puts together three
// parts: the Connection (schedule, subscriptions, publishing), a delivery
// queue, and the Ingest that handles each message.
//
//   auto sub = mqtt::NewSubscriber(cfg.MQTT.Broker, cfg.MQTT.ClientID, db, hub);
//   if (Status s = sub->Connect(); !s) { ... warn, keep going ... }
//   ... sub as the API's CommandPublisher ...
//   sub->Close();                      // before the database is closed
//
// Threads: the MQTT client's callbacks only queue work. The delivery thread
// runs the message handlers strictly one message at a time, in arrival order
// (a QoS 1 or 2 message is acknowledged once queued, before it is handled);
// the Connection runs its connector, subscription and publication-timer
// threads; the offline watchdog ticks on a thread of its own, from a
// successful Connect until Close.
//
// Lock order: the Ingest's heartbeat lock first, then the database and the
// hub's lock (see ingest.hpp); the Connection's and the queues' locks are
// leaves, taken by the client's callbacks under the client's own lock.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "internal/errors/error.hpp"
#include "internal/mqtt/connection.hpp"
#include "internal/mqtt/ingest.hpp"
#include "internal/mqtt/publisher.hpp"
#include "internal/mqtt/work_queue.hpp"

namespace corvane::mqtt {

// The offline watchdog scans this often.
inline constexpr std::chrono::milliseconds kWatchdogPeriod = 10s;
// Received messages waiting for the delivery thread; when this many wait,
// the client's receive thread waits for room (the broker then holds back).
inline constexpr size_t kDeliveryQueueLimit = 10000;

class Subscriber final : public CommandPublisher {
 public:
  // Prefer NewSubscriber. db and hub must outlive the subscriber. `clock`
  // times heartbeats and the watchdog's scans (default steady_clock::now).
  Subscriber(std::string broker, std::string client_id, db::DB& db, events::Hub& hub,
             MonoClock clock = {});
  // The same with credentials and TLS for the broker (see BrokerOptions).
  Subscriber(std::string broker, std::string client_id, BrokerOptions options, db::DB& db,
             events::Hub& hub, MonoClock clock = {});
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
  //     not try again, and commands fail with "not Connected".
  Status Connect();

  // See CommandPublisher and Connection::PublishAsync. While the first
  // connection is still being tried, a command could only be discarded when
  // that connection starts its clean session, so it waits the 3 s and
  // reports the time-out.
  void PublishCommandAsync(std::string_view camera_id, std::string_view command,
                           std::function<void(Status)> done) override;

  // Stops the watchdog; when the client counts as connected (connected,
  // reconnecting, or still trying its first connection) disconnects it with
  // 250 ms for work in progress and logs "MQTT disconnected"; ends every
  // thread of the subscriber. A message being handled is finished, those
  // still queued are dropped; commands still waiting are completed (see
  // Connection::Close). Call once; the subscriber is not used again except
  // that commands then fail with "not Connected".
  void Close();

  // The message handlers, for a test that drives them without a broker.
  Ingest& ingest() { return ingest_; }

 private:
  void shutdown(bool log);

  // Constant after construction.
  const std::string broker_;
  const std::string client_id_;
  const std::unique_ptr<EventSink> events_;

  Ingest ingest_;
  // (topic, body) pairs for the delivery thread.
  WorkQueue<std::pair<std::string, std::string>> delivery_;
  Ticker watchdog_;
  Connection conn_;

  bool closed_ = false;  // Close has run (start-up thread only)
};

std::unique_ptr<Subscriber> NewSubscriber(std::string broker, std::string client_id, db::DB& db,
                                          events::Hub& hub, MonoClock clock = {});
std::unique_ptr<Subscriber> NewSubscriber(std::string broker, std::string client_id,
                                          BrokerOptions options, db::DB& db, events::Hub& hub,
                                          MonoClock clock = {});

}  // namespace corvane::mqtt
