/*
 * Coordinates the single running take. Start and Stop check the request, store it and send one
 * command per camera through the CommandTracker. Each broker outcome comes back through onOutcome,
 * which counts down outcomes_due and answers the waiting caller when the count reaches zero. Later
 * confirmations (CommandSettled) and report or watchdog calls (ReportStored, CameraOffline,
 * CameraOnline) update running_ under mu_, write the change to the store and broadcast
 * "take_camera". The atomic active_ mirrors whether running_ is set, so those calls can return
 * without locking when no take runs, and finishIfSettled closes the take once every stop command
 * has settled.
 */
#include "internal/rig/takes.hpp"

#include <algorithm>
#include <utility>

#include "internal/api/state_source.hpp"
#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/store/store.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::rig {

namespace {

using Answer = Takes::Answer;

// Only the kind and the error are filled; take, readiness and take_id keep their defaults.
Answer failure(Answer::Kind kind, Error error = {}) {
  Answer a;
  a.kind = kind;
  a.error = std::move(error);
  return a;
}

// What is left of `within` from `since` at `now`; zero once it has passed.
std::chrono::milliseconds left(const timefmt::Time& since, std::chrono::milliseconds within,
                               const timefmt::Time& now) {
  // The seconds and the signed nanosecond difference are added separately, so a negative
  // nanosecond part borrows correctly. For since 10.9 s and now 12.1 s: 2 s plus -800 ms gives 1.2
  // s. With within 5 s the rest is 3.8 s; at now 16 s the rest would be negative and clamps to
  // zero.
  auto elapsed = std::chrono::seconds(now.UnixSeconds() - since.UnixSeconds()) +
                 std::chrono::nanoseconds(now.Nanos() - since.Nanos());
  auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(within - elapsed);
  return std::max(rest, std::chrono::milliseconds::zero());
}

}  // namespace

Takes::Takes(db::DB& db, CommandTracker& commands, const api::StateSource& state, events::Hub& hub,
             ReadinessRules rules)
    : db_(db), commands_(commands), state_(state), hub_(hub), rules_(rules) {}

// The index maps an id to a position in members, and the returned pointer is only used while mu_
// is held.
Takes::Member* Takes::member(std::string_view camera_id) {
  if (!running_) return nullptr;
  auto it = running_->index.find(std::string(camera_id));
  return it == running_->index.end() ? nullptr : &running_->members[it->second];
}

Status Takes::Load() {
  auto active = store::ActiveTakeID(db_);
  if (!active) return std::unexpected(active.error().Wrap("find the running take"));
  // With no active take, running_ stays empty and active_ stays false, so every later callback
  // takes its fast path.
  if (!*active) return {};
  auto row = store::GetTake(db_, **active);
  if (!row) return std::unexpected(row.error().Wrap("read the running take"));

  const timefmt::Time now = timefmt::Time::NowUTC();
  sync::Lock lk(mu_);
  Running r;
  r.id = row->id;
  r.started_at = row->started_at;
  // Any stored state other than "stopping" resumes as running.
  r.state = row->state == "stopping" ? TakeState::kStopping : TakeState::kRunning;
  for (const store::TakeCameraRow& c : row->cameras) {
    Member m;
    m.camera_id = c.camera_id;
    m.start = FromStored(Word::kStart, c.start);
    if (c.stop) m.stop = FromStored(Word::kStop, *c.stop);
    // Seeding recording from the newest stored sample lets the first report after a restart detect
    // a change. With no sample it stays unset, and that first report only records the state.
    if (auto newest = store::NewestSample(db_, c.camera_id)) {
      m.recording = newest->recording_state == 1;
    }
    r.index.emplace(m.camera_id, r.members.size());
    r.members.push_back(std::move(m));
  }
  running_ = std::move(r);
  // active_ is set under mu_ after running_, so a fast-path reader that sees true then finds
  // running_ once it takes the lock.
  active_ = true;
  // Commands that were waiting for their cameras wait for the time they
  // have left: none when it ran out while the hub was down.
  const auto within = commands_.confirm_within();
  // Each unsettled command goes back to the tracker with what is left of its confirmation window.
  // The returned ids become start_id and stop_id so that CommandSettled can match them later.
  for (Member& m : running_->members) {
    if (!m.start.Settled()) {
      m.start_id = commands_.Restore(m.camera_id, m.start, left(m.start.sent_at, within, now));
    }
    if (m.stop && !m.stop->Settled()) {
      m.stop_id = commands_.Restore(m.camera_id, *m.stop, left(m.stop->sent_at, within, now));
    }
  }
  logging::Log("Take {} ({}) is {} again", running_->id, row->name, TakeStateName(running_->state));
  // A take stored as stopping whose stop commands all settled before the restart ends here at
  // once, because a loaded take has outcomes_due at zero.
  finishIfSettled();
  return {};
}

