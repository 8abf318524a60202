#pragma once
// Helpers of the MQTT tests: a camera node (or command listener) speaking
// MQTT through Paho, an event-stream reader on a raw socket, and a capture
// of this process's standard error for the library's log lines.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// A client of GET /api/v1/events/stream that reads event frames.
class EventStream {
 public:
  // Connects and waits for the stream's "connected" frame.
  explicit EventStream(int port);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  struct Event {
    std::string name;
    std::string data;     // the envelope
    std::string payload;  // the envelope's "payload" value as sent
  };
  // The next event frame; nullopt when none arrives in time.
  std::optional<Event> Next(std::chrono::milliseconds timeout = 10s);

 private:
  bool receive(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  bool head_done_ = false;
  std::string raw_;   // received, not yet de-chunked
  std::string body_;  // de-chunked, not yet cut into frames
};

// Sends this process's standard error to a file while it lives, and copies
// what was written back to the real standard error at the end.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string Text() const;
  // Waits until the captured text holds `text` `count` times.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 15s,
               int count = 1) const;

 private:
  std::string path_;
  int saved_fd_ = -1;
};

// Polls `condition` every 20 ms until it holds or the timeout passes.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s);

}  // namespace corvane::testing
