#include "internal/mqtt/connection.hpp"

// Paho shows its own unit tests the C settings behind its option classes
// (c_struct()); connectOptions needs those of the TLS settings.
#define UNIT_TESTS
#include <mqtt/async_client.h>
#undef UNIT_TESTS

#include <boost/url/parse.hpp>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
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
  // A command is delivered now or never: nothing is held while the
  // connection is down to be sent once it is back (PublishAsync refuses
  // first; this closes the gap of a connection lost in between).
  opts.set_send_while_disconnected(false);
  return opts;
}

// The broker's answer to a refused connection (MQTT 3.1.1 CONNACK codes),
// or the client's text for its own failure. The client reports a broker
// that is not there, one that does not speak TLS and a certificate for
// another host all alike, as a plain failure.
std::string attemptFailureText(int rc, bool tls) {
  switch (rc) {
    case 1:
      return "broker refused: unacceptable protocol version";
    case 2:
      return "broker refused: client id rejected";
    case 3:
      return "broker refused: server unavailable";
    case 4:
      return "broker refused: bad user name or password";
    case 5:
      return "broker refused: not authorized";
    case MQTTASYNC_FAILURE:
      return tls ? "connection failed: no TLS broker there, or its certificate does not name "
                   "that host"
                 : "connection failed: no broker there";
    default:
      break;
  }
  std::string desc = ::mqtt::exception::error_str(rc);
  return desc.empty() ? ::mqtt::exception::printable_error(rc)
                      : desc + " [" + std::to_string(rc) + "]";
}

// With TLS, the TLS layer's error lines go to tls_error(line, length,
// tls_context), from the client's threads, until the client is destroyed.
::mqtt::connect_options connectOptions(const BrokerOptions& broker,
                                       int (*tls_error)(const char*, size_t, void*),
                                       void* tls_context) {
  ::mqtt::connect_options opts;
  if (!broker.username.empty()) {
    opts.set_user_name(broker.username);
    opts.set_password(broker.password);
  }
  if (broker.tls.enabled) {
    ::mqtt::ssl_options ssl;
    ssl.set_trust_store(broker.tls.ca_file);
    if (!broker.tls.cert_file.empty()) ssl.set_key_store(broker.tls.cert_file);
    if (!broker.tls.key_file.empty()) ssl.set_private_key(broker.tls.key_file);
    ssl.set_enable_server_cert_auth(true);
    ssl.set_verify(broker.tls.verify_server_name);
    opts.set_ssl(std::move(ssl));
  }
  // 3.1.1 first; Paho repeats a refused attempt once at 3.1.
  opts.set_mqtt_version(MQTTVERSION_DEFAULT);
  opts.set_clean_session(!broker.persistent_session);
  opts.set_keep_alive_interval(kKeepAlive);
  opts.set_connect_timeout(kConnectTimeout);
  // Paho would retry a failed first connection on its reconnect back-off;
  // the connector thread keeps both schedules instead.
  opts.set_automatic_reconnect(false);
  if (broker.tls.enabled) {
    // Not ssl_options::set_error_handler: Paho C++ 1.2 gives the C library
    // the copy of the options that connect takes by value as that
    // handler's context, and the library calls it during the handshake,
    // after connect has returned and the copy is gone. The callback and a
    // context that outlives the client are set on the C settings instead,
    // last, on the object that becomes connect's argument (returned without
    // a copy; a copy would only drop them).
    MQTTAsync_SSLOptions* c_ssl = opts.c_struct().ssl;
    c_ssl->ssl_error_cb = tls_error;
    c_ssl->ssl_error_context = tls_context;
  }
  return opts;
}

// `wait` lengthened by up to a half, at random.
std::chrono::milliseconds jittered(std::chrono::milliseconds wait) {
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_real_distribution<double> factor(1.0, 1.5);
  return std::chrono::milliseconds(
      static_cast<int64_t>(static_cast<double>(wait.count()) * factor(random)));
}