void Takes::Start(StartRequest request, Done done) {
  auto readiness = CheckReadiness(db_, state_, commands_, rules_, request.cameras);
  if (!readiness) {
    // kNoRows from the readiness check means a named camera is unknown, so it is reported as not
    // found rather than as an error.
    if (readiness.error().Is(ErrorKind::kNoRows)) {
      return done(failure(Answer::Kind::kNotFound, readiness.error()));
    }
    return done(failure(Answer::Kind::kError, readiness.error().Wrap("check readiness")));
  }
  if (readiness->cameras.empty()) return done(failure(Answer::Kind::kNoCameras));
  // force overrides only the readiness verdict. An empty camera set or a broker that is down still
  // refuses the start.
  if (!readiness->ready && !request.force) {
    Answer a;
    a.kind = Answer::Kind::kNotReady;
    a.readiness = *std::move(readiness);
    return done(std::move(a));
  }
  // This check comes before anything is stored, so a start refused here leaves no take row behind.
  if (!state_.Link().connected) return done(failure(Answer::Kind::kBrokerDown));

  // What each camera reported last, as the take starts.
  auto list = store::LatestStatusPerCamera(db_);
  if (!list) return done(failure(Answer::Kind::kError, list.error().Wrap("read the cameras")));
  // latest holds pointers into list, which lives until Start returns. Cameras never seen (zero
  // last_seen) get no battery or video readings at start.
  LatestReports latest;
  for (const models::CameraStatus& c : list->cameras) {
    if (!c.last_seen.IsZero()) latest.emplace(c.camera_id, &c);
  }
  std::unordered_map<std::string, bool> silent;
  // Maps each heard camera to whether the watchdog holds it offline.
  for (const api::HeardCamera& h : state_.Heard()) silent.emplace(h.camera_id, h.offline);

  const timefmt::Time started_at = timefmt::Time::NowUTC();
  std::vector<std::string> ids;
  int64_t take_id = 0;
  std::optional<Answer> refused;
  {
    // The running check and open share one hold of the lock, so two concurrent starts cannot both
    // create a take; the later one gets kRunning with the first one's id.
    sync::Lock lk(mu_);
    if (running_) {
      refused.emplace();
      refused->kind = Answer::Kind::kRunning;
      refused->take_id = running_->id;
    } else {
      take_id = open(request.name, started_at, *readiness, latest, silent, done, refused);
      if (!refused) {
        // The camera ids are copied while the lock is held, because running_ may not be read after
        // it is released.
        for (const Member& m : running_->members) ids.push_back(m.camera_id);
      }
    }
  }
  // On refusal done was never moved, so it answers here. On success it now sits in
  // running_->answer, and onOutcome calls it after the last outcome.
  if (refused) return done(*std::move(refused));
  logging::Log("Take {} started with {} cameras", take_id, ids.size());
  // All at once: each command goes out as soon as it is handed over, and
  // its outcome comes back on its own.
  for (const std::string& id : ids) {
    // onOutcome takes mu_, so the sends happen only after the lock has been released.
    commands_.Send(id, Word::kStart,
                   [this, take_id, id](CommandTracker::Id cmd, const CommandState& state,
                                       const Status&) { onOutcome(take_id, id, cmd, state); });
  }
}

