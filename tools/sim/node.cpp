/*
 * Plays one camera as an MQTT client. Start creates the client, registers the node as both its
 * callback and its connect listener, and begins connecting. The client's callbacks only append
 * Events under mu_ and wake the scheduler. Step drains those events on a scheduler thread:
 * connecting subscribes, announces and sends the first reports; commands change the CameraStory;
 * periodic heartbeats and status reports follow, and Step returns the next time it wants to run.
 * The story and the report timestamps sit under story_mu_, because PublishLoadSample builds
 * reports from another thread. BeginStop sets stopping_ so that no further events are queued or
 * handled; Stop then waits for the disconnect and destroys the client.
 */
#include "tools/sim/node.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "internal/json/decode.hpp"
#include "internal/json/writer.hpp"
#include "tools/sim/log.hpp"

namespace corvane::sim {
namespace {

using namespace std::chrono_literals;

// Bounds the subscribe wait and the announce wait; the log text in publish says "5s" literally.
constexpr auto kAckTimeout = 5s;
constexpr const char* kFirmwareVersion = "1.4.2";
constexpr const char* kCapabilities[] = {"record", "battery", "storage", "wifi_rssi"};

int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// RFC 3339 in UTC with milliseconds ("2026-12-16T10:00:00.123Z") or
// microseconds.
std::string formatTimestamp(int64_t unix_us, bool micros) {
  const std::time_t secs = static_cast<std::time_t>(unix_us / 1'000'000);
  // For unix_us 5'123'456 this gives secs 5 and frac_us 123456, printed as ".123Z" or ".123456Z".
  const int frac_us = static_cast<int>(unix_us % 1'000'000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
  char out[48];
  if (micros) {
    std::snprintf(out, sizeof out, "%s.%06dZ", date, frac_us);
  } else {
    std::snprintf(out, sizeof out, "%s.%03dZ", date, frac_us / 1000);
  }
  return out;
}

// The tick after `tick`, keeping the rhythm; after a stall the next one is a
// full period away rather than a burst of missed ones.
SteadyClock::time_point nextTick(SteadyClock::time_point tick, std::chrono::nanoseconds period,
                                 SteadyClock::time_point now) {
  tick += std::chrono::duration_cast<SteadyClock::duration>(period);
  // With tick 10 s, period 5 s and now 12 s the result is 15 s; after a stall to now 17 s, 15 s
  // has passed, so the result is 22 s.
  return tick > now ? tick : now + std::chrono::duration_cast<SteadyClock::duration>(period);
}

mqtt::connect_options connectOptions(const NodeConfig& c) {
  // With a clean session the broker forgets the subscription on each reconnect, which is why
  // onConnected subscribes again every time.
  mqtt::connect_options opts = mqtt::connect_options_builder()
                                   .mqtt_version(MQTTVERSION_3_1_1)
                                   .clean_session(true)
                                   .keep_alive_interval(15s)
                                   .connect_timeout(5s)
                                   .automatic_reconnect(1s, 5s)
                                   .finalize();
  // A password is sent only together with a non-empty user name.
  if (!c.username.empty()) {
    opts.set_user_name(c.username);
    opts.set_password(c.password);
  }
  if (c.tls) {
    mqtt::ssl_options ssl;
    if (!c.tls_ca.empty()) ssl.set_trust_store(c.tls_ca);
    if (!c.tls_cert.empty()) ssl.set_key_store(c.tls_cert);
    if (!c.tls_key.empty()) ssl.set_private_key(c.tls_key);
    // Under TLS the server certificate is always checked; tls_verify_name only decides the
    // post-connect checks, such as the host name match.
    ssl.set_enable_server_cert_auth(true);
    ssl.set_verify(c.tls_verify_name);
    opts.set_ssl(std::move(ssl));
  }
  return opts;
}

}  // namespace

// connect_options_ and story_ read config_, which works because config_ is declared first and so
// is initialised first.
Node::Node(NodeConfig config, Scheduler& scheduler, Tally& tally)
    : config_(std::move(config)),
      connect_options_(connectOptions(config_)),
      scheduler_(scheduler),
      tally_(tally),
      story_(config_.seed) {}

Node::~Node() { Stop(); }

std::expected<void, std::string> Node::Start() {
  std::unique_ptr<mqtt::async_client> client;
  try {
    client = std::make_unique<mqtt::async_client>(config_.broker_uri,
                                                  "corvane-sim-" + config_.camera_id);
    // The client calls back into this node, so the node must outlive the client; Stop destroys the
    // client first.
    client->set_callback(*this);
  } catch (const mqtt::exception& e) {
    return std::unexpected("mqtt client for " + config_.camera_id + ": " + e.what());
  }
  // Under the locks the steps take, which run on other threads once the
  // client's callbacks come.
  {
    std::lock_guard lock(mu_);
    client_ = std::move(client);
    // client_ and started_ are published under mu_ before connecting, because callbacks may
    // trigger steps on other threads as soon as connect runs.
    started_ = SteadyClock::now();
  }
  {
    std::lock_guard lock(story_mu_);
    // Starting the story clock at Start makes the first Advance cover the whole time since then.
    story_time_ = started_;
  }
  try {
    // A throw here is only logged, and Start still returns success; a failed attempt reported
    // later reaches on_failure and is queued as kConnectFailed.
    client_->connect(connect_options_, nullptr, *this);
  } catch (const mqtt::exception& e) {
    Log("{}: connect: {}", config_.camera_id, e.what());
  }
  return {};
}

void Node::BeginStop() {
  {
    std::lock_guard lock(mu_);
    // The flag is set under mu_, so queue and Step, which test it under the same lock, stop at
    // once; a second call returns here.
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (!client_) return;
  try {
    // The token is kept but not waited on here, so Stop can wait for each node after all of them
    // have begun disconnecting.
    if (client_->is_connected()) disconnecting_ = client_->disconnect(500ms);
  } catch (const mqtt::exception& e) {
    Log("{}: disconnect: {}", config_.camera_id, e.what());
  }
}

void Node::Stop() {
  BeginStop();
  if (!client_) return;
  try {
    if (disconnecting_ && disconnecting_->wait_for(2s)) {
      Log("{}: disconnected", config_.camera_id);
    }
  } catch (const mqtt::exception& e) {
    Log("{}: disconnect: {}", config_.camera_id, e.what());
  }
  disconnecting_.reset();
  // Destroying the client also ends a connection attempt still retrying.
  client_.reset();
}

bool Node::WaitConnected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Gives the value of announced_ at the timeout, and announced_ never returns to false, so a node
  // that announced and then lost its connection still counts.
  return cv_.wait_for(lock, timeout, [this] { return announced_; });
}

// The callbacks run on the client library's threads under its lock: queue
// and return.
void Node::connected(const std::string&) { queue({Event::kConnected, {}}); }

void Node::connection_lost(const std::string& cause) { queue({Event::kConnectionLost, cause}); }

void Node::message_arrived(mqtt::const_message_ptr msg) {
  queue({Event::kCommand, msg->get_payload_str()});
}

void Node::delivery_complete(mqtt::delivery_token_ptr tok) {
  // Only broker acknowledgements of status reports are counted, not those of heartbeats or
  // announces.
  if (tok && tok->get_message() && tok->get_message()->get_topic().ends_with("/status")) {
    tally_.statuses_acknowledged.fetch_add(1, std::memory_order_relaxed);
  }
}

void Node::on_failure(const mqtt::token& tok) {
  queue({Event::kConnectFailed, mqtt::exception::error_str(tok.get_return_code())});
}

void Node::queue(Event e) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    events_.push_back(std::move(e));
  }
  // The wake happens after mu_ is released, so a Step it triggers is not held up by this lock.
  scheduler_.Wake(this);
}

