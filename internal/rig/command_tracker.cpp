/*
 * Follows each recording command from hand-over to the broker until a camera report confirms it or
 * a deadline marks it unconfirmed. Send records a Waiting entry under mu_ and then publishes.
 * onOutcome, given the broker's answer, marks the command refused, starts its deadline, or settles
 * it at once when a confirming report came early. ReportReceived and onDeadline settle the rest,
 * and settle broadcasts the result outside the lock. For each camera it keeps the newest command's
 * state, by id, and the last report's time.
 */
#include "internal/rig/command_tracker.hpp"

#include <algorithm>
#include <utility>

#include "internal/events/hub.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::rig {

namespace {

// The nanosecond difference may be negative. From 10.9 s to 11.1 s this gives 1 s plus -800 ms,
// which is 200 ms.
std::chrono::nanoseconds since(const timefmt::Time& later, const timefmt::Time& earlier) {
  return std::chrono::seconds(later.UnixSeconds() - earlier.UnixSeconds()) +
         std::chrono::nanoseconds(later.Nanos() - earlier.Nanos());
}

}  // namespace

CommandTracker::CommandTracker(api::CommandPublisher& publisher, task::LoopThread& loop,
                               events::Hub& hub, std::chrono::milliseconds confirm_within)
    : publisher_(publisher), hub_(hub), confirm_within_(confirm_within), deadlines_(loop) {}

CommandTracker::~CommandTracker() { Stop(); }

void CommandTracker::Stop() { deadlines_.Stop(); }

// An older id never replaces a newer command's state; the same id updates it.
void CommandTracker::noteLast(Camera& camera, Id id, const CommandState& state) {
  if (id < camera.last_id) return;
  camera.last_id = id;
  camera.last = state;
}

// sent_at and handed_over start out equal; sent_at is later replaced by the time of the broker's
// answer. The publish is made outside mu_, since its callback, onOutcome, locks mu_ itself.
CommandTracker::Id CommandTracker::Send(std::string_view camera_id, Word word, Outcome outcome) {
  std::string id_text(camera_id);
  Id id;
  {
    sync::Lock lk(mu_);
    id = next_id_++;
    Waiting w;
    w.id = id;
    w.state.word = word;
    w.state.state = Progress::kSent;
    w.state.sent_at = w.handed_over = timefmt::Time::NowUTC();
    Camera& camera = cameras_[id_text];
    noteLast(camera, id, w.state);
    camera.waiting.push_back(std::move(w));
  }
  publisher_.PublishCommandAsync(camera_id, CommandText(word),
                                 [this, id_text, id, outcome = std::move(outcome)](Status sent) {
                                   onOutcome(id_text, id, sent, outcome);
                                 });
  return id;
}

void CommandTracker::PublishCommandAsync(std::string_view camera_id, std::string_view command,
                                         std::function<void(Status)> done) {
  auto word = WordOfCommand(command);
  // Commands other than the two recording words pass straight through, untracked.
  if (!word) return publisher_.PublishCommandAsync(camera_id, command, std::move(done));
  Send(camera_id, *word,
       [done = std::move(done)](Id, const CommandState&, const Status& sent) { done(sent); });
}

// Two lock sections: the caller's outcome runs between them without mu_ held. The second section
// therefore looks the entry up again. If the entry is gone, nothing more is done.
void CommandTracker::onOutcome(const std::string& camera_id, Id id, const Status& sent,
                               const Outcome& outcome) {
  const timefmt::Time at = timefmt::Time::NowUTC();
  CommandState state;
  {
    sync::Lock lk(mu_);
    Camera& camera = cameras_[camera_id];
    auto it = std::ranges::find(camera.waiting, id, &Waiting::id);
    if (it == camera.waiting.end()) return;
    it->state.sent_at = at;
    if (!sent) it->state.state = Progress::kRefused;
    state = it->state;
    noteLast(camera, id, state);
    if (!sent) camera.waiting.erase(it);
  }
  if (outcome) outcome(id, state, sent);
  if (!sent) return;

  // From here on the command may settle: at once when a confirming report
  // came while the broker's answer was on its way.
  std::optional<Settlement> settled;
  {
    sync::Lock lk(mu_);
    Camera& camera = cameras_[camera_id];
    auto it = std::ranges::find(camera.waiting, id, &Waiting::id);
    if (it == camera.waiting.end()) return;
    // From here on, a confirming report settles the command directly instead of being kept as
    // early.
    it->delivered = true;
    if (it->early) {
      settled = confirm(camera_id, *it, *it->early);
      camera.waiting.erase(it);
    } else {
      it->deadline =
          deadlines_.After(confirm_within_, [this, camera_id, id] { onDeadline(camera_id, id); });
    }
  }
  if (settled) settle(*settled);
}