Status timedOut(const std::string& topic) {
  return Fail("publish to " + topic + " timed out", ErrorKind::kTimeout);
}

void* contextOf(uint64_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
uint64_t idOf(const ::mqtt::token& tok) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tok.get_user_context()));
}

}  // namespace

// Completes publications: each is registered before it is handed to the
// client, and completed once, by the first of the broker's confirmation,
// the client's failure report, its 3 s deadline or Close. The timer's thread
// keeps the deadlines; completions run one at a time on a completion thread
// of the timer's, without its lock, so a completion that does short
// blocking work (a database statement) delays no deadline.
class Connection::PublishTimer {
 public:
  PublishTimer() : thread_([this] { run(); }), completer_([this] { runCompletions(); }) {}
  ~PublishTimer() { Stop(); }

  // Registers a publication on `topic` and returns its id. After Stop,
  // `done` is called at once with "not Connected" and 0 is returned.
  uint64_t Add(const std::string& topic, std::function<void(Status)> done) {
    {
      std::lock_guard lk(mu_);
      if (!stopped_) {
        uint64_t id = next_id_++;
        Entry e;
        e.topic = topic;
        e.deadline = Clock::now() + kPublishWait;
        e.done = std::move(done);
        entries_.emplace(id, std::move(e));
        cv_.notify_all();
        return id;
      }
    }
    done(Fail("not Connected"));
    return 0;
  }

  // The client's token for the publication, from which a failure's text is
  // read.
  void SetToken(uint64_t id, ::mqtt::delivery_token_ptr tok) {
    update(id, [&](Entry& e) { e.token = std::move(tok); });
  }
  // From the client's callbacks.
  void Confirmed(uint64_t id) {
    update(id, [](Entry& e) { e.result = Status{}; });
  }
  void Refused(uint64_t id) {
    update(id, [](Entry& e) { e.refused = true; });
  }
  // The client did not take the publication.
  void Failed(uint64_t id, Error err) {
    update(id, [&](Entry& e) { e.result = std::unexpected(std::move(err)); });
  }

  // Completes every publication still waiting (see Connection::Close) and
  // ends both threads once every completion has run. Safe to call again.
  void Stop() {
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
      for (auto& [id, e] : entries_) {
        if (!e.result) e.result = timedOut(e.topic);
      }
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (completer_.joinable()) completer_.join();
  }

 private:
  struct Entry {
    std::string topic;
    Clock::time_point deadline;
    std::function<void(Status)> done;
    ::mqtt::delivery_token_ptr token;
    bool refused = false;          // the client reported a failure
    std::optional<Status> result;  // known: complete it
  };

  template <typename F>
  void update(uint64_t id, F&& change) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;  // completed already
    change(it->second);
    cv_.notify_all();
  }

  void run() {
    std::unique_lock lk(mu_);
    while (true) {
      std::vector<Entry> ready;
      std::optional<Clock::time_point> next;
      const auto now = Clock::now();
      for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = it->second;
        if (!e.result && now >= e.deadline) e.result = timedOut(e.topic);
        if (e.result || (e.refused && e.token)) {
          ready.push_back(std::move(e));
          it = entries_.erase(it);
          continue;
        }
        if (!next || e.deadline < *next) next = e.deadline;
        ++it;
      }
      if (!ready.empty()) {
        for (Entry& e : ready) finished_.push_back(std::move(e));
        cv_.notify_all();
        continue;
      }
      if (stopped_ && entries_.empty()) {
        deadlines_done_ = true;
        cv_.notify_all();
        return;
      }
      if (next) {
        cv_.wait_until(lk, *next);
      } else {
        cv_.wait(lk);
      }
    }
  }

  void runCompletions() {
    std::unique_lock lk(mu_);
    while (true) {
      cv_.wait(lk, [this] { return !finished_.empty() || deadlines_done_; });
      if (finished_.empty()) return;  // and the deadline thread has ended
      Entry e = std::move(finished_.front());
      finished_.pop_front();
      lk.unlock();
      complete(e);
      lk.lock();
    }
  }

  static void complete(Entry& e) {
    if (!e.result) {
      // A refused publication: the token has the client's error, which its
      // wait reports as the exception a blocking wait would have thrown.
      e.result = Fail("publish to " + e.topic + " failed");
      try {
        e.token->wait_for(1s);
      } catch (const ::mqtt::exception& ex) {
        e.result = Fail(clientErrorText(ex));
      }
    }
    e.done(std::move(*e.result));
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Entry> entries_;  // guarded by mu_
  std::deque<Entry> finished_;         // guarded by mu_: for the completion thread
  uint64_t next_id_ = 1;               // guarded by mu_
  bool stopped_ = false;               // guarded by mu_
  bool deadlines_done_ = false;        // guarded by mu_: the deadline thread ended
  std::thread thread_;
  std::thread completer_;
};

