/*
 * Builds test credentials by running command-line tools in child processes. RunTool starts one
 * through Process and waits up to 30 seconds. A nonzero exit or a timeout becomes an exception
 * carrying the tool's standard error. Authority's constructor makes a self-signed CA certificate
 * and key in its own temporary directory, and Issue signs with those files, so it needs the
 * constructor to have succeeded.
 */
#include "tests/support/certificates.hpp"

#include <filesystem>
#include <stdexcept>

#include "tests/support/support.hpp"

namespace corvane::testing {

void RunTool(const std::vector<std::string>& argv, const std::string& cwd) {
  Process p(argv, cwd);
  auto rc = p.Wait(30s);
  // Wait gives nullopt on timeout, and nullopt compares unequal to 0, so a tool still running
  // after 30 seconds also throws.
  if (rc != 0) throw std::runtime_error(argv.at(0) + " failed: " + p.Stderr());
}

void WritePasswordFile(const std::string& path, const std::string& user,
                       const std::string& password) {
  // The tool's output files go next to the password file.
  RunTool({"mosquitto_passwd", "-b", "-c", path, user, password},
          std::filesystem::path(path).parent_path().string());
}

namespace {

const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

Authority::Authority(std::string name) : name_(std::move(name)) {
  RunTool(concat(concat({"openssl", "req", "-x509"}, kNewKey),
                 {"-days", "2", "-subj", "/CN=" + name_, "-keyout", name_ + ".key", "-out",
                  name_ + ".crt"}),
          dir_.path());
}

Authority::Issued Authority::Issue(const std::string& cn, const std::string& san) {
  // The counter is bumped before use, so a CA named "ca" issues ca-1.crt and ca-1.key first, then
  // ca-2 and so on, and earlier files are kept.
  const std::string base = name_ + "-" + std::to_string(++issued_);
  // The subjectAltName reaches the signed certificate only through this file, which the x509 step
  // below passes as -extfile.
  WriteFile(dir_.File(base + ".ext"), "subjectAltName=" + san + "\n");
  RunTool(concat(concat({"openssl", "req"}, kNewKey),
                 {"-subj", "/CN=" + cn, "-keyout", base + ".key", "-out", base + ".csr"}),
          dir_.path());
  // -CAcreateserial makes the CA's serial file on the first Issue, and later calls reuse it.
  RunTool({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", name_ + ".crt", "-CAkey",
           name_ + ".key", "-CAcreateserial", "-days", "2", "-extfile", base + ".ext", "-out",
           base + ".crt"},
          dir_.path());
  // Both paths point into the CA's temporary directory.
  return {dir_.File(base + ".crt"), dir_.File(base + ".key")};
}

}  // namespace corvane::testing
