#include "ChartLabels.h"

#include <gtest/gtest.h>
#include "testsupport/TimeZone.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace {

using namespace lumivex;

TEST(ChartLabelsTest, NumberTexts) {
  struct Case {
    std::string got;
    std::string expected;
  };
  const double huge = DBL_MAX;
  const Case cases[] = {
      {FormatPrice(3712.0, 2), "3712.00"},
      {FormatPrice(-1.0, -1), "-1"},
      // The server's dot_size is unchecked: any precision is clamped to 17.
      {FormatPrice(0.125, 4294967295LL), "0.12500000000000000"},
      {FormatPrice(0.125, 1000000000), "0.12500000000000000"},
      {FormatChangePercent(110, 100), "10.00%"},
      {FormatChangePercent(90, 100), "-10.00%"},
      // A reference of 0 has no change percentage, whatever the price.
      {FormatChangePercent(100, 0), "--"},
      {FormatChangePercent(0, 0), "--"},
      {FormatChangePercent(-5, -0.0), "--"},
      // A quotient that overflows is no percentage either.
      {FormatChangePercent(huge, 1e-300), "--"},
      {FormatVolume(TruncateVolume(3000000000.0)), "3000000000"},
      {FormatVolume(TruncateVolume(2.9)), "2"},
      {FormatVolume(TruncateVolume(std::nan(""))), "0"},
      {FormatVolume(TruncateVolume(1e30)), "9223372036854775807"},
      {FormatVolume(TruncateVolume(-1e30)), "-9223372036854775808"},
      {FormatPanelVolume(1234.4, 3), "1234.40"},
      {FormatPanelVolume(1234.4, 1), "1234"},
      {FormatPanelVolume(3000000000.0, 0), "3000000000"},
      {FormatQuantity(2), "2"},
      {FormatQuantity(0.5), "0.5"},
      {FormatQuantity(-DBL_MAX), "-1.79769e+308"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ChartLabelsTest, LongestPriceTextIsWhole) {
  // The widest finite value at the widest precision: 309 digits, the point
  // and 17 decimals, nothing cut off.
  const std::string text = FormatPrice(-DBL_MAX, 1LL << 40);
  EXPECT_EQ(text.size(), 1u + 309u + 1u + 17u);
  EXPECT_EQ(text.front(), '-');
  EXPECT_EQ(text.substr(text.size() - 18), ".00000000000000000");
}

TEST(ChartLabelsTest, ChangePercentHasNoValueForAZeroReference) {
  EXPECT_FALSE(ChangePercent(3700, 0).has_value());
  ASSERT_TRUE(ChangePercent(3700, 3600).has_value());
  EXPECT_GT(*ChangePercent(3700, 3600), 0);
  EXPECT_LT(*ChangePercent(3500, 3600), 0);
}

// Bar times are shown in local time: the zone is pinned to one eight hours
// east of UTC (a POSIX zone text, so no zone database is needed).
class ChartTimeLabelsTest : public ::testing::Test {
 private:
  testsupport::ScopedTimeZone zone_{"CST-8"};
};

// 2026-03-12 09:05:07 UTC, 17:05:07 local.
constexpr uint64_t kAfternoon = 1773306307;
// 2026-03-12 17:00:00 UTC, already the 13th locally.
constexpr uint64_t kAfterLocalMidnight = 1773334800;

TEST_F(ChartTimeLabelsTest, TimeTextsPerPeriod) {
  struct Case {
    uint64_t seconds;
    int period;
    const char* axis;
  };
  const Case cases[] = {
      {kAfternoon, 0, "17:05"},
      {kAfternoon, 1, "17:05"},
      {kAfternoon, 5, "17:05"},
      {kAfternoon, 8, "17:05"},
      {kAfternoon, 9, "2026-03-12"},
      {kAfterLocalMidnight, 9, "2026-03-13"},
      {kAfterLocalMidnight, 1, "01:00"},
      {kAfternoon, 10, ""},
      {kAfternoon, -1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatAxisTime(c.seconds, c.period), c.axis) << c.seconds << " period " << c.period;
  }
  EXPECT_EQ(FormatTime(kAfternoon), "2026-03-12 17:05:07");
  EXPECT_EQ(FormatPanelDate(kAfterLocalMidnight), "2026-03-13");
  EXPECT_EQ(FormatPanelClock(kAfternoon), "17:05:00");
}

TEST_F(ChartTimeLabelsTest, TimeThatCannotBeConvertedGivesEmptyTexts) {
  // Beyond time_t, and a year beyond what the calendar fields hold.
  for (const uint64_t seconds : {std::numeric_limits<uint64_t>::max(), uint64_t{100000000000000000}}) {
    EXPECT_EQ(FormatTime(seconds), "") << seconds;
    EXPECT_EQ(FormatAxisTime(seconds, 1), "") << seconds;
    EXPECT_EQ(FormatAxisTime(seconds, 9), "") << seconds;
    EXPECT_EQ(FormatPanelDate(seconds), "") << seconds;
    EXPECT_EQ(FormatPanelClock(seconds), "") << seconds;
  }
}

}  // namespace
