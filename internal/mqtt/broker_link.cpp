#include "internal/mqtt/broker_link.hpp"

#include <mqtt/async_client.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/mqtt/paho_options.hpp"
#include "internal/mqtt/payloads.hpp"
#include "internal/mqtt/publication_tracker.hpp"
#include "internal/mqtt/tls_errors.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::mqtt {

namespace {

using Clock = std::chrono::steady_clock;

// How long Close lets a connection attempt under way finish.
constexpr std::chrono::milliseconds kAttemptSettle = 1s;

// `wait` lengthened by up to a half, at random.
std::chrono::milliseconds jittered(std::chrono::milliseconds wait) {
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_real_distribution<double> factor(1.0, 1.5);
  return std::chrono::milliseconds(
      static_cast<int64_t>(static_cast<double>(wait.count()) * factor(random)));
}

// A publication's id travels through the client as its token's context.
void* contextOf(uint64_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
uint64_t idOf(const ::mqtt::token& tok) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tok.get_user_context()));
}

}  // namespace

// Routes the outcome of each connection attempt to the schedule.
class BrokerLink::AttemptListener : public ::mqtt::iaction_listener {
 public:
  AttemptListener(BrokerLink& link, TlsErrors& tls) : link_(link), tls_(tls) {}
  void on_success(const ::mqtt::token& tok) override {
    link_.postConnEvent({ConnEvent::kAttemptOk, &tok, {}});
  }
  void on_failure(const ::mqtt::token& tok) override {
    ConnEvent ev{ConnEvent::kAttemptFailed, &tok, {}};
    ev.rc = tok.get_return_code();
    // The client's text for the failure reaches us only as the exception
    // a completed token throws when waited on (at once: it is complete).
    try {
      const_cast<::mqtt::token&>(tok).try_wait();
    } catch (const ::mqtt::exception& e) {
      ev.message = e.get_message();
    }
    ev.tls_error = tls_.First();
    link_.postConnEvent(std::move(ev));
  }

 private:
  BrokerLink& link_;
  TlsErrors& tls_;
};

// Routes the outcome of each publication, named by its context, to the
// tracker.
class BrokerLink::PublishListener : public ::mqtt::iaction_listener {
 public:
  explicit PublishListener(PublicationTracker& tracker) : tracker_(tracker) {}
  void on_success(const ::mqtt::token& tok) override { tracker_.Confirmed(idOf(tok)); }
  void on_failure(const ::mqtt::token& tok) override { tracker_.Refused(idOf(tok)); }

 private:
  PublicationTracker& tracker_;
};

struct BrokerLink::PahoClient {
  PahoClient(BrokerLink& link, PublicationTracker& tracker)
      : attempts(link, tls_errors), publications(tracker) {}
  // All three outlive the client, which refers to them.
  TlsErrors tls_errors;
  AttemptListener attempts;
  PublishListener publications;
  std::unique_ptr<::mqtt::async_client> client;
  // The latest connection attempt, guarded by mu_. Kept so that Close can
  // let an attempt that is being answered finish before the client goes:
  // the client does not wait for its own callbacks when destroyed.
  ::mqtt::token_ptr attempt;
};

BrokerLink::BrokerLink(std::string broker, std::string client_id, task::LoopThread& timers,
                       MessageSink sink, LinkObserver observer, BrokerOptions options)
    : broker_(std::move(broker)),
      client_id_(std::move(client_id)),
      sink_(std::move(sink)),
      observer_(std::move(observer)),
      options_(std::move(options)),
      timers_(timers),
      schedule_(timers),
      subscriptions_(std::numeric_limits<size_t>::max(), [this](int&) {
        // Several connections queued while a subscription waited: only the
        // newest one can still be subscribed on.
        if (subscriptions_.Pending() == 0) subscribe();
      }) {
  subscriptions_.EndWhenIdle(kHelperLinger);
}

BrokerLink::~BrokerLink() {
  Close(/*log=*/false);
  ReleaseClient();
}

// --- schedule ---

