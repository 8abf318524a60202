#pragma once
// Follows every recording command from its publication to the camera's
// answer. Wraps the broker side's CommandPublisher and is one itself, so the
// recording endpoints and the takes publish through it alike:
//
//   rig::CommandTracker commands(*subscriber, loop, *hub, 15s);
//   commands.Send("cam-1", rig::Word::kStart, [](Id id, const CommandState& c, const Status& s) {
//     ... c.state is kSent (the broker took it) or kRefused ...
//   });
//   commands.ReportReceived("cam-1", /*recording=*/true, received);  // from ingestion
//
// A command the broker confirmed waits for the camera's first status report
// received after it was handed over whose "recording" is the one it asked
// for: that report confirms it (latency: from the broker's confirmation to
// the report's receipt, hub clock; a report that came before the
// confirmation was processed counts as at the confirmation). A report that
// still shows the old state changes nothing; when no report confirms it
// within `confirm_within` it is unconfirmed. Each command is followed on its
// own: a newer command to the same camera does not end an older one.
// Settling broadcasts "command_confirmed" or "command_unconfirmed" (payload:
// CommandEvent), records the metrics and calls the settled listener.
//
// Threads: every call is safe from any thread. Deadlines run on the loop's
// thread through one DeadlineTimer for all cameras. Callbacks (the outcome
// passed to Send, the settled listener) run without the tracker's lock; a
// command's outcome callback has returned before it can settle.
// Lock order: mu_ is taken after any lock of the caller's and before the
// deadline timer's; nothing is called with it held.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/api/command_publisher.hpp"
#include "internal/errors/error.hpp"
#include "internal/rig/command.hpp"
#include "internal/sync/mutex.hpp"
#include "internal/task/deadline_timer.hpp"
#include "internal/task/loop_thread.hpp"
#include "internal/timefmt/time.hpp"

namespace corvane::events {
class Hub;
}

namespace corvane::rig {

class CommandTracker final : public api::CommandPublisher {
 public:
  // Names one command; never 0.
  using Id = uint64_t;
  // The broker's outcome: the command's state (kSent or kRefused) and the
  // publisher's status (its error when refused).
  using Outcome = std::function<void(Id, const CommandState&, const Status&)>;
  // A sent command settled: kConfirmed or kUnconfirmed.
  using Settled = std::function<void(Id, const std::string& camera_id, const CommandState&)>;

  // publisher, loop and hub must outlive the tracker.
  CommandTracker(api::CommandPublisher& publisher, task::LoopThread& loop, events::Hub& hub,
                 std::chrono::milliseconds confirm_within);
  // Stop.
  ~CommandTracker() override;
  CommandTracker(const CommandTracker&) = delete;
  CommandTracker& operator=(const CommandTracker&) = delete;

  // The one listener for settled commands. Set before the first command.
  void OnSettled(Settled listener) { settled_ = std::move(listener); }

  // Publishes the command through the publisher and follows it; `outcome`
  // (may be empty) is called once with the broker's answer, possibly before
  // Send returns. Returns the command's id.
  Id Send(std::string_view camera_id, Word word, Outcome outcome);

  // CommandPublisher: start_recording and stop_recording are followed as
  // Send does; any other command is only passed on.
  void PublishCommandAsync(std::string_view camera_id, std::string_view command,
                           std::function<void(Status)> done) override;

  // A status report of the camera stored by ingestion, received at
  // `received` (hub clock). Costs a map lookup when no command of the
  // camera waits.
  void ReportReceived(std::string_view camera_id, bool recording, const timefmt::Time& received);

  // Follows again a command sent before a restart (`sent` has state kSent):
  // it settles like any other, unconfirmed when no report confirms it within
  // `left`. Returns its id.
  Id Restore(std::string_view camera_id, const CommandState& sent, std::chrono::milliseconds left);

  // The camera's last command (a command still waiting for the broker shows
  // as sent, since it was handed over); empty when none was sent since the
  // hub started.
  std::optional<CommandState> Last(std::string_view camera_id) const;
  // Every camera's last command.
  std::unordered_map<std::string, CommandState> LastOfEach() const;
  // When the camera's last status report was received; empty when none came
  // since the hub started.
  std::optional<timefmt::Time> LastReport(std::string_view camera_id) const;

  // Drops what the tracker holds about a camera that was removed, so an id
  // registered again starts with no last command and no last report. A
  // command still on its way finishes as usual: its sender waits for it.
  void Forget(std::string_view camera_id);

  std::chrono::milliseconds confirm_within() const { return confirm_within_; }

  // Ends the deadlines: commands still waiting are left as they are and
  // settle no more. Call before the loop stops. Safe to call again.
  void Stop();

 private:
  struct Waiting {
    Id id = 0;
    CommandState state;
    timefmt::Time handed_over;  // the first report that counts came after this
    // The sender's outcome callback has returned: the command may settle.
    bool delivered = false;
    // A confirming report that came before the command could settle.
    std::optional<timefmt::Time> early;
    task::DeadlineTimer::Id deadline = 0;
  };
  struct Camera {
    std::optional<CommandState> last;
    Id last_id = 0;
    std::vector<Waiting> waiting;  // handed over or sent, not settled
    std::optional<timefmt::Time> last_report;
  };
  // Finds a camera by a string_view without making a string.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Settlement {
    Id id;
    std::string camera_id;
    CommandState state;
  };

  // The broker's answer to command `id`.
  void onOutcome(const std::string& camera_id, Id id, const Status& sent, const Outcome& outcome);
  // The deadline of command `id` came first.
  void onDeadline(const std::string& camera_id, Id id);
  // Settles w as confirmed by a report received at `at`.
  Settlement confirm(const std::string& camera_id, Waiting& w, const timefmt::Time& at)
      CORVANE_REQUIRES(mu_);
  // The camera's last command is `id`'s state now (the caller holds mu_).
  static void noteLast(Camera& camera, Id id, const CommandState& state);
  // Without mu_: metrics, event, listener.
  void settle(const Settlement& s);

  // Constant after construction.
  api::CommandPublisher& publisher_;
  events::Hub& hub_;
  const std::chrono::milliseconds confirm_within_;
  Settled settled_;

  mutable sync::Mutex mu_;
  std::unordered_map<std::string, Camera, TextHash, std::equal_to<>> cameras_
      CORVANE_GUARDED_BY(mu_);
  Id next_id_ CORVANE_GUARDED_BY(mu_) = 1;

  task::DeadlineTimer deadlines_;
};

}  // namespace corvane::rig
