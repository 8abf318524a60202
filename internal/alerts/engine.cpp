/*
 * Raises and clears alerts from calls on any thread and from periodic checks, all applied on one
 * loop thread. Producer calls compare a camera's levels in cameras_ under mu_ and post Steps; the
 * loop applies each Step against active_, keyed by kind and camera, then stores, broadcasts and
 * notifies. Each save first records the alert in unsaved_ with a bumped version and drops it only
 * if the version is still the same after the write, so a failed or overtaken write is retried by
 * flushUnsaved on the next tick. Start loads the active alerts and the next id on the loop before
 * the tickers begin. Ack works on the caller's thread against unsaved_ or the database, then posts
 * the loop's share of the change.
 */
#include "internal/alerts/engine.hpp"

#include <algorithm>
#include <future>

#include <fmt/format.h>

#include "internal/alerts/alert_row.hpp"
#include "internal/alerts/rules.hpp"
#include "internal/db/db.hpp"
#include "internal/events/hub.hpp"
#include "internal/logging/log.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/store/store.hpp"

namespace corvane::alerts {

namespace {

// Free bytes divided by this are truncated: 209,715,199 bytes gives 199 MB.
constexpr int64_t kMiB = 1024 * 1024;

// Second-resolution UTC text for use inside messages.
std::string clock(const timefmt::Time& t) { return t.InUTC().RFC3339Seconds(); }

}  // namespace

Engine::Engine(db::DB& db, events::Hub& hub, const api::StateSource& state, Settings settings)
    : db_(db), hub_(hub), state_(state), settings_(settings) {}

Engine::~Engine() { Stop(); }

// notifiers_ is read on the loop thread without a lock, so it must be filled before Start.
void Engine::AddNotifier(Notifier& notifier) { notifiers_.push_back(&notifier); }

// Both reads run on the caller's thread, and either failure returns before anything is posted.
Status Engine::Start() {
  auto rows = store::ActiveAlerts(db_);
  if (!rows) return std::unexpected(rows.error());
  auto next_id = store::NextAlertID(db_);
  if (!next_id) return std::unexpected(next_id.error());
  std::promise<void> loaded;
  // Loading runs on the loop because active_ and next_id_ belong to that thread; `loaded` is
  // captured by reference, which holds because the caller waits for it below.
  loop_.Post([this, rows = *std::move(rows), next_id = *next_id, &loaded] {
    next_id_ = next_id;
    std::vector<Alert> taken_up;
    sync::Lock lk(mu_);
    for (const store::AlertRow& row : rows) {
      const Alert a = AlertOf(row);
      taken_up.push_back(a);
      const std::string camera = a.camera_id.value_or("");
      // With two rows of the same kind and camera, the first one wins; the later one is still
      // passed to Started.
      if (!active_.emplace(Key{a.kind, camera}, a).second) continue;
      countActive(a.kind, a.severity, 1);
      if (camera.empty()) continue;
      CameraLevels& c = cameras_[camera];
      // Rebuilding the levels keeps producer calls from raising an active alert again.
      // command_unconfirmed comes back without unconfirmed_wants, so no sample clears it, only a
      // confirmed command.
      switch (a.kind) {
        case Kind::kBatteryLow:
          c.battery = a.severity;
          break;
        case Kind::kVideoLow:
          c.video = a.severity;
          break;
        case Kind::kCameraOffline:
          c.offline = true;
          break;
        case Kind::kCommandUnconfirmed:
          c.unconfirmed = true;
          break;
        case Kind::kStoppedOnItsOwn:
          c.stopped = true;
          break;
        default:
          break;
      }
    }
    // Released before the notifiers run, which mu_ being a leaf lock requires.
    lk.Unlock();
    for (Notifier* n : notifiers_) n->Started(taken_up);
    loaded.set_value();
  });
  // Start returns only after the alerts are loaded and Started has run.
  loaded.get_future().wait();
  // kAtOnce: the first check runs straight away instead of one period later.
  link_ticker_.emplace(
      loop_, settings_.link_check_every,
      [this](std::stop_token) {
        flushUnsaved();
        checkLink();
        checkStorage();
        checkHeard();
        for (Notifier* n : notifiers_) n->Tick();
      },
      task::Ticker::First::kAtOnce);
  disk_ticker_.emplace(
      loop_, settings_.disk_check_every, [this](std::stop_token) { checkDisk(); },
      task::Ticker::First::kAtOnce);
  link_ticker_->Start();
  disk_ticker_->Start();
  return {};
}

void Engine::Stop() {
  if (link_ticker_) link_ticker_->Stop();
  if (disk_ticker_) disk_ticker_->Stop();
  loop_.Stop();
}

// The promise makes the caller wait until this task, and every task posted before it, has run.
void Engine::CheckNow() {
  std::promise<void> done;
  loop_.Post([this, &done] {
    flushUnsaved();
    checkLink();
    checkStorage();
    checkHeard();
    checkDisk();
    done.set_value();
  });
  done.get_future().wait();
}

// ------------------------------------------------------------ ingestion side

void Engine::ReportStored(const models::StatusLog& sample, const timefmt::Time& received) {
  const bool recording = sample.recording_state == 1;
  std::vector<Step> steps;
  {
    sync::Lock lk(mu_);
    // Lookup by string_view needs no copy of the id; an unknown camera starts with empty levels.
    auto it = cameras_.find(std::string_view(sample.camera_id));
    if (it == cameras_.end()) {
      it = cameras_.emplace(sample.camera_id, CameraLevels{}).first;
    }
    CameraLevels& c = it->second;
    if (sample.battery_pct) {
      // The band and the current level decide the new level; only a change in level gives a Step,
      // which carries the reading for the message.
      auto level = Evaluate(BatteryBand(settings_.battery_pct), c.battery, *sample.battery_pct);
      if (level != c.battery) {
        c.battery = level;
        steps.push_back(
            {Kind::kBatteryLow, sample.camera_id, level, received, *sample.battery_pct, {}});
      }
    }
    if (sample.video_remaining_sec) {
      auto level = Evaluate(VideoBand(settings_.video_sec), c.video, *sample.video_remaining_sec);
      if (level != c.video) {
        c.video = level;
        steps.push_back(
            {Kind::kVideoLow, sample.camera_id, level, received, *sample.video_remaining_sec, {}});
      }
    }
    // Clears only on the awaited state: after an unconfirmed start (wants true), a sample with
    // recording_state 1 clears it and a stopped sample does not.
    if (c.unconfirmed && c.unconfirmed_wants && *c.unconfirmed_wants == recording) {
      c.unconfirmed = false;
      c.unconfirmed_wants.reset();
      steps.push_back({Kind::kCommandUnconfirmed, sample.camera_id, std::nullopt, received, 0, {}});
    }
    // Any sample that shows recording clears stopped_on_its_own.
    if (c.stopped && recording) {
      c.stopped = false;
      steps.push_back({Kind::kStoppedOnItsOwn, sample.camera_id, std::nullopt, received, 0, {}});
    }
  }
  // Posted after the lock is released; the loop applies the Steps in the order built here.
  if (!steps.empty()) post(std::move(steps));
}

void Engine::CameraOffline(std::string_view camera_id, const timefmt::Time& last_seen) {
  {
    sync::Lock lk(mu_);
    CameraLevels& c = cameras_[std::string(camera_id)];
    // Already offline: repeated watchdog calls raise only once.
    if (c.offline) return;
    c.offline = true;
  }
  // Raised at the current time, with the last heartbeat put into the message text.
  post({{Kind::kCameraOffline, std::string(camera_id), Severity::kWarning, timefmt::Time::NowUTC(),
         0, clock(last_seen)}});
}

void Engine::CameraOnline(std::string_view camera_id, const timefmt::Time& at) {
  {
    sync::Lock lk(mu_);
    auto it = cameras_.find(camera_id);
    // Unknown camera, or one that is not offline: nothing to clear.
    if (it == cameras_.end() || !it->second.offline) return;
    it->second.offline = false;
  }
  post({{Kind::kCameraOffline, std::string(camera_id), std::nullopt, at, 0, {}}});
}

void Engine::CameraRemoved(std::string_view camera_id, const timefmt::Time& at) {
  {
    sync::Lock lk(mu_);
    if (auto it = cameras_.find(camera_id); it != cameras_.end()) cameras_.erase(it);
  }
  std::vector<Step> steps;
  // Clears for all five camera kinds are posted whatever is active; apply ignores a clear that
  // finds no active alert.
  for (Kind kind : {Kind::kCameraOffline, Kind::kBatteryLow, Kind::kVideoLow,
                    Kind::kCommandUnconfirmed, Kind::kStoppedOnItsOwn}) {
    steps.push_back({kind, std::string(camera_id), std::nullopt, at, 0, {}});
  }
  post(std::move(steps));
}

void Engine::CommandSettled(std::string_view camera_id, bool start, bool confirmed,
                            const timefmt::Time& at) {
  {
    sync::Lock lk(mu_);
    CameraLevels& c = cameras_[std::string(camera_id)];
    if (confirmed) {
      if (!c.unconfirmed) return;
      c.unconfirmed = false;
      c.unconfirmed_wants.reset();
    } else {
      // A second unconfirmed command keeps the one alert, now waiting for
      // the newer command's state.
      const bool was = c.unconfirmed;
      c.unconfirmed = true;
      c.unconfirmed_wants = start;
      // An alert was already raised: it stays, now waiting for the newer command's state.
      if (was) return;
    }
  }
  // A confirmed command posts a clear; an unconfirmed one posts a warning, with "start" or "stop"
  // used in the message.
  post({{Kind::kCommandUnconfirmed, std::string(camera_id),
         confirmed ? std::nullopt : std::optional<Severity>(Severity::kWarning), at, 0,
         start ? "start" : "stop"}});
}

void Engine::StoppedOnItsOwn(std::string_view camera_id, const timefmt::Time& at) {
  {
    sync::Lock lk(mu_);
    CameraLevels& c = cameras_[std::string(camera_id)];
    if (c.stopped) return;
    c.stopped = true;
  }
  post({{Kind::kStoppedOnItsOwn, std::string(camera_id), Severity::kCritical, at, 0, {}}});
}

void Engine::TakeEnded(const timefmt::Time& at) {
  std::vector<Step> steps;
  {
    sync::Lock lk(mu_);
    // Every camera whose stopped flag is set gets its own clear step.
    for (auto& [id, c] : cameras_) {
      if (!c.stopped) continue;
      c.stopped = false;
      steps.push_back({Kind::kStoppedOnItsOwn, id, std::nullopt, at, 0, {}});
    }
  }
  if (!steps.empty()) post(std::move(steps));
}

void Engine::post(std::vector<Step> steps) {
  // The Steps of one call run in a single loop task, one after another.
  loop_.Post([this, steps = std::move(steps)] {
    for (const Step& s : steps) apply(s);
  });
}

// ----------------------------------------------------------------- the loop

bool Engine::stored(const Status& s, std::string_view what) {
  // Tracks failure episodes: only the first failure and the first success after failures are
  // logged.
  if (s) {
    if (store_failing_) logging::Log("Alerts: alerts are stored again");
    store_failing_ = false;
    return true;
  }
  if (!store_failing_) {
    logging::Log("Alerts: {} failed: {}", what, s.error().text());
  }
  store_failing_ = true;
  return false;
}

void Engine::countActive(Kind kind, Severity severity, int64_t delta) {
  // Gauge cell per kind and severity; a raise adds one, a clear removes one, and a severity change
  // moves one between cells.
  metrics::Alerts().active[static_cast<size_t>(kind)][static_cast<size_t>(severity)].Add(delta);
}

std::string Engine::cameraLabel(const std::string& camera_id) {
  // A camera that cannot be read, or has an empty name or one equal to its id, gives the id alone;
  // "Stage left" and "cam-1" give "Stage left (cam-1)".
  auto cam = store::getCamera(db_, camera_id, store::NullMac::kAbsent);
  if (!cam || cam->friendly_name.empty() || cam->friendly_name == camera_id) return camera_id;
  return fmt::format("{} ({})", cam->friendly_name, camera_id);
}

std::string Engine::messageOf(const Step& s, Severity severity) {
  // Empty for hub-wide alerts, whose messages do not use it.
  const std::string who = s.camera_id ? cameraLabel(*s.camera_id) : "";
  switch (s.kind) {
    case Kind::kCameraOffline:
      return fmt::format("{} is offline: no heartbeat since {}", who, s.text);
    case Kind::kBatteryLow:
      // A critical battery step with value 14 for "cam-1" reads "cam-1: battery critically low at
      // 14%".
      return fmt::format("{}: battery {} at {}%", who,
                         severity == Severity::kCritical ? "critically low" : "low", s.value);
    case Kind::kVideoLow:
      return fmt::format("{}: {} of recording time left ({} s)", who,
                         severity == Severity::kCritical ? "less than a minute" : "little",
                         s.value);
    case Kind::kCommandUnconfirmed:
      return fmt::format("{}: the {} command was not confirmed by the camera", who, s.text);
    case Kind::kStoppedOnItsOwn:
      return fmt::format("{} stopped recording on its own during the take", who);
    case Kind::kBrokerDown:
      return fmt::format("The MQTT broker {} is unreachable since {}", s.text, clock(s.at));
    case Kind::kStorageFailing:
      return fmt::format("Status reports cannot be stored: {}", s.text);
    case Kind::kDiskLow:
      return fmt::format("{} MB free on the database's volume (alert below {} MB)", s.value,
                         settings_.min_free_mb);
  }
  return {};
}

void Engine::apply(const Step& s) {
  // Hub-wide alerts use an empty camera id in the key.
  const Key key{s.kind, s.camera_id.value_or("")};
  auto it = active_.find(key);
  // A clear that finds no active alert does nothing, which lets callers post clears without
  // checking.
  if (!s.level) {
    if (it == active_.end()) return;
    Alert a = it->second;
    active_.erase(it);
    // The gauge is decremented by the stored alert's severity, not the Step's.
    countActive(s.kind, a.severity, -1);
    a.cleared_at = s.at.InUTC();
    // Taken out of active_ before saving, so a new raise is possible even if this clear is not
    // stored.
    announce(Change::kCleared, save(std::move(a), "clearing an alert"));
    return;
  }
  if (it != active_.end()) {
    // Only a rise to critical changes an active alert.
    Alert& a = it->second;
    // An alert at the same level, or a Step down to warning, stays as it is: a battery alert that
    // went critical stays critical until it clears.
    if (a.severity == *s.level || *s.level == Severity::kWarning) return;
    countActive(s.kind, a.severity, -1);
    countActive(s.kind, *s.level, 1);
    a.severity = *s.level;
    a.message = messageOf(s, *s.level);
    a = save(a, "raising an alert to critical");
    announce(Change::kRaised, a);
    return;
  }
  // The id is taken before storing, so an alert that cannot be stored still keeps its id.
  Alert a{.id = next_id_++,
          .kind = s.kind,
          .severity = *s.level,
          .camera_id = s.camera_id,
          .message = messageOf(s, *s.level),
          .raised_at = s.at.InUTC()};
  countActive(s.kind, a.severity, 1);
  logging::Log("Alert {} raised ({}): {}", a.id, SeverityName(a.severity), a.message);
  a = save(std::move(a), "storing an alert");
  // Entered in active_ whether or not the save succeeded.
  active_.emplace(key, a);
  announce(Change::kRaised, a);
}

Alert Engine::save(Alert alert, std::string_view what) {
  uint64_t version = 0;
  {
    sync::Lock lk(unsaved_mu_);
    // operator[] creates the entry for a new alert.
    Pending& p = unsaved_[alert.id];
    // An acknowledgement made while the alert waited to be stored.
    if (!alert.acked_at && p.alert.acked_at) {
      alert.acked_at = p.alert.acked_at;
      alert.acked_by = p.alert.acked_by;
    }
    p.alert = alert;
    version = ++p.version;
  }
  // On failure the entry stays in unsaved_ for flushUnsaved.
  if (!stored(store::SaveAlert(db_, RowOf(alert)), what)) return alert;
  {
    sync::Lock lk(unsaved_mu_);
    // Erased only if no Ack bumped the version during the write, so a newer state is never lost.
    if (auto it = unsaved_.find(alert.id); it != unsaved_.end() && it->second.version == version) {
      unsaved_.erase(it);
    }
  }
  // As stored: an acknowledgement through the database may have crossed.
  auto row = store::GetAlert(db_, alert.id);
  // If the read fails, the alert is returned as written.
  if (!row) return alert;
  return AlertOf(*row);
}

void Engine::flushUnsaved() {
  std::vector<Pending> waiting;
  {
    sync::Lock lk(unsaved_mu_);
    // Copies under the lock and writes without it; std::map is ordered by id, so the oldest alerts
    // go first.
    for (const auto& [id, p] : unsaved_) waiting.push_back(p);
  }
  for (const Pending& p : waiting) {
    // The first failure ends this round; the rest wait for the next tick.
    if (!stored(store::SaveAlert(db_, RowOf(p.alert)), "storing an alert")) return;
    sync::Lock lk(unsaved_mu_);
    if (auto it = unsaved_.find(p.alert.id);
        it != unsaved_.end() && it->second.version == p.version) {
      unsaved_.erase(it);
    }
  }
}

std::vector<Alert> Engine::Unsaved() const {
  sync::Lock lk(unsaved_mu_);
  std::vector<Alert> out;
  out.reserve(unsaved_.size());
  // A snapshot copied under the lock.
  for (const auto& [id, p] : unsaved_) out.push_back(p.alert);
  return out;
}

void Engine::announce(Change change, const Alert& alert) {
  switch (change) {
    case Change::kRaised:
      hub_.Broadcast(kEventAlertRaised, alert);
      break;
    case Change::kCleared:
      // Only clears are logged here; raises are logged in apply.
      logging::Log("Alert {} cleared: {}", alert.id, alert.message);
      hub_.Broadcast(kEventAlertCleared, alert);
      break;
    case Change::kAcked:
      hub_.Broadcast(kEventAlertAcked, alert);
      break;
  }
  notify(change, alert);
}

void Engine::notify(Change change, const Alert& alert) {
  // With no notifiers, the database reads below are skipped.
  if (notifiers_.empty()) return;
  AlertChange c{change, alert, std::nullopt};
  if (alert.camera_id) {
    // A camera that cannot be read leaves `camera` null; a camera with no sample gets an empty
    // StatusLog.
    if (auto cam = store::getCamera(db_, *alert.camera_id, store::NullMac::kAbsent)) {
      auto newest = store::NewestSample(db_, *alert.camera_id);
      c.camera = models::NewCameraStatus(*std::move(cam),
                                         newest ? *std::move(newest) : models::StatusLog{});
    }
  }
  for (Notifier* n : notifiers_) n->Notify(c);
}

void Engine::checkLink() {
  const api::LinkState link = state_.Link();
  const Key key{Kind::kBrokerDown, ""};
  // active_ is read without a lock because the checks run only on the loop.
  const bool raised = active_.contains(key);
  if (link.connected) {
    if (raised) apply({Kind::kBrokerDown, std::nullopt, std::nullopt, timefmt::Time::NowUTC()});
    return;
  }
  const timefmt::Time now = timefmt::Time::NowUTC();
  // Down since 12:00:00 with broker_down_after of 30 s: raised at the first check at or after
  // 12:00:30, dated 12:00:00.
  if (raised || now.Before(link.since.Add(settings_.broker_down_after))) return;
  apply({Kind::kBrokerDown, std::nullopt, Severity::kCritical, link.since.InUTC(), 0, link.broker});
}

void Engine::checkStorage() {
  const Key key{Kind::kStorageFailing, ""};
  const bool raised = active_.contains(key);
  const bool writable = db_.Storage().Writable();
  // The alert already matches the storage: writable with no alert, or failing with one.
  if (writable == !raised) return;
  if (writable) {
    apply({Kind::kStorageFailing, std::nullopt, std::nullopt, timefmt::Time::NowUTC()});
    return;
  }
  const db::StorageState st = db_.Storage().State();
  // Dated from when storage began failing; with no error text the message says "write failure".
  apply({Kind::kStorageFailing, std::nullopt, Severity::kCritical, st.since.InUTC(), 0,
         st.last_error.value_or("write failure")});
}

void Engine::checkDisk() {
  // A threshold of zero or less turns the check off; unknown free space skips it.
  if (settings_.min_free_mb <= 0) return;
  const db::StorageState st = db_.Storage().State();
  if (!st.free_bytes) return;
  const int64_t free_mb = static_cast<int64_t>(*st.free_bytes / kMiB);
  const bool raised = active_.contains(Key{Kind::kDiskLow, ""});
  // Clears at 10% above the threshold, and at least 1 MB above it: 200 gives 220, 5 gives 6.
  const int64_t clear_at = settings_.min_free_mb + std::max<int64_t>(settings_.min_free_mb / 10, 1);
  if (!raised && free_mb < settings_.min_free_mb) {
    apply({Kind::kDiskLow, std::nullopt, Severity::kWarning, timefmt::Time::NowUTC(), free_mb, {}});
  } else if (raised && free_mb >= clear_at) {
    apply({Kind::kDiskLow, std::nullopt, std::nullopt, timefmt::Time::NowUTC()});
  }
}

void Engine::checkHeard() {
  std::vector<std::string> offline;
  for (const auto& [key, a] : active_) {
    if (key.first == Kind::kCameraOffline) offline.push_back(key.second);
  }
  if (offline.empty()) return;
  for (const api::HeardCamera& h : state_.Heard()) {
    // Only cameras that have an offline alert and are reported as not offline are cleared.
    if (h.offline || std::find(offline.begin(), offline.end(), h.camera_id) == offline.end()) {
      continue;
    }
    {
      sync::Lock lk(mu_);
      // Reset so a later CameraOffline can raise again.
      cameras_[h.camera_id].offline = false;
    }
    apply({Kind::kCameraOffline, h.camera_id, std::nullopt, h.last_heartbeat.InUTC()});
  }
}

// ---------------------------------------------------------------------- API

Result<Alert> Engine::Ack(int64_t id, std::string_view by) {
  const timefmt::Time now = timefmt::Time::NowUTC();
  std::optional<Alert> acked;
  bool now_acked = false;
  {
    // Not stored yet: acknowledged in memory, stored with the rest.
    sync::Lock lk(unsaved_mu_);
    // A pending alert is acknowledged in memory, with a bumped version so a save in flight keeps
    // the entry; flushUnsaved stores it.
    if (auto it = unsaved_.find(id); it != unsaved_.end()) {
      Pending& p = it->second;
      if (!p.alert.acked_at) {
        p.alert.acked_at = now;
        p.alert.acked_by = std::string(by);
        ++p.version;
        now_acked = true;
      }
      acked = p.alert;
    }
  }
  if (!acked) {
    // The returned flag tells a new acknowledgement from an earlier one.
    auto done = store::AckAlert(db_, id, now, by);
    if (!done) return std::unexpected(done.error());
    auto row = store::GetAlert(db_, id);
    if (!row) return std::unexpected(row.error());
    acked = AlertOf(*row);
    now_acked = *done;
  }
  // A repeated acknowledgement returns the alert without broadcasting or notifying.
  if (now_acked) {
    hub_.Broadcast(kEventAlertAcked, *acked);
    // active_ belongs to the loop, so its copy is updated by a posted task.
    loop_.Post([this, a = *acked] {
      // The loop's copy of an active alert learns it too.
      auto it = active_.find(Key{a.kind, a.camera_id.value_or("")});
      // The id check keeps a newer alert of the same kind and camera from taking the
      // acknowledgement.
      if (it != active_.end() && it->second.id == a.id && !it->second.acked_at) {
        it->second.acked_at = a.acked_at;
        it->second.acked_by = a.acked_by;
      }
      // Tries to store an acknowledgement still waiting in unsaved_ right away.
      flushUnsaved();
      notify(Change::kAcked, a);
    });
  }
  return *acked;
}

}  // namespace corvane::alerts
