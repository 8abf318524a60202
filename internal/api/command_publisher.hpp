#pragma once
// What the recording endpoints need to reach a camera: sending it a
// command. Declared by the REST API and implemented by the MQTT side's
// Subscriber, so neither library depends on the other.

#include <functional>
#include <future>
#include <memory>
#include <string_view>

#include "internal/errors/error.hpp"

namespace corvane::api {

class CommandPublisher {
 public:
  virtual ~CommandPublisher() = default;

  // Publishes {"command":"<command>"} on "corvane/cameras/<camera_id>/command"
  // at QoS 2 without retain, and calls `done` exactly once, from any thread
  // (possibly the caller's own, before this returns), within about 3 s:
  //   - OK once the broker confirmed the whole exchange;
  //   - "broker not connected" (kind kNotConnected) at once while the
  //     client is trying to (re)connect: the command is not held to be sent
  //     later;
  //   - "not Connected" at once when the client is neither connected nor
  //     trying to connect (also after Close);
  //   - "publish to <topic> timed out" (kind kTimeout) when 3 s pass first;
  //     it is not sent again after a reconnection;
  //   - the MQTT client's own error text otherwise.
  //   - TopicLevelProblem's text, at once, for a camera id that cannot
  //     stand in a topic: nothing is sent.
  // Neither logs nor retries, and does not check that the camera exists.
  // `done` may do short blocking work (a database statement) but must not
  // wait on anything slow. Safe to call from several threads at once.
  virtual void PublishCommandAsync(std::string_view camera_id, std::string_view command,
                                   std::function<void(Status)> done) = 0;

  // As PublishCommandAsync, waiting for the result: blocks the caller for
  // up to about 3 s.
  [[nodiscard]] virtual Status PublishCommand(std::string_view camera_id,
                                              std::string_view command) {
    // Shared: the completion may still be inside set_value when the waiting
    // caller returns.
    auto result = std::make_shared<std::promise<Status>>();
    auto answer = result->get_future();
    PublishCommandAsync(camera_id, command,
                        [result](Status s) { result->set_value(std::move(s)); });
    return answer.get();
  }
};

}  // namespace corvane::api
