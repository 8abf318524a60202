// Time texts: a status report's "timestamp", the database's stored forms and
// the durations of config.yaml. What parses must also print back to the
// same value.

#include "check.hpp"
#include "internal/timefmt/duration.hpp"
#include "internal/timefmt/time.hpp"

using corvane::fuzz::Check;
namespace timefmt = corvane::timefmt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = corvane::fuzz::Text(data, size);

  if (auto t = timefmt::ParseNodeTimestamp(text)) {
    auto again = timefmt::ParseNodeTimestamp(t->RFC3339());
    Check(again && again->SameInstant(*t), "a node timestamp reads back from its RFC 3339 form");
    (void)t->DBText();
    (void)t->InUTC().DateTimeText();
  }

  if (auto t = timefmt::ParseDBText(text)) {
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