CommandTracker::Settlement CommandTracker::confirm(const std::string& camera_id, Waiting& w,
                                                   const timefmt::Time& at) {
  CommandState& s = w.state;
  s.state = Progress::kConfirmed;
  // Clamped so that latency is never negative. An early report at .100 with sent_at .300 gives
  // confirmed_at .300 and a latency of 0.
  s.confirmed_at = at.Before(s.sent_at) ? s.sent_at : at;
  s.latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(since(*s.confirmed_at, s.sent_at));
  noteLast(cameras_[camera_id], w.id, s);
  return Settlement{w.id, camera_id, s};
}

// Does nothing if the command was confirmed and removed first.
void CommandTracker::onDeadline(const std::string& camera_id, Id id) {
  Settlement settled;
  {
    sync::Lock lk(mu_);
    Camera& camera = cameras_[camera_id];
    auto it = std::ranges::find(camera.waiting, id, &Waiting::id);
    if (it == camera.waiting.end()) return;
    it->state.state = Progress::kUnconfirmed;
    noteLast(camera, id, it->state);
    settled = Settlement{id, camera_id, it->state};
    camera.waiting.erase(it);
  }
  settle(settled);
}

void CommandTracker::ReportReceived(std::string_view camera_id, bool recording,
                                    const timefmt::Time& received) {
  std::vector<Settlement> settled;
  {
    sync::Lock lk(mu_);
    auto found = cameras_.find(camera_id);
    // An unknown camera gets an entry holding only the report time.
    if (found == cameras_.end()) {
      cameras_[std::string(camera_id)].last_report = received;
      return;
    }
    Camera& camera = found->second;
    camera.last_report = received;
    for (auto it = camera.waiting.begin(); it != camera.waiting.end();) {
      Waiting& w = *it;
      // A report older than the command, or one that still shows the old
      // state, says nothing about it.
      if (!Confirms(w.state.word, recording) || received.Before(w.handed_over)) {
        ++it;
        continue;
      }
      if (!w.delivered) {
        // Only the first confirming report is kept. It settles the command once the broker's
        // answer arrives.
        if (!w.early) w.early = received;
        ++it;
        continue;
      }
      // When the deadline has passed already, it settles the command.
      if (!deadlines_.Cancel(w.deadline)) {
        ++it;
        continue;
      }
      settled.push_back(confirm(found->first, w, received));
      it = camera.waiting.erase(it);
    }
  }
  for (const Settlement& s : settled) settle(s);
}

// Adds a command that was already delivered, with `left` as its remaining deadline. handed_over is
// set to sent_at, so reports older than that are ignored.
CommandTracker::Id CommandTracker::Restore(std::string_view camera_id, const CommandState& sent,
                                           std::chrono::milliseconds left) {
  std::string id_text(camera_id);
  sync::Lock lk(mu_);
  const Id id = next_id_++;
  Waiting w;
  w.id = id;
  w.state = sent;
  w.handed_over = sent.sent_at;
  w.delivered = true;
  w.deadline = deadlines_.After(left, [this, id_text, id] { onDeadline(id_text, id); });
  Camera& camera = cameras_[id_text];
  noteLast(camera, id, w.state);
  camera.waiting.push_back(std::move(w));
  return id;
}

// Reached only with kConfirmed or kUnconfirmed, since refused commands return before settling. The
// confirm path always sets latency.
void CommandTracker::settle(const Settlement& s) {
  if (s.state.state == Progress::kConfirmed) {
    metrics::Commands().confirmation_seconds.Observe(*s.state.latency);
    hub_.Broadcast(kEventCommandConfirmed, CommandEvent{s.camera_id, s.state});
  } else {
    metrics::Commands().unconfirmed.Inc();
    hub_.Broadcast(kEventCommandUnconfirmed, CommandEvent{s.camera_id, s.state});
  }
  if (settled_) settled_(s.id, s.camera_id, s.state);
}

void CommandTracker::Forget(std::string_view camera_id) {
  sync::Lock lk(mu_);
  auto it = cameras_.find(camera_id);
  if (it == cameras_.end()) return;
  // A camera with waiting commands is kept, so their pending callbacks still find it. Only its
  // last state and report time are cleared, and last_id of 0 lets the next id through.
  if (it->second.waiting.empty()) {
    cameras_.erase(it);
    return;
  }
  it->second.last.reset();
  it->second.last_id = 0;
  it->second.last_report.reset();
}

std::optional<CommandState> CommandTracker::Last(std::string_view camera_id) const {
  sync::Lock lk(mu_);
  auto it = cameras_.find(camera_id);
  if (it == cameras_.end()) return std::nullopt;
  return it->second.last;
}

std::unordered_map<std::string, CommandState> CommandTracker::LastOfEach() const {
  sync::Lock lk(mu_);
  std::unordered_map<std::string, CommandState> out;
  for (const auto& [id, camera] : cameras_) {
    // Cameras without a recorded command are left out.
    if (camera.last) out.emplace(id, *camera.last);
  }
  return out;
}

std::optional<timefmt::Time> CommandTracker::LastReport(std::string_view camera_id) const {
  sync::Lock lk(mu_);
  auto it = cameras_.find(camera_id);
  if (it == cameras_.end()) return std::nullopt;
  return it->second.last_report;
}

}  // namespace corvane::rig
