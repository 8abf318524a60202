#include "internal/mqtt/subscriber.hpp"

#include "internal/api/topic_level.hpp"
#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::mqtt {

Subscriber::Subscriber(std::string broker, std::string client_id, db::DB& db, events::Hub& hub,
                       MonoClock clock)
    : Subscriber(std::move(broker), std::move(client_id), BrokerOptions{}, db, hub,
                 std::move(clock)) {}

Subscriber::Subscriber(std::string broker, std::string client_id, BrokerOptions options, db::DB& db,
                       events::Hub& hub, MonoClock clock, IngestOptions ingest)
    : broker_(std::move(broker)),
      client_id_(std::move(client_id)),
      hub_(hub),
      events_(std::make_unique<HubSink>(hub)),
      link_{false, broker_, timefmt::Time::NowLocal()},
      ingest_(db, *events_, std::move(clock), ingest),
      delivery_(kDeliveryQueueLimit, kDeliveryBatch,
                [this](std::span<Ingest::Message> batch) { ingest_.OnMessages(batch); }),
      watchdog_(timers_, kWatchdogPeriod,
                [this](std::stop_token) {
                  ingest_.ScanOnce();
                  ingest_.FlushLogs();
                }),
      // Back-pressure instead of unbounded memory when handlers fall far
      // behind: the client's receive thread waits for room.
      broker_link_(
          broker_, client_id_, timers_,
          [this](std::string topic, std::string body) {
            delivery_.Push({std::move(topic), std::move(body)});
          },
          [this](bool connected) { onLink(connected); }, std::move(options)) {}

Subscriber::~Subscriber() { shutdown(/*log=*/false); }

std::unique_ptr<Subscriber> NewSubscriber(std::string broker, std::string client_id, db::DB& db,
                                          events::Hub& hub, MonoClock clock) {
  return std::make_unique<Subscriber>(std::move(broker), std::move(client_id), db, hub,
                                      std::move(clock));
}

std::unique_ptr<Subscriber> NewSubscriber(std::string broker, std::string client_id,
                                          BrokerOptions options, db::DB& db, events::Hub& hub,
                                          MonoClock clock, IngestOptions ingest) {
  return std::make_unique<Subscriber>(std::move(broker), std::move(client_id), std::move(options),
                                      db, hub, std::move(clock), ingest);
}

void Subscriber::startLocal() {
  // Before the first message, which is newer.
  ingest_.LoadLatestReports();
  delivery_.Start();
  // Heartbeats may arrive after a late first connection: they are watched
  // like any other.
  watchdog_.Start();
}

Status Subscriber::Start() {
  startLocal();
  return broker_link_.Start();
}

Status Subscriber::Connect() {
  startLocal();
  return broker_link_.Connect();
}

LinkState Subscriber::Link() const {
  sync::Lock lk(link_mu_);
  return link_;
}

void Subscriber::onLink(bool connected) {
  LinkState now;
  {
    sync::Lock lk(link_mu_);
    if (link_.connected == connected) return;
    link_.connected = connected;
    link_.since = timefmt::Time::NowLocal();
    now = link_;
  }
  // Calls come one at a time, in order, so the events keep that order.
  hub_.Broadcast(connected ? events::kEventMqttConnected : events::kEventMqttDisconnected, now);
}

void Subscriber::PublishCommandAsync(std::string_view camera_id, std::string_view command,
                                     std::function<void(Status)> done) {
  // A wildcard in a published topic is a protocol error that costs the
  // whole connection: such a command is never sent.
  if (auto problem = api::TopicLevelProblem(camera_id); !problem.empty()) {
    return done(Fail(std::string(problem)));
  }
  broker_link_.PublishAsync(CommandTopic(camera_id), CommandMessage(command), std::move(done));
}

void Subscriber::Close() { shutdown(/*log=*/true); }

void Subscriber::shutdown(bool log) {
  if (closed_) return;
  closed_ = true;
  watchdog_.Stop();
  broker_link_.Close(log);
  // Queued messages were acknowledged to the broker already, which will not
  // send them again: store them while the budget lasts.
  auto drained = delivery_.StopAfterDraining(std::chrono::steady_clock::now() + kDrainBudget);
  if (log && drained.dropped > 0) {
    logging::Log("MQTT shutdown: handled {} queued messages, {} could not be stored in time",
                 drained.handled, drained.dropped);
  } else if (log && drained.handled > 0) {
    logging::Log("MQTT shutdown: handled {} queued messages", drained.handled);
  }
  ingest_.FlushLogs(/*all=*/true);
  broker_link_.ReleaseClient();
  timers_.Stop();
}

}  // namespace corvane::mqtt
