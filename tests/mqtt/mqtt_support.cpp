#include "tests/mqtt/mqtt_support.hpp"

#include <unistd.h>

#include <mqtt/async_client.h>

#include <atomic>
#include <stdexcept>

#include "tests/support/support.hpp"

namespace corvane::testing {

namespace {

std::string nodeId() {
  static std::atomic<int> seq{0};
  // The process id plus a counter keeps client ids distinct across nodes and parallel test
  // processes, because a broker drops a client whose id is reused.
  return "test-node-" + std::to_string(::getpid()) + "-" + std::to_string(++seq);
}

}  // namespace

struct Node::Impl {
  std::unique_ptr<::mqtt::async_client> client;
};

Node::Node(int port) : impl_(std::make_unique<Impl>()) {
  impl_->client = std::make_unique<::mqtt::async_client>("tcp://127.0.0.1:" + std::to_string(port),
                                                         nodeId(), nullptr);
  // Consuming starts before connecting, so every message delivered after Subscribe waits in the
  // queue for Receive.
  impl_->client->start_consuming();
  ::mqtt::connect_options opts;
  opts.set_clean_session(true);
  opts.set_mqtt_version(MQTTVERSION_3_1_1);
  impl_->client->connect(opts)->wait_for(10s);
  // wait_for can return after its timeout without a connection, so the connection state is checked
  // explicitly.
  if (!impl_->client->is_connected()) throw std::runtime_error("test node could not connect");
}

Node::~Node() {
  try {
    // Errors while disconnecting are swallowed because a destructor must not throw.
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
  // A timeout, or an empty pointer from the queue, yields nullopt.
  if (!impl_->client->try_consume_message_for(&msg, timeout) || !msg) return std::nullopt;
  return Message{msg->get_topic(), msg->get_payload_str(), msg->get_qos(), msg->is_retained()};
}

}  // namespace corvane::testing
