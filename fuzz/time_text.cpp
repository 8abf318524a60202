// Time texts: a status report's "timestamp", a query's RFC 3339 time, the
// database's stored forms and the durations of config.yaml. What parses must also print back to the
// same value. Offsets are read as leniently as Go reads them, up to 24:60;
// one beyond 24 hours prints as "+25:00", which reads no more (in Go
// neither), so those are left out of the round trip.

#include <cstdlib>

#include "check.hpp"
#include "internal/timefmt/duration.hpp"
#include "internal/timefmt/time.hpp"

using corvane::fuzz::Check;
namespace timefmt = corvane::timefmt;

namespace {

bool printableOffset(const timefmt::Time& t) { return std::abs(t.OffsetSeconds()) <= 24 * 3600; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = corvane::fuzz::Text(data, size);

  if (auto t = timefmt::ParseNodeTimestamp(text); t && printableOffset(*t)) {
    auto again = timefmt::ParseNodeTimestamp(t->RFC3339());
    Check(again && again->SameInstant(*t), "a node timestamp reads back from its RFC 3339 form");
    (void)t->DBText();
    (void)t->InUTC().DateTimeText();
  }

  if (auto t = timefmt::ParseRFC3339(text); t && printableOffset(*t)) {
    auto again = timefmt::ParseRFC3339(t->RFC3339());
    Check(again && again->SameInstant(*t), "an RFC 3339 time reads back from its own form");
  }

  if (auto t = timefmt::ParseDBText(text); t && printableOffset(*t)) {
    auto again = timefmt::ParseDBText(t->DBText());
    Check(again && again->SameInstant(*t), "a database time reads back from its text form");
    (void)t->RFC3339();
  }

  if (auto d = timefmt::ParseDuration(text)) {
    auto again = timefmt::ParseDuration(timefmt::FormatDuration(*d));
    Check(again && *again == *d, "a duration reads back from its formatted text");
  }
  return 0;
}
