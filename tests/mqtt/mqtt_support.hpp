#pragma once
// Helpers of the MQTT tests: a camera node (or command listener) speaking
// MQTT through Paho. The event stream, the standard-error capture and
// Eventually come from tests/support.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/eventually.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/stream_reader.hpp"

namespace corvane::testing {

using namespace std::chrono_literals;

// An MQTT client on the broker at 127.0.0.1:port, connected on creation.
class Node {
 public:
  explicit Node(int port);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Publishes and waits until the broker has the message.
  void Publish(const std::string& topic, const std::string& body, int qos = 1);
  void Subscribe(const std::string& filter, int qos);

  struct Message {
    std::string topic;
    std::string body;
    int qos = 0;
    bool retained = false;
  };
  // The next message received on a subscription; nullopt on timeout.
  std::optional<Message> Receive(std::chrono::milliseconds timeout = 10s);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testing
