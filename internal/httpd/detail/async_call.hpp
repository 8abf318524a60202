#pragma once
// The answer of one asynchronous handler on its way back to its connection.

#include <memory>

#include "internal/httpd/http.hpp"
#include "internal/sync/mutex.hpp"

namespace corvane::httpd::detail {

// Hands the handler a Responder and delivers the one answer that counts to
// `deliver`. A responder dropped while the handler still runs (also by an
// exception) sends the fallback only once the handler has returned, so that
// recovery's report precedes the answer and nothing touches the request
// after it. Thread-safe.
class AsyncCall : public std::enable_shared_from_this<AsyncCall> {
 public:
  AsyncCall(Responder::Done deliver, Response fallback)
      : deliver_(std::move(deliver)), fallback_(std::move(fallback)) {}
  // The handler never ran (the pool stopped first): the fallback goes out,
  // which also releases the waiting connection in a defined order.
  ~AsyncCall();

  // The responder to hand the handler; call once.
  Responder NewResponder();
  // Call once the handler has returned (or thrown).
  void HandlerReturned();

 private:
  static constexpr int kDropped = -1;  // the responder's own fallback

  void answer(Response res);

  sync::Mutex mu_;
  Responder::Done deliver_ CORVANE_GUARDED_BY(mu_);  // empty once used
  Response fallback_ CORVANE_GUARDED_BY(mu_);
  bool running_ CORVANE_GUARDED_BY(mu_) = true;  // the handler has not returned yet
  bool dropped_ CORVANE_GUARDED_BY(mu_) = false;
};

}  // namespace corvane::httpd::detail
