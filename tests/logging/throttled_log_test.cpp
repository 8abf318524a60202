#include "internal/logging/throttled_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/logging/log.hpp"
#include "tests/support/stderr_capture.hpp"

namespace corvane::logging {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

// A log of two cameras' rejected reports on a clock the test moves.
class ThrottledLogTest : public ::testing::Test {
 protected:
  ThrottledLogTest() : log_("MQTT: ", {.max_keys = 2, .clock = [this] { return now_; }}) {}

  void Note(const std::string& camera) {
    log_.Note(camera, "first from " + camera, "reports from " + camera + " dropped");
  }
  Clock::time_point now_ = Clock::time_point{} + 1h;
  ThrottledLog log_;
};

TEST_F(ThrottledLogTest, FirstLineThenACountPerPeriod) {
  EXPECT_THAT(testing::CaptureLog([&] {
                Note("cam-1");
                Note("cam-1");
                Note("cam-2");
                Note("cam-1");
              }),
              ElementsAre("first from cam-1", "first from cam-2"));
  now_ += 9min;
  EXPECT_THAT(testing::CaptureLog([&] { log_.Flush(); }), IsEmpty());
  now_ += 1min;
  // cam-1's two are counted; cam-2 had none after its first.
  EXPECT_THAT(testing::CaptureLog([&] { log_.Flush(); }),
              ElementsAre("MQTT: 2 reports from cam-1 dropped in the last 10m"));
  // The next period: an occurrence past its end writes the count at once.
  Note("cam-1");
  now_ += 12min;
  EXPECT_THAT(testing::CaptureLog([&] { Note("cam-1"); }),
              ElementsAre("MQTT: 2 reports from cam-1 dropped in the last 12m"));
  // A kind that stays quiet for a whole period is new again.
  now_ += 10min;
  EXPECT_THAT(testing::CaptureLog([&] { log_.Flush(); }), IsEmpty());
  EXPECT_THAT(testing::CaptureLog([&] { Note("cam-1"); }), ElementsAre("first from cam-1"));
}

// Made-up ids cannot grow the log or the memory: beyond max_keys kinds,
// lines are counted together.
TEST_F(ThrottledLogTest, KindsBeyondTheCapAreCountedTogether) {
  EXPECT_THAT(testing::CaptureLog([&] {
                for (const char* camera : {"a", "b", "c", "d", "c"}) Note(camera);
              }),
              ElementsAre("first from a", "first from b"));
  now_ += 30s;
  EXPECT_THAT(testing::CaptureLog([&] { log_.FlushAll(); }),
              ElementsAre("MQTT: 3 lines about other cameras suppressed in the last 30s"));
}

TEST(Cut, LongClientTextIsCutAtACharacterBoundary) {
  EXPECT_EQ(Cut("short"), "short");
  EXPECT_EQ(Cut(std::string(128, 'a')), std::string(128, 'a'));
  EXPECT_EQ(Cut(std::string(60000, 'a')), std::string(128, 'a') + "... (60000 bytes)");
  // A two-byte character across the limit stays whole or goes whole.
  EXPECT_EQ(Cut(std::string(127, 'a') + "\u00e9" + "b"), std::string(127, 'a') + "... (130 bytes)");
}

}  // namespace
}  // namespace corvane::logging
