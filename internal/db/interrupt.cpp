/*
 * Keeps, per thread, the interrupter that new leases attach to, and, per interrupter, the
 * connections leased under it. One mutex guards the flag and the list, so Interrupt, attach and
 * detach always see them consistently.
 */
#include "internal/db/interrupt.hpp"
#include "internal/sync/mutex.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace corvane::db {

namespace {
thread_local std::shared_ptr<Interrupter> current_interrupter;
}  // namespace

void Interrupter::Interrupt() {
  sync::Lock lock(mu_);
  interrupted_ = true;
  // Under the lock: a lease cannot give its connection back meanwhile.
  for (sqlite3* db : leased_) sqlite3_interrupt(db);
}

bool Interrupter::Interrupted() const {
  sync::Lock lock(mu_);
  return interrupted_;
}

// Testing the flag under the lock Interrupt takes means a connection is either refused here or
// sure to be hit by any later Interrupt.
bool Interrupter::attach(sqlite3* db) {
  sync::Lock lock(mu_);
  if (interrupted_) return false;
  leased_.push_back(db);
  return true;
}

void Interrupter::detach(sqlite3* db) {
  sync::Lock lock(mu_);
  auto it = std::find(leased_.begin(), leased_.end(), db);
  if (it != leased_.end()) leased_.erase(it);
}

InterruptScope::InterruptScope(std::shared_ptr<Interrupter> interrupter)
    : previous_(std::exchange(current_interrupter, std::move(interrupter))) {}

InterruptScope::~InterruptScope() { current_interrupter = std::move(previous_); }

const std::shared_ptr<Interrupter>& InterruptScope::Current() { return current_interrupter; }

}  // namespace corvane::db
