#include "wyncote/LogThrottle.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A flood of events against a clock moved by hand: the first lines pass, then
// one per interval, each reporting what was left out before it.
TEST(LogThrottleTest, AdmitsABurstThenOnePerIntervalWithTheCountLeftOut) {
  steady_clock::time_point now{};
  LogThrottle throttle(3, milliseconds(1000), [&now] { return now; });
  std::uint64_t leftOut = 99;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(throttle.Admit(leftOut)) << i;
    EXPECT_EQ(leftOut, 0u);
  }
  for (int i = 0; i < 500; ++i) EXPECT_FALSE(throttle.Admit(leftOut)) << i;
  EXPECT_EQ(throttle.PendingLeftOut(), 500u);
  now += milliseconds(999);
  EXPECT_FALSE(throttle.Admit(leftOut));
  now += milliseconds(1);
  EXPECT_TRUE(throttle.Admit(leftOut));
  EXPECT_EQ(leftOut, 501u);
  EXPECT_FALSE(throttle.Admit(leftOut));
  throttle.Reset();
  EXPECT_TRUE(throttle.Admit(leftOut));
  EXPECT_EQ(leftOut, 0u);
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

// The macro writes to the module's log: 10,000 events within one interval
// give the burst's lines and nothing more.
TEST(LogThrottleTest, AFloodWritesOnlyTheBurstToTheLog) {
  LogThrottle throttle(5, milliseconds(3600 * 1000));
  const std::string path = CLogger::GetInstance()->CurrentDayFilePath();
  const size_t before = testsupport::ReadFile(path).size();
  for (int i = 0; i < 10000; ++i) WRITE_LOG_THROTTLED(throttle, LOG_LEVEL_ERROR, "throttle-probe %d", i);
  const std::string added = testsupport::ReadFile(path).substr(before);
  EXPECT_EQ(CountOf(added, "throttle-probe"), 5u);
  EXPECT_EQ(throttle.PendingLeftOut(), 9995u);
}

}  // namespace
