#pragma once
// Completes the broker link's publications: each is registered before it is
// handed to the MQTT client, and completed once, by the first of the
// broker's confirmation, the client's failure report, its deadline or Stop.
// The deadlines are kept by a task::DeadlineTimer on the loop the tracker is
// given; completions run one at a time on a completion thread of the
// tracker's own, so a completion that does short blocking work (a database
// statement) delays no deadline and no other timer on the loop. That thread
// runs only while there are completions (it ends kHelperLinger after the
// last).
//
// Threads: every call is safe from any thread; the client's callbacks call
// Confirmed and Refused with the client's lock held.
// Lock order: the client's lock, then mu_, then the deadline timer's lock;
// completions run with none of them held.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "internal/errors/error.hpp"
#include "internal/sync/mutex.hpp"
#include "internal/task/deadline_timer.hpp"
#include "internal/task/loop_thread.hpp"
#include "internal/task/work_queue.hpp"

namespace mqtt {
class delivery_token;
}

namespace corvane::mqtt {

using namespace std::chrono_literals;

// How long a publication waits for the broker to confirm it.
inline constexpr std::chrono::milliseconds kPublishWait = 3s;
// How long a helper thread for seldom work (completions, the subscription
// after a connection) waits for more before it ends.
inline constexpr std::chrono::milliseconds kHelperLinger = 2s;

class PublicationTracker {
 public:
  using Done = std::function<void(Status)>;
  using Token = std::shared_ptr<::mqtt::delivery_token>;

  // Deadlines on `loop`, which must outlive the tracker.
  explicit PublicationTracker(task::LoopThread& loop);
  // Stop.
  ~PublicationTracker();
  PublicationTracker(const PublicationTracker&) = delete;
  PublicationTracker& operator=(const PublicationTracker&) = delete;

  // Registers a publication on `topic`, due in kPublishWait, and returns
  // its id. After Stop, `done` is called at once with "not Connected" and 0
  // is returned.
  uint64_t Add(const std::string& topic, Done done);

  // The client's token for the publication, from which a failure's text is
  // read.
  void SetToken(uint64_t id, Token token);
  // From the client's callbacks: the broker confirmed the whole exchange;
  // the client reports a failure (completed once the token is set).
  void Confirmed(uint64_t id);
  void Refused(uint64_t id);
  // The client did not take the publication.
  void Failed(uint64_t id, Error err);

  // Completes every publication still waiting as timed out, and returns
  // once every completion has run; the completion thread ends. Safe to
  // call again.
  void Stop();

 private:
  struct Waiting {
    std::string topic;
    Done done;
    Token token;
    task::DeadlineTimer::Id deadline = 0;
    bool refused = false;  // the client reported a failure
  };
  struct Finished {
    std::string topic;
    Done done;
    Token token;
    // Empty for a refused publication: its token has the client's error.
    std::optional<Status> result;
  };

  // Completes the publication `id` with `result` unless its deadline has
  // passed (the deadline then completes it as timed out).
  void finishInTime(uint64_t id, std::optional<Status> result) CORVANE_REQUIRES(mu_);
  // Hands the publication to the completion thread.
  void finish(std::map<uint64_t, Waiting>::iterator it, std::optional<Status> result)
      CORVANE_REQUIRES(mu_);
  // The deadline of `id` came first.
  void timedOut(uint64_t id);
  // On the completion thread.
  static void complete(Finished& f);

  sync::Mutex mu_;
  std::map<uint64_t, Waiting> waiting_ CORVANE_GUARDED_BY(mu_);
  uint64_t next_id_ CORVANE_GUARDED_BY(mu_) = 1;
  bool stopped_ CORVANE_GUARDED_BY(mu_) = false;

  task::DeadlineTimer deadlines_;
  task::WorkQueue<Finished> completions_;
};

}  // namespace corvane::mqtt
