#include "internal/mqtt/publication_tracker.hpp"

#include <mqtt/async_client.h>

#include <limits>
#include <utility>

#include "internal/mqtt/paho_options.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::mqtt {

namespace {

Status timedOutStatus(const std::string& topic) {
  return Fail("publish to " + topic + " timed out", ErrorKind::kTimeout);
}

}  // namespace

PublicationTracker::PublicationTracker(task::LoopThread& loop)
    : deadlines_(loop),
      // Unbounded: the client's callbacks hand completions over and must
      // never wait for room.
      completions_(std::numeric_limits<size_t>::max(), [](Finished& f) { complete(f); }) {
  // Commands come seldom: no thread waits for them in between.
  completions_.EndWhenIdle(kHelperLinger);
  completions_.Start();
}

PublicationTracker::~PublicationTracker() { Stop(); }

uint64_t PublicationTracker::Add(const std::string& topic, Done done) {
  {
    sync::Lock lk(mu_);
    if (!stopped_) {
      const uint64_t id = next_id_++;
      Waiting& w = waiting_[id];
      w.topic = topic;
      w.done = std::move(done);
      w.deadline = deadlines_.After(kPublishWait, [this, id] { timedOut(id); });
      return id;
    }
  }
  done(Fail("not Connected"));
  return 0;
}

void PublicationTracker::SetToken(uint64_t id, Token token) {
  sync::Lock lk(mu_);
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;  // completed already
  it->second.token = std::move(token);
  if (it->second.refused) finishInTime(id, std::nullopt);
}

void PublicationTracker::Confirmed(uint64_t id) {
  sync::Lock lk(mu_);
  finishInTime(id, Status{});
}

void PublicationTracker::Refused(uint64_t id) {
  sync::Lock lk(mu_);
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;
  it->second.refused = true;
  // The failure's text comes from the token, which may not be set yet.
  if (it->second.token) finishInTime(id, std::nullopt);
}

void PublicationTracker::Failed(uint64_t id, Error err) {
  sync::Lock lk(mu_);
  finishInTime(id, std::unexpected(std::move(err)));
}

void PublicationTracker::finishInTime(uint64_t id, std::optional<Status> result) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;
  if (!deadlines_.Cancel(it->second.deadline)) return;  // timed out already
  finish(it, std::move(result));
}

void PublicationTracker::finish(std::map<uint64_t, Waiting>::iterator it,
                                std::optional<Status> result) {
  Waiting& w = it->second;
  completions_.Push(
      Finished{std::move(w.topic), std::move(w.done), std::move(w.token), std::move(result)});
  waiting_.erase(it);
}

void PublicationTracker::timedOut(uint64_t id) {
  sync::Lock lk(mu_);
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;
  finish(it, timedOutStatus(it->second.topic));
}

void PublicationTracker::complete(Finished& f) {
  if (!f.result) {
    // A refused publication: the token has the client's error, which its
    // wait reports as the exception a blocking wait would have thrown.
    f.result = Fail("publish to " + f.topic + " failed");
    try {
      f.token->wait_for(1s);
    } catch (const ::mqtt::exception& ex) {
      f.result = Fail(ClientErrorText(ex));
    }
  }
  f.done(std::move(*f.result));
}

void PublicationTracker::Stop() {
  // No deadline runs from here on (one running now has finished), so the
  // timer's callbacks cannot wait for mu_ while it is held below.
  deadlines_.Stop();
  {
    sync::Lock lk(mu_);
    stopped_ = true;
    while (!waiting_.empty()) {
      auto it = waiting_.begin();
      finish(it, timedOutStatus(it->second.topic));
    }
  }
  completions_.StopAfterDraining(std::chrono::steady_clock::time_point::max());
}

}  // namespace corvane::mqtt