// The TLS layer's first error text during the current attempt (the client
// reports a failed handshake only by a code). A leaf lock: the client calls
// in with its own lock held.
class Connection::TlsErrors {
 public:
  void Reset() {
    std::lock_guard lk(mu_);
    first_.clear();
  }
  // OpenSSL's lines read "<thread id>:error:<code>:<library>:<function>:
  // <reason>:<source file>:<line>:" with a line end; kept from "error:" to
  // the reason.
  void Add(const std::string& text) {
    std::string_view line = text;
    if (size_t at = line.find("error:"); at != std::string_view::npos) {
      line.remove_prefix(at);
      size_t end = 0;
      for (int field = 0; field < 5 && end != std::string_view::npos; ++field) {
        end = line.find(':', end == 0 ? 0 : end + 1);
      }
      if (end != std::string_view::npos) line = line.substr(0, end);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::lock_guard lk(mu_);
    if (first_.empty()) first_ = line;
  }
  std::string First() {
    std::lock_guard lk(mu_);
    return first_;
  }
  // The client library's callback for the TLS layer's error lines, `self`
  // being the TlsErrors. Returning 0 ends the report after its first line,
  // the one kept.
  static int OnError(const char* line, size_t length, void* self) {
    try {
      if (self && line && length > 0) static_cast<TlsErrors*>(self)->Add(std::string(line, length));
    } catch (...) {
      // No exception may cross the C library.
    }
    return 0;
  }

 private:
  std::mutex mu_;
  std::string first_;
};

// Routes the outcome of each connection attempt to the connector thread.
class Connection::AttemptListener : public ::mqtt::iaction_listener {
 public:
  AttemptListener(Connection& conn, TlsErrors& tls)
      : conn_(conn), tls_(tls), tls_enabled_(conn.options_.tls.enabled) {}
  void on_success(const ::mqtt::token& tok) override {
    conn_.postConnEvent({ConnEvent::kAttemptOk, &tok, {}});
  }
  void on_failure(const ::mqtt::token& tok) override {
    std::string cause = attemptFailureText(tok.get_return_code(), tls_enabled_);
    if (std::string tls = tls_.First(); !tls.empty()) cause = "TLS: " + tls;
    conn_.postConnEvent({ConnEvent::kAttemptFailed, &tok, std::move(cause)});
  }

 private:
  Connection& conn_;
  TlsErrors& tls_;
  const bool tls_enabled_;
};

// Routes the outcome of each publication, named by its context, to the timer.
class Connection::PublishListener : public ::mqtt::iaction_listener {
 public:
  explicit PublishListener(PublishTimer& timer) : timer_(timer) {}
  void on_success(const ::mqtt::token& tok) override { timer_.Confirmed(idOf(tok)); }
  void on_failure(const ::mqtt::token& tok) override { timer_.Refused(idOf(tok)); }

