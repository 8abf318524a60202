/*
 * Checks the host filter that AllowedHosts::Parse builds from a list of configured names plus the
 * machine's own name. Allows judges a bare authority, Lists says whether an authority is one of
 * the configured names, and Admits judges a whole Request by its Host field and any absolute
 * target. Parse must succeed before the other calls are used; on failure its error text quotes the
 * refused entry.
 */
#include "internal/httpd/allowed_hosts.hpp"

#include <gtest/gtest.h>

namespace corvane::httpd {
namespace {

TEST(AllowedHosts, AdmitsItsOwnNamesAddressesAndTheConfiguredOnes) {
  // Both names carry upper case and one a trailing dot; the cases below expect matching to ignore
  // case, a port and a final dot, so "Proxy.Lan." admits "proxy.lan".
  auto allowed = AllowedHosts::Parse({"hub.rig.example", "Proxy.Lan."}, "RigBox");
  ASSERT_TRUE(allowed) << allowed.error().text();
  const struct {
    const char* authority;
    bool want;
  } cases[] = {
      {"localhost", true},
      {"LOCALHOST:8080", true},
      {"rigbox", true},
      {"rigbox.local:80", true},
      {"rigbox.local.", true},
      {"hub.rig.example", true},
      {"hub.rig.example.:443", true},
      {"proxy.lan", true},
      {"127.0.0.1:8080", true},
      {"10.1.2.3", true},
      {"[::1]:8080", true},
      {"[fe80::1]", true},
      {"evil.example", false},
      {"rig.example", false},
      {"x.hub.rig.example", false},
      {"hub.rig.example.evil", false},
      {"localhost.evil", false},
      {"rigbox.lan", false},
      {"::1", false},  // an IPv6 literal needs its brackets
      {"[::1", false},
      {"[::1]x", false},
      {"[evil.example]", false},
      {"localhost:80x", false},
      {"user@localhost", false},
      {"", false},
      {"local host", false},
      {"1.2.3.4.evil", false},
  };
  for (const auto& c : cases) {
    // The authority is printed in quotes so a failing empty case is still visible.
    EXPECT_EQ(allowed->Allows(c.authority), c.want) << '"' << c.authority << '"';
  }
  // Only the configured names stand for a proxy's origin.
  EXPECT_TRUE(allowed->Lists("HUB.rig.example:8443"));
  // Localhost and loopback addresses pass Allows but are not listed, so Lists answers only for
  // configured names.
  EXPECT_FALSE(allowed->Lists("localhost"));
  EXPECT_FALSE(allowed->Lists("127.0.0.1"));
}

TEST(AllowedHosts, RefusesWhatIsNoHostName) {
  for (const char* bad :
       {"http://hub", "hub:8080", "*.example", "", "hub..lan", "-", "a_b", "hub/x"}) {
    // The bad entry comes after a valid one, so a single bad entry fails the whole parse.
    auto allowed = AllowedHosts::Parse({"ok.example", bad}, "box");
    ASSERT_FALSE(allowed) << bad;
    // The error quotes the entry exactly as given.
    EXPECT_EQ(allowed.error().text(), std::string("invalid host name \"") + bad + "\"");
  }
}

// A machine name that is no host name adds nothing but localhost.
TEST(AllowedHosts, MachineNameThatIsNoHostName) {
  auto allowed = AllowedHosts::Parse({}, "my_box");
  ASSERT_TRUE(allowed);
  // The underscore makes "my_box" no host name, yet Parse still succeeds; only the machine name is
  // dropped.
  EXPECT_FALSE(allowed->Allows("my_box"));
  EXPECT_TRUE(allowed->Allows("localhost"));
}

TEST(AllowedHosts, AdmitsByHostFieldAndAbsoluteTarget) {
  auto allowed = AllowedHosts::Parse({}, "box");
  ASSERT_TRUE(allowed);
  const struct {
    const char* target;
    const char* host;  // nullptr: no Host field
    bool want;
  } cases[] = {
      {"/health", "localhost:8080", true},
      {"/health", "evil.example", false},
      {"/health", nullptr, true},  // HTTP/1.0 names no host
      {"http://localhost:8080/health", "localhost", true},
      {"http://evil.example/health", "localhost", false},
      {"http://localhost@evil.example/health", "localhost", false},
      {"http://localhost/health", "evil.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Request req;
    req.target = c.target;
    if (c.host) {
      req.headers.Add("Host", c.host);
      req.host = c.host;
    }
    // An absolute target's authority is checked as well as Host, and "localhost@" userinfo does
    // not hide the real host "evil.example".
    EXPECT_EQ(allowed->Admits(req), c.want) << (c.host ? c.host : "(none)");
  }
}

}  // namespace
}  // namespace corvane::httpd
