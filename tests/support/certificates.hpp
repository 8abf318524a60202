#pragma once
// Certificates and password files made by the tests themselves, with the
// real tools (openssl, mosquitto_passwd), for brokers that speak TLS or ask
// for credentials.

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace corvane::testing {

// Runs a tool to its end in `cwd`; throws std::runtime_error with its
// standard error when it fails.
void RunTool(const std::vector<std::string>& argv, const std::string& cwd);

// Writes a mosquitto password file at `path` (an absolute path) holding one
// user.
void WritePasswordFile(const std::string& path, const std::string& user,
                       const std::string& password);

// A certificate authority of the test's own (an EC key, valid two days),
// and the certificates it signs.
class Authority {
 public:
  // `name` is the CA's common name and the stem of its files.
  explicit Authority(std::string name);
  // The CA certificate (PEM).
  std::string Cert() const { return dir_.File(name_ + ".crt"); }

  struct Issued {
    std::string cert;  // PEM
    std::string key;   // PEM, unencrypted
  };
  // A certificate for the common name `cn` with the subjectAltName entries
  // `san` ("DNS:localhost,IP:127.0.0.1").
  Issued Issue(const std::string& cn, const std::string& san);

 private:
  TempDir dir_;
  std::string name_;
  int issued_ = 0;
};

}  // namespace corvane::testing