Status BrokerLink::Start() {
  const std::string uri = (options_.tls.enabled ? "ssl://" : "tcp://") + broker_;
  if (!UsableServerURI(uri)) {
    // The client would have no server to try.
    sync::Lock lk(mu_);
    link_ = Link::kFailed;
    return Fail("mqtt connect: invalid broker address " + logging::Quote(broker_));
  }

  publications_ = std::make_unique<PublicationTracker>(timers_);
  auto paho = std::make_shared<PahoClient>(*this, *publications_);
  try {
    paho->client =
        std::make_unique<::mqtt::async_client>(uri, client_id_, CreateOptions(), nullptr);
  } catch (const ::mqtt::exception& e) {
    sync::Lock lk(mu_);
    link_ = Link::kFailed;
    return Fail("mqtt connect: " + ClientErrorText(e));
  }
  // Callbacks run on the client's threads, with its lock held: they only
  // queue.
  auto& client = paho->client;
  client->set_message_callback(
      [this](::mqtt::const_message_ptr msg) { sink_(msg->get_topic(), msg->get_payload_str()); });
  client->set_connected_handler([this](const std::string&) { subscriptions_.Push(1); });
  client->set_connection_lost_handler([this](const std::string& cause) {
    postConnEvent({ConnEvent::kLost, nullptr, cause});
  });

  {
    sync::Lock lk(mu_);
    client_ = std::move(paho);
    link_ = Link::kConnecting;
    next_attempt_ = Clock::now();
  }
  subscriptions_.Start();
  schedule_.After(Clock::duration::zero(), [this] { runSchedule(); });
  return {};
}

Status BrokerLink::Connect() {
  if (Status s = Start(); !s) return s;
  sync::Lock lk(mu_);
  const auto deadline = Clock::now() + kConnectWait;
  while (link_ == Link::kConnecting && lk.WaitUntil(cv_, deadline)) {
  }
  if (link_ == Link::kFailed) return Fail("mqtt connect: " + start_error_.value_or("failed"));
  if (link_ != Link::kConnected) return Fail("mqtt connect timeout", ErrorKind::kTimeout);
  return {};
}

void BrokerLink::postConnEvent(ConnEvent ev) {
  {
    sync::Lock lk(mu_);
    conn_events_.push_back(std::move(ev));
  }
  schedule_.After(Clock::duration::zero(), [this] { runSchedule(); });
}

void BrokerLink::runSchedule() {
  sync::Lock lk(mu_);
  while (link_ != Link::kClosed) {
    if (!conn_events_.empty()) {
      ConnEvent ev = std::move(conn_events_.front());
      conn_events_.pop_front();
      handleConnEvent(ev);
      continue;
    }
    if (next_attempt_ && Clock::now() >= *next_attempt_) {
      next_attempt_.reset();
      startAttempt();
      continue;
    }
    break;
  }
  // A wake-up that comes early or twice finds nothing due and sets none.
  if (link_ != Link::kClosed && next_attempt_ && wake_at_ != next_attempt_) {
    wake_at_ = next_attempt_;
    schedule_.At(*next_attempt_, [this] { runSchedule(); });
  }
}

void BrokerLink::startAttempt() {
  if (link_ != Link::kConnecting && link_ != Link::kReconnecting) return;
  ++attempts_;
  attempt_started_ = Clock::now();
  auto client = client_;
  mu_.unlock();
  ::mqtt::token_ptr tok;
  std::optional<std::string> error;
  client->tls_errors.Reset();
  try {
    tok = client->client->connect(ConnectOptions(options_, client->tls_errors), nullptr,
                                  client->attempts);
  } catch (const ::mqtt::exception& e) {
    error = ClientErrorText(e);
  }
  mu_.lock();
  if (!error) {
    // The listener may already have answered: its event waits in the queue
    // and is matched against this token when handled.
    attempt_token_ = tok.get();
    client->attempt = std::move(tok);
    return;
  }
  if (link_ == Link::kConnecting && attempts_ == 1) {
    // The client cannot even start: nothing to retry.
    start_error_ = *error;
    link_ = Link::kFailed;
    cv_.notify_all();
    mu_.unlock();
    logging::Log("ERROR: MQTT client cannot connect to {}: {} (not trying again)", broker_, *error);
    mu_.lock();
    return;
  }
  handleConnEvent({ConnEvent::kAttemptFailed, nullptr, *error});
}

