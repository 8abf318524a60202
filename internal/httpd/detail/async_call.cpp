/*
 * Delivers at most one answer per handler call, because deliver_ is emptied once used. A dropped
 * responder arriving while the handler runs only sets dropped_; HandlerReturned then sends the
 * fallback.
 */
#include "internal/httpd/detail/async_call.hpp"

#include <utility>

#include "internal/sync/mutex.hpp"

namespace corvane::httpd::detail {

AsyncCall::~AsyncCall() {
  if (deliver_) deliver_(std::move(fallback_));
}

Responder AsyncCall::NewResponder() {
  Response dropped;
  dropped.status = kDropped;
  return Responder([self = shared_from_this()](Response res) { self->answer(std::move(res)); },
                   std::move(dropped));
}

void AsyncCall::HandlerReturned() {
  Responder::Done deliver;
  Response res;
  {
    sync::Lock lock(mu_);
    running_ = false;
    // Nothing to do if an answer already went out or the responder is still held.
    if (!dropped_ || !deliver_) return;
    deliver = std::exchange(deliver_, nullptr);
    res = std::move(fallback_);
  }
  // The callback runs after mu_ is released.
  deliver(std::move(res));
}

void AsyncCall::answer(Response res) {
  Responder::Done deliver;
  {
    sync::Lock lock(mu_);
    if (!deliver_) return;
    if (res.status == kDropped) {
      if (running_) {
        dropped_ = true;
        return;
      }
      res = std::move(fallback_);
    }
    deliver = std::exchange(deliver_, nullptr);
  }
  deliver(std::move(res));
}

}  // namespace corvane::httpd::detail
