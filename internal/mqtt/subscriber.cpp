#include "internal/mqtt/subscriber.hpp"

#include <mqtt/async_client.h>

#include <boost/url/parse.hpp>

#include "internal/logging/log.hpp"
#include "internal/mqtt/payloads.hpp"

namespace corvane::mqtt {

namespace {

using Clock = std::chrono::steady_clock;

// The client's error text: Paho's own message, or its code's description
// when it gives none ("MQTT error [-3]: Disconnected").
std::string clientErrorText(const ::mqtt::exception& e) {
  std::string text = e.what();
  if (text.find("]:") == std::string::npos) {
    std::string desc = e.get_error_str();
    if (!desc.empty()) text += ": " + desc;
  }
  return text;
}

// Whether the server URI is a URL with an authority: "a b:1883",
// "[::1:1883" and "host:port" are not. A doubled scheme ("tcp://tcp://...")
// is, and simply never connects.
bool usableServerURI(const std::string& uri) {
  auto parsed = boost::urls::parse_uri(uri);
  if (!parsed || !parsed->has_authority()) return false;
  // Boost reads "tcp://host:port" as an empty port followed by the path
  // "port"; a path must begin with a slash.
  return parsed->path().empty() || parsed->path().starts_with('/');
}

// How long Close lets a connection attempt under way finish.
constexpr std::chrono::milliseconds kAttemptSettle = 1s;

::mqtt::create_options createOptions() {
  ::mqtt::create_options opts;
  // Commands published while the connection is down are held and sent once
  // it is back (only after a first connection; see PublishCommand).
  opts.set_send_while_disconnected(true);
  return opts;
}

::mqtt::connect_options connectOptions() {
  ::mqtt::connect_options opts;
  // 3.1.1 first; Paho repeats a refused attempt once at 3.1.
  opts.set_mqtt_version(MQTTVERSION_DEFAULT);
  opts.set_clean_session(true);
  opts.set_keep_alive_interval(kKeepAlive);
  opts.set_connect_timeout(kConnectTimeout);
  // Paho would retry a failed first connection on its reconnect back-off;
  // the connector thread keeps both schedules instead.
  opts.set_automatic_reconnect(false);
  return opts;
}

}  // namespace

// Routes the outcome of each connection attempt to the connector thread.
class Subscriber::AttemptListener : public ::mqtt::iaction_listener {
 public:
  explicit AttemptListener(Subscriber& sub) : sub_(sub) {}
  void on_success(const ::mqtt::token& tok) override {
    sub_.postConnEvent({ConnEvent::kAttemptOk, &tok, {}});
  }
  void on_failure(const ::mqtt::token& tok) override {
    sub_.postConnEvent({ConnEvent::kAttemptFailed, &tok, {}});
  }

