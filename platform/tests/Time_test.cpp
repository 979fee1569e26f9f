#include "platform/Time.h"

#include <gtest/gtest.h>
#include "testsupport/TimeZone.h"

#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

// Every conversion below runs in UTC so the expected fields do not depend on
// the machine's zone.
class TimeTest : public ::testing::Test {
 private:
  testsupport::ScopedTimeZone zone_{"UTC"};
};

TEST_F(TimeTest, LocalTimeGivesTheFieldsOfAConvertibleTime) {
  // 2026-03-12 09:05:07 UTC
  const auto local = platform::LocalTime(1773306307);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->tm_year + 1900, 2026);
  EXPECT_EQ(local->tm_mon + 1, 3);
  EXPECT_EQ(local->tm_mday, 12);
  EXPECT_EQ(local->tm_hour, 9);
  EXPECT_EQ(local->tm_min, 5);
  EXPECT_EQ(local->tm_sec, 7);
}

TEST_F(TimeTest, LocalTimeReportsATimeItCannotConvert) {
  // The year of this many seconds does not fit the int of std::tm.
  EXPECT_FALSE(platform::LocalTime(std::numeric_limits<std::time_t>::max()).has_value());
  EXPECT_FALSE(platform::LocalTime(std::numeric_limits<std::time_t>::min()).has_value());
}

}  // namespace
