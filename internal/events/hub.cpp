#include "internal/events/hub.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/timefmt/duration.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::events {
namespace {

constexpr std::string_view kHeartbeatFrame = ": heartbeat\n\n";

// The headers of every answer on the stream's path, OPTIONS included.
void setStreamHeaders(httpd::Headers& h, bool any_origin) {
  h.Set("Content-Type", "text/event-stream");
  h.Set("Cache-Control", "no-cache");
  h.Set("Connection", "keep-alive");
  if (any_origin) h.Set("Access-Control-Allow-Origin", "*");
  h.Set("Access-Control-Allow-Headers", "Last-Event-ID");
}

// The envelope {"id":n,"payload":...,"ts":"...","type":"name"}; keys in
// alphabetical order, "payload" only when there is one.
json::Writer envelope(int64_t id, std::string_view type,
                      const std::function<void(json::Writer&)>* write_payload) {
  json::Writer w;
  w.BeginObject().Key("id").Int(id);
  if (write_payload) {
    w.Key("payload");
    (*write_payload)(w);
  }
  w.Key("ts").String(timefmt::Time::NowLocal().RFC3339Seconds());
  w.Key("type").String(type);
  w.EndObject();
  return w;
}

std::string eventFrame(int64_t id, std::string_view name, std::string_view data) {
  return fmt::format("id: {}\nevent: {}\ndata: {}\n\n", id, name, data);
}

// The value goes on the id line as received (a header value holds no line
// break) and into the data as a JSON string.
std::string reconnectedFrame(std::string_view last_event_id) {
  json::Writer w;
  w.BeginObject().Key("type").String("reconnected").Key("last_event_id").String(last_event_id);
  w.EndObject();
  return fmt::format("id: {}\nevent: reconnected\ndata: {}\n\n", last_event_id, w.str());
}

}  // namespace

bool Client::Write(httpd::Frame frame) {
  auto stream = stream_.lock();
  return stream && stream->TryWrite(std::move(frame));
}

void Client::Close() {
  if (done_.exchange(true)) return;
  if (auto stream = stream_.lock()) stream->Close();
}

void Client::noteDropped() {
  std::lock_guard lock(drops_mu_);
  const auto now = std::chrono::steady_clock::now();
  if (!dropping_.exchange(true)) {
    logging::Line("SSE client buffer full, dropping event");
    drops_logged_at_ = now;
    return;
  }
  ++unlogged_drops_;
  if (now - drops_logged_at_ >= kDropLogInterval) {
    logging::Log("SSE client buffer full, dropped {} more events", unlogged_drops_);
    unlogged_drops_ = 0;
    drops_logged_at_ = now;
  }
}

void Client::noteDelivered() {
  std::lock_guard lock(drops_mu_);
  if (!dropping_.exchange(false)) return;
  if (unlogged_drops_ > 0) {
    logging::Log("SSE client buffer full, dropped {} more events", unlogged_drops_);
  }
  unlogged_drops_ = 0;
}

Hub::Hub(std::chrono::milliseconds heartbeat_period, std::chrono::milliseconds stall_limit)
    : heartbeat_period_(heartbeat_period), stall_limit_(stall_limit) {}

std::shared_ptr<Hub> NewHub(std::chrono::milliseconds heartbeat_period,
                            std::chrono::milliseconds stall_limit) {
  return std::make_shared<Hub>(heartbeat_period, stall_limit);
}

size_t Hub::ClientCount() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

void Hub::broadcast(std::string_view name, const PayloadWriter& write_payload) {
  std::shared_lock lock(mu_);
  const int64_t id = ++event_seq_;
  json::Writer w = envelope(id, name, &write_payload);
  if (!w.ok()) {
    // The writer refuses only numbers JSON cannot hold.
    logging::Line("SSE marshal error: json: unsupported value: NaN or infinite number");
    return;
  }
  // One frame, shared by every client's queue; nobody changes it.
  const auto frame = std::make_shared<const std::string>(eventFrame(id, name, w.str()));
  for (const auto& client : clients_) {
    if (client->Write(frame)) {
      if (client->dropping_.load(std::memory_order_relaxed)) client->noteDelivered();
    } else {
      metrics::Events().dropped_frames.Inc();
      client->noteDropped();
    }
  }
}

httpd::Handler Hub::Handler(bool any_origin) {
  return [hub = shared_from_this(), any_origin](httpd::Request& req, httpd::Response& res) {
    hub->serveSSE(req, res, any_origin);
  };
}

void Hub::serveSSE(httpd::Request& req, httpd::Response& res, bool any_origin) {
  setStreamHeaders(res.headers, any_origin);
  if (req.method == "OPTIONS") {
    res.status = 200;
    return;
  }
  // The server always streams piecewise, so there is no "Streaming
  // unsupported" answer to give.
  auto client = std::make_shared<Client>();
  auto stream = std::make_shared<httpd::StreamOptions>();
  stream->queue_capacity = kClientQueueFrames;
  stream->stall_limit = stall_limit_;
  stream->on_stall = [limit = stall_limit_] {
    logging::Log("SSE client took nothing for {}, disconnecting", timefmt::FormatDuration(limit));
  };
  stream->on_start = [hub = shared_from_this(), client,
                      last_event_id = std::string(req.headers.Get("Last-Event-ID"))](
                         const std::shared_ptr<httpd::Stream>& stream) {
    hub->startStream(client, stream, last_event_id);
  };
  stream->on_end = [hub = shared_from_this(), client](bool client_gone) {
    hub->endStream(client, client_gone);
  };
  res.stream = std::move(stream);
}

void Hub::startStream(const std::shared_ptr<Client>& client,
                      const std::shared_ptr<httpd::Stream>& stream,
                      const std::string& last_event_id) {
  client->stream_ = stream;
  // Written before the client is registered, so that no broadcast frame can
  // get ahead of it.
  if (!last_event_id.empty()) stream->WriteDirect(reconnectedFrame(last_event_id));
  registerClient(client);

  const int64_t id = ++event_seq_;
  // A connected envelope holds no payload, so it always serialises.
  json::Writer w = envelope(id, kEventConnected, nullptr);
  if (!client->Write(
          std::make_shared<const std::string>(eventFrame(id, kEventConnected, w.str())))) {
    client->Close();  // ends the stream; endStream unregisters
    return;
  }
  // The first heartbeat comes one period after the connected frame.
  stream->StartTicker(heartbeat_period_, std::string(kHeartbeatFrame));
}

// The server has already stopped the heartbeat timer and discards what is
// still queued.
void Hub::endStream(const std::shared_ptr<Client>& client, bool client_gone) {
  if (client_gone) logging::Line("SSE client disconnected");
  unregisterClient(client);
  client->noteDelivered();  // the count of an unfinished dropping episode
  client->Close();
}

void Hub::registerClient(const std::shared_ptr<Client>& client) {
  std::unique_lock lock(mu_);
  clients_.insert(client);
}

void Hub::unregisterClient(const std::shared_ptr<Client>& client) {
  std::unique_lock lock(mu_);
  clients_.erase(client);
}

}  // namespace corvane::events