int64_t Takes::open(const std::string& name, const timefmt::Time& started_at,
                    const ReadinessAnswer& readiness, const LatestReports& latest,
                    const std::unordered_map<std::string, bool>& silent, Done& done,
                    std::optional<Answer>& refused) {
  Running r;
  r.started_at = started_at;
  std::vector<store::TakeCameraRow> rows;
  for (const CameraReadiness& c : readiness.cameras) {
    // A camera listed twice in readiness is kept once, at its first position.
    if (r.index.contains(c.camera_id)) continue;
    Member m;
    m.camera_id = c.camera_id;
    // Every start command begins as sent at the take's start time, and its stored row says so
    // until the outcomes replace it.
    m.start = CommandState{Word::kStart, Progress::kSent, started_at, {}, {}};
    store::TakeCameraRow row;
    row.camera_id = c.camera_id;
    row.start = ToStored(m.start);
    if (auto it = latest.find(c.camera_id); it != latest.end()) {
      row.battery_start = it->second->battery_pct;
      row.video_start_sec = it->second->video_remaining_sec;
      m.recording = it->second->recording;
    }
    rows.push_back(std::move(row));
    r.index.emplace(m.camera_id, r.members.size());
    r.members.push_back(std::move(m));
  }
  // The take and all its camera rows go in through one call. On failure running_ is left unset and
  // done stays with the caller, which answers with refused.
  auto id = store::InsertTake(db_, name, started_at, rows);
  if (!id) {
    refused = failure(Answer::Kind::kError, id.error().Wrap("store the take"));
    return 0;
  }
  const int64_t take_id = r.id = *id;
  // Each Send callback decrements this count exactly once, so it starts at the number of cameras.
  r.outcomes_due = r.members.size();
  r.answer = std::move(done);
  for (const Member& m : r.members) {
    // A camera the watchdog holds silent is offline from the start.
    if (auto it = silent.find(m.camera_id); it != silent.end() && it->second) {
      // A failure to store this offline event is only logged; the take still opens.
      if (Status s =
              store::InsertTakeCameraEvent(db_, take_id, {m.camera_id, "offline", started_at});
          !s) {
        logging::Log("Take {}: storing that {} is offline failed: {}", take_id, m.camera_id,
                     s.error().text());
      }
    }
  }
  // running_ is assigned last, so a failed insert never leaves a half-built take visible.
  running_ = std::move(r);
  active_ = true;
  return take_id;
}

void Takes::Stop(int64_t take_id, Done done) {
  std::vector<std::string> ids;
  std::optional<Answer> refused = stopping(take_id, done, ids);
  if (refused) return done(*std::move(refused));
  logging::Log("Take {} stopping", take_id);
  // As in Start, the commands go out after stopping has released mu_, because each outcome
  // re-enters onOutcome.
  for (const std::string& id : ids) {
    commands_.Send(id, Word::kStop,
                   [this, take_id, id](CommandTracker::Id cmd, const CommandState& state,
                                       const Status&) { onOutcome(take_id, id, cmd, state); });
  }
}

std::optional<Takes::Answer> Takes::stopping(int64_t take_id, Done& done,
                                             std::vector<std::string>& ids) {
  sync::Lock lk(mu_);
  // An id other than the running take's is looked up only to tell a missing take from one that is
  // no longer running.
  if (!running_ || running_->id != take_id) {
    auto row = store::GetTake(db_, take_id);
    if (!row && row.error().Is(ErrorKind::kNoRows)) {
      return failure(Answer::Kind::kNotFound, Error("take not found"));
    }
    if (!row) return failure(Answer::Kind::kError, row.error().Wrap("read the take"));
    return failure(Answer::Kind::kNotRunning);
  }
  if (running_->state != TakeState::kRunning) return failure(Answer::Kind::kNotRunning);
  // A running take whose start outcomes are still due cannot stop yet, because the start and the
  // stop would share the one answer slot and the one counter.
  if (running_->outcomes_due > 0) return failure(Answer::Kind::kStarting);
  if (!state_.Link().connected) return failure(Answer::Kind::kBrokerDown);

  const timefmt::Time stopped_at = timefmt::Time::NowUTC();
  // The provisional stop commands are stored together with the take's "stopping" state and stop
  // time in a single transaction.
  std::vector<store::TakeCameraCommand> provisional;
  for (Member& m : running_->members) {
    m.stop = CommandState{Word::kStop, Progress::kSent, stopped_at, {}, {}};
    provisional.push_back({m.camera_id, ToStored(*m.stop)});
    ids.push_back(m.camera_id);
  }
  Status stored = db_.Transaction([&](db::Conn&) -> Status {
    if (Status s = store::SetTakeState(db_, take_id, "stopping", stopped_at); !s) return s;
    return store::SetTakeCommands(db_, take_id, /*stop=*/true, provisional);
  });
  if (!stored) {
    // Clearing the stops and the ids leaves the take running exactly as before. done was not
    // taken, so Stop answers with this error.
    for (Member& m : running_->members) m.stop.reset();
    ids.clear();
    return failure(Answer::Kind::kError, stored.error().Wrap("store the stop"));
  }
  running_->state = TakeState::kStopping;
  // The counter is re-armed for the stop's outcomes, one per camera.
  running_->outcomes_due = running_->members.size();
  running_->answer = std::move(done);
  return std::nullopt;
}

