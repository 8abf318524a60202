#include "internal/mqtt/publisher.hpp"

#include <future>
#include <memory>

namespace corvane::mqtt {

Status CommandPublisher::PublishCommand(std::string_view camera_id, std::string_view command) {
  // Shared: the completion may still be inside set_value when the waiting
  // caller returns.
  auto result = std::make_shared<std::promise<Status>>();
  auto answer = result->get_future();
  PublishCommandAsync(camera_id, command,
                      [result](Status s) { result->set_value(std::move(s)); });
  return answer.get();
}

}  // namespace corvane::mqtt
