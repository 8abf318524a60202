#include "tests/mqtt/mqtt_support.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mqtt/async_client.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tests/support/support.hpp"

namespace corvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::string NodeID() {
  static std::atomic<int> seq{0};
  return "test-node-" + std::to_string(::getpid()) + "-" + std::to_string(++seq);
}

}  // namespace

struct Node::Impl {
  std::unique_ptr<::mqtt::async_client> client;
};

Node::Node(int port) : impl_(std::make_unique<Impl>()) {
  impl_->client = std::make_unique<::mqtt::async_client>(
      "tcp://127.0.0.1:" + std::to_string(port), NodeID(), nullptr);
  impl_->client->start_consuming();
  ::mqtt::connect_options opts;
  opts.set_clean_session(true);
  opts.set_mqtt_version(MQTTVERSION_3_1_1);
  impl_->client->connect(opts)->wait_for(10s);
  if (!impl_->client->is_connected()) throw std::runtime_error("test node could not connect");
}

Node::~Node() {
  try {
    if (impl_->client->is_connected()) impl_->client->disconnect(100)->wait_for(2s);
  } catch (const ::mqtt::exception&) {
  }
}

void Node::Publish(const std::string& topic, const std::string& body, int qos) {
  if (!impl_->client->publish(topic, body.data(), body.size(), qos, false)->wait_for(10s)) {
    throw std::runtime_error("publish to " + topic + " not confirmed");
  }
}

void Node::Subscribe(const std::string& filter, int qos) {
  if (!impl_->client->subscribe(filter, qos)->wait_for(10s)) {
    throw std::runtime_error("subscribe to " + filter + " not confirmed");
  }
}

std::optional<Node::Message> Node::Receive(std::chrono::milliseconds timeout) {
  ::mqtt::const_message_ptr msg;
  if (!impl_->client->try_consume_message_for(&msg, timeout) || !msg) return std::nullopt;
  return Message{msg->get_topic(), msg->get_payload_str(), msg->get_qos(), msg->is_retained()};
}

// --- event stream ---

EventStream::EventStream(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("event stream: cannot connect");
  }
  std::string req = "GET /api/v1/events/stream HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\nAccept: text/event-stream\r\n\r\n";
  if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    throw std::runtime_error("event stream: cannot send");
  }
  auto first = Next();
  if (!first || first->name != "connected") {
    throw std::runtime_error("event stream: no connected frame; got: " + raw_ + body_);
  }
}

EventStream::~EventStream() {
  if (fd_ >= 0) ::close(fd_);
}

bool EventStream::receive(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= 0ms) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[8192];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  raw_.append(buf, static_cast<size_t>(n));
  if (!head_done_) {
    size_t end = raw_.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    raw_.erase(0, end + 4);
    head_done_ = true;
  }
  // De-chunk whole chunks.
  while (true) {
    size_t eol = raw_.find("\r\n");
    if (eol == std::string::npos) break;
    size_t size = std::stoul(raw_.substr(0, eol), nullptr, 16);
    if (raw_.size() < eol + 2 + size + 2) break;
    body_.append(raw_, eol + 2, size);
    raw_.erase(0, eol + 2 + size + 2);
  }
  return true;
}

std::optional<EventStream::Event> EventStream::Next(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    size_t end;
    while ((end = body_.find("\n\n")) != std::string::npos) {
      std::string frame = body_.substr(0, end + 1);
      body_.erase(0, end + 2);
      if (frame.starts_with(":")) continue;  // heartbeat comment
      Event ev;
      size_t pos = 0;
      while (pos < frame.size()) {
        size_t nl = frame.find('\n', pos);
        std::string_view line(frame.data() + pos, nl - pos);
        if (line.starts_with("event: ")) ev.name = line.substr(7);
        if (line.starts_with("data: ")) ev.data = line.substr(6);
        pos = nl + 1;
      }
      // "payload" comes right before "ts": the envelope's keys are sorted.
      const std::string_view key = "\"payload\":";
      size_t start = ev.data.find(key);
      size_t ts = ev.data.rfind(",\"ts\":");
      if (start != std::string::npos && ts != std::string::npos && ts > start) {
        ev.payload = ev.data.substr(start + key.size(), ts - start - key.size());
      }
      return ev;
    }
    if (!receive(deadline)) return std::nullopt;
  }
}

// --- standard error ---

StderrCapture::StderrCapture() {
  char name[] = "/tmp/corvane-stderr-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = name;
  saved_fd_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  ::dup2(saved_fd_, STDERR_FILENO);
  ::close(saved_fd_);
  std::string text = Text();
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  ::unlink(path_.c_str());
}

std::string StderrCapture::Text() const { return ReadFile(path_); }

bool StderrCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout,
                            int count) const {
  return Eventually([&] { return Count(Text(), text) >= count; }, timeout);
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace corvane::testing