 private:
  Subscriber& sub_;
};

struct Subscriber::PahoClient {
  explicit PahoClient(Subscriber& sub) : listener(sub) {}
  AttemptListener listener;  // outlives the client, which refers to it
  std::unique_ptr<::mqtt::async_client> client;
  // The latest connection attempt, guarded by conn_mu_. Kept so that Close
  // can let an attempt that is being answered finish before the client
  // goes: the client does not wait for its own callbacks when destroyed.
  ::mqtt::token_ptr attempt;
};

Subscriber::Subscriber(std::string broker, std::string client_id, db::DB& db, events::Hub& hub)
    : broker_(std::move(broker)), client_id_(std::move(client_id)), db_(db), hub_(hub) {}

Subscriber::~Subscriber() { shutdown(/*log=*/false); }

std::unique_ptr<Subscriber> NewSubscriber(std::string broker, std::string client_id, db::DB& db,
                                          events::Hub& hub) {
  return std::make_unique<Subscriber>(std::move(broker), std::move(client_id), db, hub);
}

// --- connection ---

Status Subscriber::Connect() {
  const std::string uri = "tcp://" + broker_;
  if (!usableServerURI(uri)) {
    // The client would have no server to try.
    std::lock_guard lk(conn_mu_);
    link_ = Link::kFailed;
    return Fail("mqtt connect: invalid broker address " + logging::Quote(broker_));
  }

  auto paho = std::make_shared<PahoClient>(*this);
  try {
    paho->client = std::make_unique<::mqtt::async_client>(uri, client_id_, createOptions(), nullptr);
  } catch (const ::mqtt::exception& e) {
    std::lock_guard lk(conn_mu_);
    link_ = Link::kFailed;
    return Fail("mqtt connect: " + clientErrorText(e));
  }
  // Callbacks run on the client's threads, with its lock held: they only
  // queue.
  auto& client = paho->client;
  client->set_message_callback([this](::mqtt::const_message_ptr msg) {
    enqueueMessage(msg->get_topic(), msg->get_payload_str());
  });
  client->set_connected_handler([this](const std::string&) {
    {
      std::lock_guard lk(sub_mu_);
      ++pending_subscribes_;
    }
    sub_cv_.notify_one();
  });
  client->set_connection_lost_handler(
      [this](const std::string& cause) { postConnEvent({ConnEvent::kLost, nullptr, cause}); });

  {
    std::lock_guard lk(conn_mu_);
    client_ = std::move(paho);
    link_ = Link::kConnecting;
    next_attempt_ = Clock::now();
  }
  delivery_ = std::thread([this] { runDelivery(); });
  on_connect_ = std::thread([this] { runOnConnect(); });
  connector_ = std::thread([this] { runConnector(); });

  std::unique_lock lk(conn_mu_);
  conn_cv_.wait_for(lk, kConnectWait, [this] { return link_ != Link::kConnecting; });
  if (link_ == Link::kFailed) return Fail("mqtt connect: " + start_error_.value_or("failed"));
  if (link_ != Link::kConnected) return Fail("mqtt connect timeout", ErrorKind::kTimeout);
  lk.unlock();

  logging::Printf("MQTT connected to {} as {}", broker_, client_id_);
  watchdog_ = std::thread([this] { heartbeatWatchdog(); });
  return {};
}

void Subscriber::postConnEvent(ConnEvent ev) {
  {
    std::lock_guard lk(conn_mu_);
    conn_events_.push_back(std::move(ev));
  }
  conn_cv_.notify_all();
}

void Subscriber::runConnector() {
  std::unique_lock lk(conn_mu_);
  while (link_ != Link::kClosed) {
    if (!conn_events_.empty()) {
      ConnEvent ev = std::move(conn_events_.front());
      conn_events_.pop_front();
      handleConnEvent(ev, lk);
      continue;
    }
    if (next_attempt_ && Clock::now() >= *next_attempt_) {
      next_attempt_.reset();
      startAttempt(lk);
      continue;
    }
    if (next_attempt_) {
      conn_cv_.wait_until(lk, *next_attempt_);
    } else {
      conn_cv_.wait(lk);
    }
  }
}

// Called with conn_mu_ held; releases it while the client is called.
void Subscriber::startAttempt(std::unique_lock<std::mutex>& lk) {
  if (link_ != Link::kConnecting && link_ != Link::kReconnecting) return;
  ++attempts_;
  auto client = client_;
  lk.unlock();
  ::mqtt::token_ptr tok;
  std::optional<std::string> error;
  try {
    tok = client->client->connect(connectOptions(), nullptr, client->listener);
  } catch (const ::mqtt::exception& e) {
    error = clientErrorText(e);
  }
  lk.lock();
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
    conn_cv_.notify_all();
    return;
  }
  handleConnEvent({ConnEvent::kAttemptFailed, nullptr, {}}, lk);
}

// Called with conn_mu_ held.
void Subscriber::handleConnEvent(const ConnEvent& ev, std::unique_lock<std::mutex>& lk) {
  switch (ev.kind) {
    case ConnEvent::kAttemptOk:
      if (ev.token != attempt_token_) return;  // a late or repeated answer
      attempt_token_ = nullptr;
      if (link_ == Link::kConnecting || link_ == Link::kReconnecting) {
        link_ = Link::kConnected;
        ever_connected_ = true;
        reconnect_wait_ = kReconnectMinWait;
        conn_cv_.notify_all();
      }
      return;
    case ConnEvent::kAttemptFailed:
      if (ev.token != nullptr && ev.token != attempt_token_) return;
      attempt_token_ = nullptr;
      if (link_ == Link::kConnecting) {
        next_attempt_ = Clock::now() + kFirstConnectRetry;
      } else if (link_ == Link::kReconnecting) {
        next_attempt_ = Clock::now() + reconnect_wait_;
        reconnect_wait_ = std::min(reconnect_wait_ * 2, kReconnectMaxWait);
      }
      return;
    case ConnEvent::kLost: {
      if (link_ != Link::kConnected) return;
      link_ = Link::kReconnecting;
      reconnect_wait_ = kReconnectMinWait;
      next_attempt_ = Clock::now();  // the first try at once, then the waits
      lk.unlock();
      logging::Printf("MQTT connection lost: {} (will auto-reconnect)",
                      ev.cause.empty() ? "connection closed" : ev.cause);
      lk.lock();
      return;
    }
  }
}

// --- subscription after each connection ---

void Subscriber::runOnConnect() {
  std::unique_lock lk(sub_mu_);
  while (true) {
    sub_cv_.wait(lk, [this] { return sub_stop_ || pending_subscribes_ > 0; });
    if (sub_stop_) return;
    // Several connections queued while a subscribe waited: only the newest
    // one can still be subscribed on.
    pending_subscribes_ = 0;
    lk.unlock();
    onConnect();
    lk.lock();
  }
}