 private:
  PublishTimer& timer_;
};

struct Connection::PahoClient {
  PahoClient(Connection& conn, PublishTimer& timer)
      : attempts(conn, tls_errors), publications(timer) {}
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

Connection::Connection(std::string broker, std::string client_id, MessageSink sink,
                       LinkObserver observer, BrokerOptions options)
    : broker_(std::move(broker)),
      client_id_(std::move(client_id)),
      sink_(std::move(sink)),
      observer_(std::move(observer)),
      options_(std::move(options)),
      subscriptions_(std::numeric_limits<size_t>::max(), [this](int&) {
        // Several connections queued while a subscription waited: only the
        // newest one can still be subscribed on.
        if (subscriptions_.Pending() == 0) subscribe();
      }) {}

Connection::~Connection() {
  Close(/*log=*/false);
  ReleaseClient();
}

// --- schedule ---

Status Connection::Connect() {
  const std::string uri = (options_.tls.enabled ? "ssl://" : "tcp://") + broker_;
  if (!usableServerURI(uri)) {
    // The client would have no server to try.
    std::lock_guard lk(mu_);
    link_ = Link::kFailed;
    return Fail("mqtt connect: invalid broker address " + logging::Quote(broker_));
  }

  timer_ = std::make_unique<PublishTimer>();
  auto paho = std::make_shared<PahoClient>(*this, *timer_);
  try {
    paho->client =
        std::make_unique<::mqtt::async_client>(uri, client_id_, createOptions(), nullptr);
  } catch (const ::mqtt::exception& e) {
    std::lock_guard lk(mu_);
    link_ = Link::kFailed;
    return Fail("mqtt connect: " + clientErrorText(e));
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
    std::lock_guard lk(mu_);
    client_ = std::move(paho);
    link_ = Link::kConnecting;
    next_attempt_ = Clock::now();
  }
  subscriptions_.Start();
  connector_ = std::thread([this] { runConnector(); });

  std::unique_lock lk(mu_);
  cv_.wait_for(lk, kConnectWait, [this] { return link_ != Link::kConnecting; });
  if (link_ == Link::kFailed) return Fail("mqtt connect: " + start_error_.value_or("failed"));
  if (link_ != Link::kConnected) return Fail("mqtt connect timeout", ErrorKind::kTimeout);
  return {};
}

void Connection::postConnEvent(ConnEvent ev) {
  {
    std::lock_guard lk(mu_);
    conn_events_.push_back(std::move(ev));
  }
  cv_.notify_all();
}

void Connection::runConnector() {
  std::unique_lock lk(mu_);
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
      cv_.wait_until(lk, *next_attempt_);
    } else {
      cv_.wait(lk);
    }
  }
}

// Called with mu_ held; releases it while the client is called.
void Connection::startAttempt(std::unique_lock<std::mutex>& lk) {
  if (link_ != Link::kConnecting && link_ != Link::kReconnecting) return;
  ++attempts_;
  auto client = client_;
  lk.unlock();
  ::mqtt::token_ptr tok;
  std::optional<std::string> error;
  client->tls_errors.Reset();
  try {
    tok =
        client->client->connect(connectOptions(options_, &TlsErrors::OnError, &client->tls_errors),
                                nullptr, client->attempts);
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
    cv_.notify_all();
    return;
  }
  handleConnEvent({ConnEvent::kAttemptFailed, nullptr, *error}, lk);
}