void Takes::onOutcome(int64_t take_id, const std::string& camera_id, CommandTracker::Id id,
                      const CommandState& state) {
  Done answer;
  Answer a;
  {
    sync::Lock lk(mu_);
    // Outcomes for a take that is no longer the running one are dropped.
    if (!running_ || running_->id != take_id) return;
    Member* m = member(camera_id);
    if (!m) return;
    // The command's word decides which slot the outcome fills. The tracker id is kept so that
    // CommandSettled can match the confirmation later.
    const bool stop = state.word == Word::kStop;
    if (stop) {
      m->stop_id = id;
      m->stop = state;
    } else {
      m->start_id = id;
      m->start = state;
    }
    // Only the last outcome goes on. With three cameras, the first two outcomes bring the count to
    // 2 and then 1 and return; the third brings it to zero.
    if (--running_->outcomes_due > 0) return;

    // Every outcome is in: store them together and answer.
    std::vector<store::TakeCameraCommand> commands;
    for (const Member& each : running_->members) {
      // Every member got a stop in stopping(), so dereferencing it is valid when the word is stop.
      const CommandState& c = stop ? *each.stop : each.start;
      commands.push_back({each.camera_id, ToStored(c)});
    }
    // A storing failure is only logged; the answer still goes out, built from a fresh view of the
    // take.
    if (Status s = store::SetTakeCommands(db_, take_id, stop, commands); !s) {
      logging::Log("Take {}: storing its {} commands failed: {}", take_id, stop ? "stop" : "start",
                   s.error().text());
    }
    // The answer is moved out and cleared so that it runs exactly once, after the lock has been
    // released.
    answer = std::move(running_->answer);
    running_->answer = nullptr;
    // If every stop has already settled, this ends the take and resets running_. From here on the
    // code uses only take_id, so it still works.
    if (stop) finishIfSettled();
    auto view = LoadTakeView(db_, take_id, timefmt::Time::NowUTC());
    if (!view) {
      a = failure(Answer::Kind::kError, view.error().Wrap("read the take"));
    } else {
      a.take = *std::move(view);
      // Only a start has its own event here; a stop's event comes from finishIfSettled.
      if (!stop) hub_.Broadcast(kEventTakeStarted, a.take);
    }
  }
  if (answer) answer(std::move(a));
}

void Takes::CommandSettled(CommandTracker::Id id, const std::string& camera_id,
                           const CommandState& state) {
  if (!active_.load()) return;
  sync::Lock lk(mu_);
  Member* m = member(camera_id);
  if (!m) return;
  bool stop;
  // Settlements are matched by tracker id, so a settlement for another command of the same camera
  // is ignored.
  if (m->start_id == id) {
    m->start = state;
    stop = false;
  } else if (m->stop_id == id) {
    m->stop = state;
    stop = true;
  } else {
    return;
  }
  storeCommand(*m, stop);
  announce(*m);
  if (stop) finishIfSettled();
}

void Takes::storeCommand(const Member& m, bool stop) {
  const CommandState& c = stop ? *m.stop : m.start;
  if (Status s = store::SetTakeCommand(db_, running_->id, m.camera_id, stop, ToStored(c)); !s) {
    logging::Log("Take {}: storing the {} command of {} failed: {}", running_->id, WordName(c.word),
                 m.camera_id, s.error().text());
  }
}

void Takes::announce(const Member& m) {
  // While its start commands go out, "take_started" is still to come with
  // every camera's state.
  if (running_->state == TakeState::kRunning && running_->outcomes_due > 0) return;
  auto view = LoadTakeView(db_, running_->id, timefmt::Time::NowUTC(), m.camera_id);
  // An empty camera list means the stored take lacks this camera, and nothing is sent.
  if (!view || view->cameras.empty()) {
    if (!view) {
      logging::Log("Take {}: take_camera event for {} not sent: {}", running_->id, m.camera_id,
                   view.error().text());
    }
    return;
  }
  hub_.Broadcast(kEventTakeCamera, TakeCameraChange{running_->id, std::move(view->cameras[0])});
}

