#pragma once
// The TLS layer's first error text during a connection attempt: the MQTT
// client reports a failed handshake only by a code, so the hub collects the
// TLS layer's own lines through the client's TLS error callback.
//
// Threads: safe from any thread. A leaf lock: the client calls in with its
// own lock held.

#include <cstddef>
#include <string>

#include "internal/sync/mutex.hpp"

namespace corvane::mqtt {

class TlsErrors {
 public:
  // Forgets the text of the last attempt.
  void Reset();
  // Keeps `text` when it is the first line since Reset. OpenSSL's lines
  // read "<thread id>:error:<code>:<library>:<function>:<reason>:<source
  // file>:<line>:" with a line end; kept from "error:" to the reason.
  void Add(const std::string& text);
  // The first line kept since Reset; empty when none came.
  std::string First();

  // The client library's callback for the TLS layer's error lines, `self`
  // being the TlsErrors. Returning 0 ends the report after its first line,
  // the one kept.
  static int OnError(const char* line, size_t length, void* self);

 private:
  sync::Mutex mu_;
  std::string first_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::mqtt