std::optional<SteadyClock::time_point> Node::Step() {
  std::deque<Event> events;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return std::nullopt;
    // Swapping takes the whole backlog; events queued while it is handled land in the fresh queue
    // and wake the node again.
    events.swap(events_);
  }

  for (const Event& e : events) {
    switch (e.kind) {
      case Event::kConnected:
        onConnected();
        break;
      case Event::kConnectFailed:
        Log("{}: cannot connect to {} ({}), retrying", config_.camera_id, config_.broker_text,
            e.text);
        break;
      case Event::kConnectionLost:
        // With connected_ false no reports are sent until the next kConnected; announced_ stays
        // true.
        connected_ = false;
        Log("{}: connection lost ({}), reconnecting", config_.camera_id,
            e.text.empty() ? "no reason given" : e.text);
        break;
      case Event::kCommand:
        onCommand(e.text);
        break;
    }
  }

  const auto now = SteadyClock::now();
  if (connected_) stopIfDue(now);
  if (connected_ && config_.periodic && now >= next_heartbeat_) {
    sendHeartbeat();
    next_heartbeat_ = nextTick(next_heartbeat_, config_.heartbeat, now);
  }
  if (connected_ && config_.periodic && now >= next_status_) {
    sendStatus();
    next_status_ = nextTick(next_status_, config_.status, now);
  }
  // Disconnected or in load mode, no wake time is returned, so the node next runs when a callback
  // queues an event.
  if (!connected_ || !config_.periodic) return std::nullopt;
  // With a heartbeat due in 30 s, a status report in 5 s and stop_at_ in 3 s, the node asks to
  // wake in 3 s.
  auto wake = std::min(next_heartbeat_, next_status_);
  if (stop_at_) wake = std::min(wake, *stop_at_);
  return wake;
}