// Called with mu_ held.
void Connection::handleConnEvent(const ConnEvent& ev, std::unique_lock<std::mutex>& lk) {
  switch (ev.kind) {
    case ConnEvent::kAttemptOk:
      if (ev.token != attempt_token_) return;  // a late or repeated answer
      attempt_token_ = nullptr;
      if (link_ == Link::kConnecting || link_ == Link::kReconnecting) {
        if (link_ == Link::kReconnecting) metrics::Mqtt().reconnects.Inc();
        metrics::Mqtt().connected.Set(1);
        link_ = Link::kConnected;
        ever_connected_ = true;
        reconnect_wait_ = kReconnectMinWait;
        cv_.notify_all();
        notifyLink(true, lk);
      }
      return;
    case ConnEvent::kAttemptFailed:
      if (ev.token != nullptr && ev.token != attempt_token_) return;
      attempt_token_ = nullptr;
      if (options_.Secured() && (link_ == Link::kConnecting || link_ == Link::kReconnecting)) {
        lk.unlock();
        logging::Printf("MQTT connect failed: {} (will retry)",
                        ev.cause.empty() ? "connection refused" : ev.cause);
        lk.lock();
      }
      if (link_ == Link::kConnecting) {
        next_attempt_ = Clock::now() + kFirstConnectRetry;
      } else if (link_ == Link::kReconnecting) {
        next_attempt_ = Clock::now() + jittered(reconnect_wait_);
        reconnect_wait_ = std::min(reconnect_wait_ * 2, kReconnectMaxWait);
      }
      return;
    case ConnEvent::kLost: {
      if (link_ != Link::kConnected) return;
      metrics::Mqtt().connected.Set(0);
      link_ = Link::kReconnecting;
      reconnect_wait_ = kReconnectMinWait;
      // Not at once: the client is still winding the lost connection down,
      // and a connect it ignores leaves it calling back on a freed token.
      next_attempt_ = Clock::now() + jittered(reconnect_wait_);
      lk.unlock();
      logging::Printf("MQTT connection lost: {} (will auto-reconnect)",
                      ev.cause.empty() ? "connection closed" : ev.cause);
      lk.lock();
      notifyLink(false, lk);
      return;
    }
  }
}

void Connection::notifyLink(bool connected, std::unique_lock<std::mutex>& lk) {
  if (!observer_) return;
  lk.unlock();
  observer_(connected);
  lk.lock();
}

// --- subscription after each connection ---

void Connection::subscribe() {
  std::shared_ptr<PahoClient> paho;
  {
    std::lock_guard lk(mu_);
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

// --- publishing ---

void Connection::PublishAsync(std::string topic, std::string body,
                              std::function<void(Status)> done) {
  std::shared_ptr<PahoClient> paho;
  {
    std::unique_lock lk(mu_);
    if (link_ != Link::kConnected) {
      // Refused at once: a command held for a later connection would reach
      // the camera at a time nobody asked for.
      const bool trying = countsAsConnected();
      lk.unlock();
      return done(trying ? Fail(std::string(kNotConnectedToBroker), ErrorKind::kNotConnected)
                         : Fail("not Connected"));
    }
    paho = client_;
  }
  const uint64_t id = timer_->Add(topic, std::move(done));
  if (id == 0) return;
  try {
    auto tok = paho->client->publish(topic, body.data(), body.size(), 2, false, contextOf(id),
                                     paho->publications);
    timer_->SetToken(id, std::move(tok));
  } catch (const ::mqtt::exception& e) {
    timer_->Failed(id, Error(clientErrorText(e)));
  }
}

// --- closing ---

void Connection::Close(bool log) {
  if (closed_) return;
  closed_ = true;

  bool counted;
  bool was_connected;
  std::shared_ptr<PahoClient> paho;
  {
    std::lock_guard lk(mu_);
    counted = countsAsConnected();
    was_connected = link_ == Link::kConnected;
    link_ = Link::kClosed;
    metrics::Mqtt().connected.Set(0);
    paho = client_;
  }
  cv_.notify_all();
  if (connector_.joinable()) connector_.join();
  if (was_connected && observer_) observer_(false);

  // An attempt already under way is let finish (briefly): if it connects
  // after all, it is disconnected below like any connection.
  ::mqtt::token_ptr attempt;
  {
    std::lock_guard lk(mu_);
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
  if (timer_) timer_->Stop();
}

void Connection::ReleaseClient() {
  // A publication being handed to the client keeps it alive until that
  // returns. Its callbacks, should any still come, find the timer stopped.
  // Destroyed outside mu_: the client waits for its threads, whose callbacks
  // take mu_.
  std::shared_ptr<PahoClient> paho;
  {
    std::lock_guard lk(mu_);
    paho = std::move(client_);
  }
  paho.reset();
}

}  // namespace corvane::mqtt