void Subscriber::onConnect() {
  std::shared_ptr<PahoClient> paho;
  {
    std::lock_guard lk(conn_mu_);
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
    logging::Printf("MQTT subscribe error: {}", clientErrorText(e));
    return;
  }
  logging::Printf("MQTT subscribed to {} topics", kSubscriptions.size());
}

// --- delivery ---

void Subscriber::enqueueMessage(std::string topic, std::string body) {
  std::unique_lock lk(msg_mu_);
  // Back-pressure instead of unbounded memory when handlers fall far behind.
  msg_room_cv_.wait(lk, [this] { return msg_stop_ || messages_.size() < kDeliveryQueueLimit; });
  if (msg_stop_) return;
  messages_.emplace_back(std::move(topic), std::move(body));
  lk.unlock();
  msg_cv_.notify_one();
}

void Subscriber::runDelivery() {
  std::unique_lock lk(msg_mu_);
  while (true) {
    msg_cv_.wait(lk, [this] { return msg_stop_ || !messages_.empty(); });
    if (msg_stop_) return;
    auto [topic, body] = std::move(messages_.front());
    messages_.pop_front();
    lk.unlock();
    msg_room_cv_.notify_one();
    onMessage(topic, body);
    lk.lock();
  }
}

void Subscriber::onMessage(std::string_view topic, std::string_view body) {
  std::string camera_id = extractCameraID(topic);
  if (camera_id.empty()) {
    logging::Printf("MQTT: could not extract camera_id from topic {}", logging::Quote(topic));
    return;
  }
  if (topic.ends_with("/status")) {
    handleStatus(camera_id, body);
  } else if (topic.ends_with("/heartbeat")) {
    handleHeartbeat(camera_id, body);
  } else if (topic.ends_with("/announce")) {
    handleAnnounce(camera_id, body);
  } else {
    // Every command the hub publishes comes back this way.
    logging::Printf("MQTT: unhandled topic {}", logging::Quote(topic));
  }
}

// --- commands ---

Status Subscriber::PublishCommand(std::string_view camera_id, std::string_view command) {
  const std::string topic = commandTopic(camera_id);
  const std::string body = commandMessage(command);
  auto timed_out = [&topic] {
    return Fail("publish to " + topic + " timed out", ErrorKind::kTimeout);
  };

  std::shared_ptr<PahoClient> paho;
  {
    std::unique_lock lk(conn_mu_);
    if (!countsAsConnected()) return Fail("not Connected");
    if (!ever_connected_) {
      // A command held now would be discarded when the first connection
      // starts its clean session: it can only time out.
      if (conn_cv_.wait_for(lk, kPublishWait, [this] { return link_ == Link::kClosed; })) {
        return Fail("not Connected");
      }
      return timed_out();
    }
    paho = client_;
  }
  try {
    auto tok = paho->client->publish(topic, body.data(), body.size(), 2, false);
    if (!tok->wait_for(kPublishWait)) return timed_out();
  } catch (const ::mqtt::exception& e) {
    return Fail(clientErrorText(e));
  }
  return {};
}

// --- closing ---

void Subscriber::Close() { shutdown(/*log=*/true); }

void Subscriber::shutdown(bool log) {
  if (closed_) return;
  closed_ = true;

  {
    std::lock_guard lk(done_mu_);
    done_ = true;
  }
  done_cv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();

  bool counted;
  std::shared_ptr<PahoClient> paho;
  {
    std::lock_guard lk(conn_mu_);
    counted = countsAsConnected();
    link_ = Link::kClosed;
    paho = client_;
  }
  conn_cv_.notify_all();
  if (connector_.joinable()) connector_.join();

  // An attempt already under way is let finish (briefly): if it connects
  // after all, it is disconnected below like any connection.
  ::mqtt::token_ptr attempt;
  {
    std::lock_guard lk(conn_mu_);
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

  {
    std::lock_guard lk(sub_mu_);
    sub_stop_ = true;
  }
  sub_cv_.notify_all();
  if (on_connect_.joinable()) on_connect_.join();
  {
    std::lock_guard lk(msg_mu_);
    msg_stop_ = true;
    messages_.clear();
  }
  msg_cv_.notify_all();
  msg_room_cv_.notify_all();
  if (delivery_.joinable()) delivery_.join();

  // Destroying the client is what stops an attempt still under way inside
  // it; a PublishCommand in progress keeps it alive until it returns. Its
  // callbacks, should any still come, find every queue closed.
  paho.reset();
  std::lock_guard lk(conn_mu_);
  client_.reset();
}

}  // namespace corvane::mqtt