// Every connection starts afresh (clean session): subscribe, announce, and
// report at once, as a node does after power-up or a Wi-Fi drop.
void Node::onConnected() {
  try {
    // A throw leaves connected_ false, so nothing is reported until the next connect event.
    client_->subscribe(topic("command"), 2)->wait_for(kAckTimeout);
  } catch (const mqtt::exception& e) {
    Log("{}: subscribe: {}", config_.camera_id, e.what());
    return;
  }
  json::Writer w;
  w.BeginObject();
  w.Key("mac_address").String(config_.mac_address);
  w.Key("firmware_version").String(kFirmwareVersion);
  w.Key("capabilities").BeginArray();
  for (const char* capability : kCapabilities) w.String(capability);
  w.EndArray();
  w.Key("friendly_name").String(config_.friendly_name);
  w.EndObject();
  // Waiting for the announce to be acknowledged puts the registration ahead
  // of the first status report.
  if (!publish(topic("announce"), w.str(), 1, /*wait=*/true)) return;

  Log("{}: {} {} as {} ({})", config_.camera_id,
      ever_connected_ ? "reconnected to" : "connected to", config_.broker_text, config_.mac_address,
      config_.friendly_name);
  // ever_connected_ makes later connections log "reconnected to".
  connected_ = ever_connected_ = true;
  {
    std::lock_guard lock(mu_);
    announced_ = true;
  }
  cv_.notify_all();
  // In load mode the node stops after announcing; the load generator sends the reports.
  if (!config_.periodic) return;
  sendHeartbeat();
  sendStatus();
  const auto now = SteadyClock::now();
  next_heartbeat_ = now + config_.heartbeat;
  next_status_ = now + config_.status;
}

void Node::onCommand(const std::string& payload) {
  std::string word;
  // Only the "command" key is read into `word`; a payload that does not decode is logged and
  // dropped.
  if (auto s = json::DecodeObject(payload, {{"command", &word}}); !s) {
    Log("{}: unreadable command {}: {}", config_.camera_id, payload, s.error().text());
    return;
  }
  if (word != "start_recording" && word != "stop_recording") {
    Log("{}: unknown command \"{}\", ignored", config_.camera_id, word);
    return;
  }
  // This test comes after the word is checked, so unknown words are logged as unknown even with
  // --ignore-commands.
  if (config_.ignore_commands) {
    Log("{}: command {} received, ignored (--ignore-commands)", config_.camera_id, word);
    return;
  }
  bool obeyed;
  const bool start = word == "start_recording";
  const auto now = SteadyClock::now();
  {
    std::lock_guard lock(story_mu_);
    // Advancing before changing the recording charges the time since the last update at the old
    // drain rate.
    story_.Advance(now - story_time_);
    story_time_ = now;
    obeyed = story_.SetRecording(start);
  }
  Log("{}: command {} received{}", config_.camera_id, word,
      obeyed ? "" : ", refused: battery empty or card full");
  // Every valid command clears a pending auto-stop, including a refused start; only an obeyed
  // start sets a new one.
  stop_at_.reset();
  if (start && obeyed && config_.stop_after) {
    stop_at_ = now + std::chrono::duration_cast<SteadyClock::duration>(*config_.stop_after);
  }
  // A node reports at once after a command, so the hub sees what it did.
  sendStatus();
  // Restarting the status timer keeps the next regular report a full period after this one.
  next_status_ = SteadyClock::now() + config_.status;
}

void Node::stopIfDue(SteadyClock::time_point now) {
  if (!stop_at_ || now < *stop_at_) return;
  stop_at_.reset();
  {
    std::lock_guard lock(story_mu_);
    // The same catch-up as in onCommand, so the drain up to now uses the recording rate.
    story_.Advance(now - story_time_);
    story_time_ = now;
    story_.SetRecording(false);
  }
  Log("{}: recording stopped by itself (--stop-after)", config_.camera_id);
  sendStatus();
  next_status_ = now + config_.status;
}

void Node::sendHeartbeat() {
  const auto uptime = SteadyClock::now() - started_;
  // Measured from Start; once reached, every later heartbeat is skipped, and the change is logged
  // only once.
  if (config_.silent_after && uptime >= *config_.silent_after) {
    if (!heartbeats_silenced_) {
      Log("{}: heartbeats stop now (--silent-after)", config_.camera_id);
      heartbeats_silenced_ = true;
    }
    return;
  }
  int free_heap;
  {
    std::lock_guard lock(story_mu_);
    free_heap = story_.FreeHeap();
  }
  json::Writer w;
  w.BeginObject();
  w.Key("camera_id").String(config_.camera_id);
  w.Key("uptime_sec").Int(std::chrono::duration_cast<std::chrono::seconds>(uptime).count());
  w.Key("free_heap").Int(free_heap);
  w.EndObject();
  publish(topic("heartbeat"), w.str(), 1);
}

