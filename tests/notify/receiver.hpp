#pragma once
// A webhook receiver on 127.0.0.1 for the tests: plain HTTP or HTTPS, it
// reads each request whole and answers from a script of statuses, or not
// at all.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::testing {

class Receiver {
 public:
  struct Options {
    // The statuses of the first answers, in order; 200 after them.
    std::vector<unsigned> answers = {};
    // Reads each request and never answers, holding the connection open.
    bool silent = false;
    // HTTPS with this certificate and key (PEM files) when set.
    std::string cert_file = {};
    std::string key_file = {};
  };
  struct Request {
    std::string target;  // path and query
    std::string content_type;
    std::string signature;  // X-Corvane-Signature, "" when absent
    std::string body;
  };

  explicit Receiver(Options options);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // "http://127.0.0.1:<port><path>" (https with a certificate).
  std::string Url(const std::string& path = "/hook") const;
  uint16_t port() const;
  // The requests read so far, in order.
  std::vector<Request> Requests() const;
  // Waits until `n` requests have been read; false after 15 s.
  bool WaitForRequests(size_t n) const;
  // TLS handshakes that failed (the client refused the certificate).
  size_t FailedHandshakes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testing