void BrokerLink::handleConnEvent(const ConnEvent& ev) {
  switch (ev.kind) {
    case ConnEvent::kAttemptOk:
      if (ev.token != attempt_token_) return;  // a late or repeated answer
      attempt_token_ = nullptr;
      if (link_ == Link::kConnecting || link_ == Link::kReconnecting) {
        if (link_ == Link::kReconnecting) metrics::Mqtt().reconnects.Inc();
        metrics::Mqtt().connected.Set(1);
        link_ = Link::kConnected;
        ever_connected_ = true;
        last_cause_.clear();
        cv_.notify_all();
        mu_.unlock();
        logging::Log("MQTT connected to {} as {}", broker_, client_id_);
        mu_.lock();
        notifyLink(true);
      }
      return;
    case ConnEvent::kAttemptFailed: {
      if (ev.token != nullptr && ev.token != attempt_token_) return;
      attempt_token_ = nullptr;
      if (link_ != Link::kConnecting && link_ != Link::kReconnecting) return;
      const bool first = link_ == Link::kConnecting;
      if (first) {
        next_attempt_ = Clock::now() + kFirstConnectRetry;
      } else {
        next_attempt_ = Clock::now() + jittered(kReconnectWait);
      }
      std::string cause = ev.cause;
      if (cause.empty() && !ev.tls_error.empty()) cause = "TLS: " + ev.tls_error;
      if (cause.empty()) {
        // A refusal comes at once; silence takes the whole connect timeout.
        const bool timed_out = Clock::now() - attempt_started_ >= options_.connect_timeout * 4 / 5;
        cause = AttemptFailureText(ev.rc, options_.tls.enabled, ev.message, timed_out);
      }
      // Once per cause while it repeats: every attempt fails alike while a
      // broker is down.
      if (cause == last_cause_) return;
      last_cause_ = cause;
      mu_.unlock();
      if (first) {
        logging::Log(
            "WARNING: MQTT connect to {} failed: {} (the hub serves meanwhile and tries again "
            "every {}s)",
            broker_, cause,
            std::chrono::duration_cast<std::chrono::seconds>(kFirstConnectRetry).count());
      } else {
        logging::Log("MQTT connect to {} failed: {} (trying again about every second)", broker_,
                     cause);
      }
      mu_.lock();
      return;
    }
    case ConnEvent::kLost: {
      if (link_ != Link::kConnected) return;
      metrics::Mqtt().connected.Set(0);
      link_ = Link::kReconnecting;
      last_cause_.clear();
      // Not at once: the client is still winding the lost connection down,
      // and a connect it ignores leaves it calling back on a freed token.
      next_attempt_ = Clock::now() + jittered(kReconnectWait);
      mu_.unlock();
      logging::Log("MQTT connection lost: {} (will auto-reconnect)",
                   ev.cause.empty() ? "connection closed" : ev.cause);
      mu_.lock();
      notifyLink(false);
      return;
    }
  }
}

void BrokerLink::notifyLink(bool connected) {
  if (!observer_) return;
  mu_.unlock();
  observer_(connected);
  mu_.lock();
}

// --- subscription after each connection ---

void BrokerLink::subscribe() {
  std::shared_ptr<PahoClient> paho;
  {
    sync::Lock lk(mu_);
    paho = client_;
  }
  if (!paho) return;
  std::vector<std::string> filters;
  ::mqtt::iasync_client::qos_collection qos;
  for (const auto& s : kSubscriptions) {
    filters.emplace_back(s.filter);
    qos.push_back(s.qos);
  }
  try {
    // The granted levels are not examined.
    auto tok = paho->client->subscribe(::mqtt::string_collection::create(filters), qos);
    if (!tok->wait_for(kSubscribeWait)) {
      logging::Line("MQTT subscribe timeout");
      return;
    }
  } catch (const ::mqtt::exception& e) {
    logging::Log("MQTT subscribe error: {}", ClientErrorText(e));
    return;
  }
  logging::Log("MQTT subscribed to {} topics", kSubscriptions.size());
}

// --- publishing ---

void BrokerLink::PublishAsync(std::string topic, std::string body,
                              std::function<void(Status)> done) {
  PublishAsync(std::move(topic), std::move(body), 2, false, std::move(done));
}