void Node::sendStatus() {
  std::string payload = nextStatus(/*micros=*/false);
  // Reports that did not go out do not count toward the replay.
  if (!publish(topic("status"), payload, 1)) return;
  ++statuses_sent_;
  // With replay 3, reports 1 to 3 are buffered and all three are sent again right after the third;
  // from the fourth on nothing is kept. With replay 0 nothing is ever buffered.
  if (statuses_sent_ > config_.replay) return;
  replay_buffer_.push_back(std::move(payload));
  if (statuses_sent_ == config_.replay) {
    Log("{}: replaying {} buffered status reports", config_.camera_id, replay_buffer_.size());
    // The copies keep their original timestamps, and publish counts each one again in
    // tally_.statuses_sent.
    for (const auto& p : replay_buffer_) publish(topic("status"), p, 1);
    replay_buffer_.clear();
  }
}

std::string Node::nextStatus(bool micros) {
  // The lock covers the whole build, because PublishLoadSample uses story_ and last_timestamp_us_
  // from another thread.
  std::lock_guard lock(story_mu_);
  const auto now = SteadyClock::now();
  story_.Advance(now - story_time_);
  story_time_ = now;
  // Advance called from onCommand or stopIfDue may also set the reason; it is logged at the next
  // report.
  if (!story_.stopped_because.empty()) {
    Log("{}: recording stopped by itself: {}", config_.camera_id, story_.stopped_because);
    story_.stopped_because.clear();
  }

  // A node never sends two reports with the same time: the hub would take
  // the second for a replay.
  const int64_t step = micros ? 1 : 1000;
  int64_t ts = nowMicros() / step * step;
  // With step 1000, a clock reading of 5'000'999 rounds down to 5'000'000; if 5'000'000 was the
  // last one sent, 5'001'000 is used instead.
  if (ts <= last_timestamp_us_) ts = last_timestamp_us_ + step;
  last_timestamp_us_ = ts;

  json::Writer w;
  w.BeginObject();
  w.Key("camera_id").String(config_.camera_id);
  w.Key("timestamp").String(formatTimestamp(ts, micros));
  w.Key("battery_pct").Int(story_.BatteryPct());
  // Each call draws fresh noise, so it differs from battery_pct by a small random amount.
  w.Key("battery_raw").Int(story_.BatteryRaw());
  w.Key("video_remaining_sec").Int(story_.VideoRemainingSec());
  w.Key("recording").Bool(story_.recording());
  w.Key("mode").String("video");
  w.Key("resolution").String(story_.resolution());
  w.Key("fps").Int(story_.fps());
  w.Key("online").Bool(true);
  w.Key("rssi").Int(story_.rssi());
  w.Key("uptime_sec").Int(std::chrono::duration_cast<std::chrono::seconds>(now - started_).count());
  w.EndObject();
  return w.Take();
}

bool Node::PublishLoadSample() {
  try {
    // Unlike publish, this neither logs nor waits, and counts the report only once the client has
    // accepted it.
    client_->publish(topic("status"), nextStatus(/*micros=*/true), 1, false);
    tally_.statuses_sent.fetch_add(1, std::memory_order_relaxed);
    return true;
  } catch (const mqtt::exception&) {
    return false;
  }
}

size_t Node::Unacknowledged() const { return client_->get_pending_delivery_tokens().size(); }

bool Node::publish(const std::string& topic, const std::string& payload, int qos, bool wait) {
  try {
    auto tok = client_->publish(topic, payload, qos, false);
    // The report is counted once the client accepts it, before any wait, so a report whose
    // acknowledgement times out is still counted as sent.
    if (topic.ends_with("/status")) tally_.statuses_sent.fetch_add(1, std::memory_order_relaxed);
    if (wait && !tok->wait_for(kAckTimeout)) {
      Log("{}: no acknowledgement for {} within 5s", config_.camera_id, topic);
      return false;
    }
    return true;
  } catch (const mqtt::exception& e) {
    Log("{}: publish {}: {}", config_.camera_id, topic, e.what());
    return false;
  }
}

std::string Node::topic(const char* kind) const {
  // For camera "cam-01" and kind "status" this is "corvane/cameras/cam-01/status", which
  // delivery_complete recognises by its "/status" suffix.
  return "corvane/cameras/" + config_.camera_id + "/" + kind;
}

}  // namespace corvane::sim