void Takes::noteEvent(Member& m, std::string_view kind, const timefmt::Time& at) {
  // The event is broadcast only after it has been stored, so a storing failure also suppresses the
  // "take_camera" event.
  if (Status s =
          store::InsertTakeCameraEvent(db_, running_->id, {m.camera_id, std::string(kind), at});
      !s) {
    logging::Log("Take {}: storing that {} is {} failed: {}", running_->id, m.camera_id, kind,
                 s.error().text());
    return;
  }
  announce(m);
}

void Takes::finishIfSettled() {
  // The take finishes only while it is stopping, once all stop outcomes are in and every member's
  // stop command has settled. Any later stop settlement calls this again.
  if (!running_ || running_->state != TakeState::kStopping || running_->outcomes_due > 0) return;
  for (const Member& m : running_->members) {
    if (!m.stop || !m.stop->Settled()) return;
  }
  const int64_t id = running_->id;
  std::vector<store::TakeCameraEnd> ends;
  for (const Member& m : running_->members) {
    store::TakeCameraEnd end{m.camera_id, std::nullopt, std::nullopt};
    // With no stored sample, the end battery and video readings stay null.
    if (auto newest = store::NewestSample(db_, m.camera_id)) {
      end.battery = newest->battery_pct;
      end.video_sec = newest->video_remaining_sec;
    }
    ends.push_back(std::move(end));
  }
  // If FinishTake fails, running_ is kept, so the take remains stopping and active.
  if (Status s = store::FinishTake(db_, id, ends); !s) {
    logging::Log("Take {}: storing its end failed: {}", id, s.error().text());
    return;
  }
  // running_ is reset before the listener and the broadcast. active_ turning false sends later
  // callbacks down their fast path.
  running_.reset();
  active_ = false;
  logging::Log("Take {} stopped", id);
  if (listener_.ended) listener_.ended(timefmt::Time::NowUTC());
  auto view = LoadTakeView(db_, id, timefmt::Time::NowUTC());
  if (!view) {
    logging::Log("Take {}: take_stopped event not sent: {}", id, view.error().text());
    return;
  }
  hub_.Broadcast(kEventTakeStopped, *view);
}

void Takes::ReportStored(std::string_view camera_id, bool recording,
                         const timefmt::Time& sample_time) {
  // The relaxed load is only a shortcut; member() checks running_ again under the lock.
  if (!active_.load(std::memory_order_relaxed)) return;
  sync::Lock lk(mu_);
  Member* m = member(camera_id);
  if (!m) return;
  const std::optional<bool> was = m->recording;
  m->recording = recording;
  // Only a change from a known earlier state counts, and only while the take runs. The first
  // report after a start with no prior sample just records the state.
  if (!was || *was == recording || running_->state != TakeState::kRunning) return;
  if (recording) {
    // Recording again after it stopped on its own: its gap has ended.
    if (m->stopped_on_its_own) {
      m->stopped_on_its_own = false;
      announce(*m);
    }
    return;
  }
  // A stop the hub sent since the take started explains it.
  if (auto last = commands_.Last(camera_id); last && last->word == Word::kStop &&
                                             last->state != Progress::kRefused &&
                                             !last->sent_at.Before(running_->started_at)) {
    return;
  }
  m->stopped_on_its_own = true;
  logging::Log("Take {}: {} stopped recording on its own", running_->id, m->camera_id);
  // The event is stored at the report's sample time rather than now, so the gap begins when the
  // camera stopped.
  noteEvent(*m, "stopped_on_its_own", sample_time);
  if (listener_.stopped_on_its_own) listener_.stopped_on_its_own(m->camera_id, sample_time);
}

void Takes::CameraOffline(std::string_view camera_id, const timefmt::Time& last_seen) {
  if (!active_.load()) return;
  sync::Lock lk(mu_);
  // These offline and online events become the marks that ComputeTimeline turns into offline gaps.
  if (Member* m = member(camera_id)) noteEvent(*m, "offline", last_seen);
}

void Takes::CameraOnline(std::string_view camera_id, const timefmt::Time& at) {
  if (!active_.load()) return;
  sync::Lock lk(mu_);
  if (Member* m = member(camera_id)) noteEvent(*m, "online", at);
}

}  // namespace corvane::rig