void BrokerLink::PublishAsync(std::string topic, std::string body, int qos, bool retain,
                              std::function<void(Status)> done) {
  {
    sync::Lock lk(mu_);
    if (link_ != Link::kConnected) {
      // Refused at once: a command held for a later connection would reach
      // the camera at a time nobody asked for.
      Error refused = notConnected();
      lk.Unlock();
      return done(std::unexpected(std::move(refused)));
    }
  }
  auto out = std::make_shared<Outgoing>();
  out->topic = topic;
  out->body = std::move(body);
  out->qos = qos;
  out->retain = retain;
  out->id = publications_->Add(topic, [this, out, done = std::move(done)](Status s) {
    publicationEnded(*out);
    done(std::move(s));
  });
  if (out->id == 0) return;
  {
    sync::Lock lk(publish_mu_);
    waiting_.push_back(std::move(out));
  }
  sendWaiting();
}

void BrokerLink::sendWaiting() {
  sync::Lock lk(publish_mu_);
  while (in_flight_ < kMaxPublicationsInFlight && !waiting_.empty()) {
    std::shared_ptr<Outgoing> out = std::move(waiting_.front());
    waiting_.pop_front();
    if (out->done) continue;  // its time ran out while it waited
    std::shared_ptr<PahoClient> paho;
    std::optional<Error> refused;
    {
      sync::Lock link_lk(mu_);
      if (link_ == Link::kConnected) {
        paho = client_;
      } else {
        refused = notConnected();
      }
    }
    out->handed = true;
    ++in_flight_;
    // Completions run on the tracker's thread, never inside these calls.
    if (refused) {
      publications_->Failed(out->id, *std::move(refused));
      continue;
    }
    try {
      auto tok = paho->client->publish(out->topic, out->body.data(), out->body.size(), out->qos,
                                       out->retain, contextOf(out->id), paho->publications);
      publications_->SetToken(out->id, std::move(tok));
    } catch (const ::mqtt::exception& e) {
      publications_->Failed(out->id, Error(ClientErrorText(e)));
    }
  }
}

Error BrokerLink::notConnected() const {
  return countsAsConnected() ? Error(std::string(kNotConnectedToBroker), ErrorKind::kNotConnected)
                             : Error("not Connected");
}

void BrokerLink::publicationEnded(Outgoing& out) {
  {
    sync::Lock lk(publish_mu_);
    out.done = true;
    if (!out.handed) return;
    --in_flight_;
  }
  sendWaiting();
}

// --- closing ---

void BrokerLink::Close(bool log) {
  if (closed_) return;
  closed_ = true;

  bool counted;
  bool was_connected;
  std::shared_ptr<PahoClient> paho;
  {
    sync::Lock lk(mu_);
    counted = countsAsConnected();
    was_connected = link_ == Link::kConnected;
    link_ = Link::kClosed;
    metrics::Mqtt().connected.Set(0);
    paho = client_;
  }
  cv_.notify_all();
  // A step under way finishes; none starts after it.
  schedule_.Stop();
  if (was_connected && observer_) observer_(false);

  // An attempt already under way is let finish (briefly): if it connects
  // after all, it is disconnected below like any connection.
  ::mqtt::token_ptr attempt;
  {
    sync::Lock lk(mu_);
    if (paho) attempt = paho->attempt;
  }
  if (attempt && !attempt->is_complete()) {
    try {
      attempt->wait_for(kAttemptSettle);
    } catch (const ::mqtt::exception&) {
      // It failed: nothing to undo.
    }
  }

  if (paho && counted) {
    if (paho->client->is_connected()) {
      try {
        paho->client->disconnect(kDisconnectQuiesce)->wait_for(kDisconnectQuiesce + 1s);
      } catch (const ::mqtt::exception&) {
        // Gone already: nothing left to close.
      }
    }
    if (log) logging::Line("MQTT disconnected");
  }

  subscriptions_.Stop();
  if (publications_) publications_->Stop();
}

void BrokerLink::ReleaseClient() {
  // A publication being handed to the client keeps it alive until that
  // returns. Its callbacks, should any still come, find the tracker
  // stopped.
  // Destroyed outside mu_: the client waits for its threads, whose callbacks
  // take mu_.
  std::shared_ptr<PahoClient> paho;
  {
    sync::Lock lk(mu_);
    paho = std::move(client_);
  }
  paho.reset();
}

}  // namespace corvane::mqtt
