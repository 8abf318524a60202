#pragma once
// Stopping the statements of a task whose result is no longer wanted (the
// client that asked for it went away).
//
//   auto stop = std::make_shared<db::Interrupter>();
//   req.OnCancel([stop] { stop->Interrupt(); });  // from any thread
//   db::InterruptScope scope(stop);               // on the task's thread
//   ... db calls: each connection leased on this thread while the scope
//       lives can be interrupted through `stop` ...
//
// Interrupt stops the statement running now on such a connection (it fails
// with "interrupted (9)") and makes every later lease under the same
// interrupter fail the same way. A connection is only ever interrupted while
// it is leased under the interrupter: its lease detaches it before the pool
// gets it back, so another task's statement is never hit.

#include <memory>
#include <vector>

#include "internal/sync/mutex.hpp"

struct sqlite3;

namespace corvane::db {

class Conn;
class DB;

// Thread-safe.
class Interrupter {
 public:
  void Interrupt();
  bool Interrupted() const;

 private:
  friend class Conn;
  friend class DB;
  // False (and nothing attached) when already interrupted.
  bool attach(sqlite3* db);
  void detach(sqlite3* db);

  mutable sync::Mutex mu_;
  bool interrupted_ CORVANE_GUARDED_BY(mu_) = false;
  std::vector<sqlite3*> leased_ CORVANE_GUARDED_BY(mu_);
};

// Makes `interrupter` the one for the connections this thread leases while
// the scope lives (scopes nest; the previous one comes back at the end).
// A null interrupter stands for none.
class InterruptScope {
 public:
  explicit InterruptScope(std::shared_ptr<Interrupter> interrupter);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // The innermost scope's interrupter on this thread; null outside scopes.
  static const std::shared_ptr<Interrupter>& Current();

 private:
  std::shared_ptr<Interrupter> previous_;
};

}  // namespace corvane::db
