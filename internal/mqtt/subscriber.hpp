#pragma once
// The hub's one MQTT client: connects to the broker, subscribes to the
// cameras' topics on every connection, stores and announces what the nodes
// send (status, heartbeat, announce), runs the offline watchdog, and
// publishes recording commands for the REST API. It puts together three
// parts: the BrokerLink (schedule, subscriptions, publishing), a delivery
// queue, and the Ingest that handles each message.
//
//   auto sub = mqtt::NewSubscriber(cfg.mqtt.broker, cfg.mqtt.client_id, db, hub);
//   if (Status s = sub->Start(); !s) { ... warn, keep going ... }
//   ... sub as the API's CommandPublisher ...
//   sub->Close();                      // before the database is closed
//
// Threads: the MQTT client's callbacks only queue work. The delivery thread
// runs the message handlers strictly one message at a time, in arrival order
// (a QoS 1 or 2 message is acknowledged once queued, before it is handled);
// the subscriber's timer loop (one thread) runs the offline watchdog's
// ticks, from Connect until Close whatever the broker does, the
// BrokerLink's connection schedule and the publications' deadlines, and
// writes the counts of the ingestion's throttled log lines; the BrokerLink's
// subscription and publication-completion threads run only while they have
// work.
//
// Events of its own: "mqtt_connected" and "mqtt_disconnected" (payload: the
// LinkState) on each change of the link, in order, from the timer loop.
//
// Lock order: the Ingest's heartbeat lock first, then the database and the
// hub's lock (see ingest.hpp); the BrokerLink's and the queues' locks are
// leaves, taken by the client's callbacks under the client's own lock.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/api/command_publisher.hpp"
#include "internal/api/state_source.hpp"
#include "internal/errors/error.hpp"
#include "internal/mqtt/broker_link.hpp"
#include "internal/mqtt/ingest.hpp"
#include "internal/sync/mutex.hpp"
#include "internal/task/loop_thread.hpp"
#include "internal/task/ticker.hpp"
#include "internal/task/work_queue.hpp"

namespace corvane::mqtt {

// The broker link's state, as the hub-state endpoint reads it.
using api::LinkState;

// The offline watchdog scans this often.
inline constexpr std::chrono::milliseconds kWatchdogPeriod = 10s;
// Received messages waiting for the delivery thread; when this many wait,
// the client's receive thread waits for room (the broker then holds back).
// The client acknowledges a message as it arrives, before the hub sees it,
// so this bounds (with the batch in hand) what a crash can lose.
inline constexpr size_t kDeliveryQueueLimit = 512;
// The delivery thread stores what waits in batches of up to this many, one
// transaction each.
inline constexpr size_t kDeliveryBatch = 256;
// How long Close goes on handling the messages still queued.
inline constexpr std::chrono::milliseconds kDrainBudget = 5s;

class Subscriber final : public api::CommandPublisher, public api::StateSource {
 public:
  // Prefer NewSubscriber. db and hub must outlive the subscriber. `clock`
  // times heartbeats and the watchdog's scans (default steady_clock::now).
  Subscriber(std::string broker, std::string client_id, db::DB& db, events::Hub& hub,
             MonoClock clock = {});
  // The same with credentials and TLS for the broker (see BrokerOptions)
  // and the ingestion's options.
  Subscriber(std::string broker, std::string client_id, BrokerOptions options, db::DB& db,
             events::Hub& hub, MonoClock clock = {}, IngestOptions ingest = {});
  // Closes the subscriber if Close was not called (without the log line).
  ~Subscriber() override;
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Starts the offline watchdog, creates the client and starts connecting in
  // the background (see BrokerLink for the schedule and its log lines);
  // call once, or Connect. Fails only for a broker address that is not a
  // valid URL ("mqtt connect: invalid broker address ..."): nothing is then
  // tried, and commands fail with "not Connected".
  [[nodiscard]] Status Start();

  // As Start, then waits at most 10 s for the first connection; returns OK
  // once connected. Otherwise:
  //   - "mqtt connect timeout": not connected within 10 s; the client goes
  //     on trying every 5 s in the background and, once connected,
  //     subscribes and handles messages (the watchdog runs either way);
  //   - "mqtt connect: <cause>": the client cannot start at all (a broker
  //     address that is not a valid URL, an unusable client id); it does
  //     not try again, and commands fail with "not Connected".
  [[nodiscard]] Status Connect();

  // See CommandPublisher and BrokerLink::PublishAsync: refused at once with
  // "broker not connected" unless the client is connected.
  void PublishCommandAsync(std::string_view camera_id, std::string_view command,
                           std::function<void(Status)> done) override;

  // Publishes one of the hub's own messages (see BrokerLink::PublishAsync
  // with QoS and retain): refused at once unless connected.
  void PublishAsync(std::string topic, std::string body, int qos, bool retain,
                    std::function<void(Status)> done) {
    broker_link_.PublishAsync(std::move(topic), std::move(body), qos, retain, std::move(done));
  }

  // Stops the watchdog; when the client counts as connected (connected,
  // reconnecting, or still trying its first connection) disconnects it with
  // 250 ms for work in progress and logs "MQTT disconnected"; then handles
  // the messages still queued (they were acknowledged to the broker) for at
  // most kDrainBudget, drops what is left and logs "MQTT shutdown: handled
  // <n> queued messages[, <m> could not be stored in time]" when there were
  // any; writes the counts the throttled log lines hold; ends every thread
  // of the subscriber. Commands still waiting are
  // completed (see BrokerLink::Close). Call once; the subscriber is not used
  // again except that commands then fail with "not Connected".
  void Close();

  // StateSource. Before any connection: not connected, since construction.
  LinkState Link() const override;
  std::vector<HeardCamera> Heard() const override { return ingest_.Heard(); }

  // Tells `observer` what ingestion stores and the watchdog decides, after
  // the events (see IngestObserver). Call before Connect; the observer must
  // outlive Close.
  void Observe(IngestObserver& observer) { events_->SetObserver(&observer); }

  // The message handlers: for the watchdog's counts on the metrics page, and
  // for a test that drives them without a broker.
  Ingest& Handlers() { return ingest_; }

 private:
  // The delivery thread and the watchdog.
  void startLocal();
  void shutdown(bool log);
  // The BrokerLink's observer: records and broadcasts the change.
  void onLink(bool connected);

  // Constant after construction.
  const std::string broker_;
  const std::string client_id_;
  events::Hub& hub_;
  const std::unique_ptr<HubSink> events_;

  // A leaf: taken only to copy or set link_.
  mutable sync::Mutex link_mu_;
  LinkState link_ CORVANE_GUARDED_BY(link_mu_);

  Ingest ingest_;
  // (topic, body) pairs for the delivery thread.
  task::WorkQueue<std::pair<std::string, std::string>> delivery_;
  // The watchdog's scans and the publications' deadlines.
  task::LoopThread timers_;
  task::Ticker watchdog_;
  BrokerLink broker_link_;

  bool closed_ = false;  // Close has run (start-up thread only)
};

std::unique_ptr<Subscriber> NewSubscriber(std::string broker, std::string client_id, db::DB& db,
                                          events::Hub& hub, MonoClock clock = {});
std::unique_ptr<Subscriber> NewSubscriber(std::string broker, std::string client_id,
                                          BrokerOptions options, db::DB& db, events::Hub& hub,
                                          MonoClock clock = {}, IngestOptions ingest = {});

}  // namespace corvane::mqtt
