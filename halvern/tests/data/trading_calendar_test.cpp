/*
 * Tests TradingCalendar, which Build turns from a commodity's segment list (pairs of day-tagged
 * times of day) into absolute trading ranges stored under a key such as "FO_CL". Ranges reads
 * those ranges back, and IsInTradingTime looks up a time under the key that a contract code
 * resolves to. Each test builds first and then queries, using times produced by Local in the
 * fixture's pinned zone. The cases cover week boundaries, segment lists that Build rejects,
 * parsing of time texts, and daylight-saving time.
 */
#include "data/TradingCalendar.h"

#include <gtest/gtest.h>
#include "testsupport/TimeZone.h"

#include <cstdlib>
#include <ctime>
#include <optional>

#include "DataTestSupport.h"

namespace halvern::data {
namespace {

using test::kCur;
using test::kNext;
using test::kPre;
using test::MakeCommodity;
using test::Segment;

// Local time is fixed to a zone without daylight-saving time (UTC+8), so
// every expected time below is plain arithmetic.
class TradingCalendarTest : public ::testing::Test {
 protected:
  // The POSIX zone text "CST-8" means eight hours east of UTC with no daylight rule, and both
  // Local and the calendar read this same zone.
  testsupport::ScopedTimeZone m_zone{"CST-8"};

  // Seconds since 1970 of a local date and time.
  static int64_t Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A value of -1 lets mktime decide daylight time for itself, so the same helper also works
    // under a zone that has such a rule.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local));
  }

  static std::vector<TradingRange> FirstRanges(const TradingCalendar& calendar, std::size_t count) {
    auto ranges = calendar.Ranges("FO_CL");
    // A shorter list is returned whole, so a missing range shows up as a mismatch instead of being
    // hidden.
    if (ranges.size() > count) ranges.resize(count);
    return ranges;
  }
};

// 2026-12-14 is a Monday, 2026-12-16 a Wednesday.
constexpr int kYear = 2026;
constexpr int kMonth = 12;

TEST_F(TradingCalendarTest, WednesdayBuildWithNightSessionOfThePreviousDay) {
  const auto commodity = MakeCommodity(1, "CL", {},
                                       {{kPre, "21:00:00"},
                                        {kPre, "23:00:00"},
                                        {kCur, "09:00:00"},
                                        {kCur, "10:15:00"},
                                        {kCur, "13:30:00"},
                                        {kCur, "15:00:00"}});
  TradingCalendar calendar;
  // The build time is Wednesday late morning; the first range is still Tuesday 15th's night
  // session, because a kPre pair belongs to the evening before its trading day.
  calendar.Build(commodity, Local(kYear, kMonth, 16, 11, 22, 33));

  const auto day = [](int d, int h, int m) { return Local(kYear, kMonth, d, h, m); };
  const std::vector<TradingRange> expected = {
      // Wednesday 16th, Thursday, Friday: the night session of the day before.
      {day(15, 21, 0), day(15, 23, 0)},
      {day(16, 9, 0), day(16, 10, 15)},
      {day(16, 13, 30), day(16, 15, 0)},
      {day(16, 21, 0), day(16, 23, 0)},
      {day(17, 9, 0), day(17, 10, 15)},
      {day(17, 13, 30), day(17, 15, 0)},
      {day(17, 21, 0), day(17, 23, 0)},
      {day(18, 9, 0), day(18, 10, 15)},
      {day(18, 13, 30), day(18, 15, 0)},
      // Monday 21st: the night session moves back to Friday 18th.
      {day(18, 21, 0), day(18, 23, 0)},
      {day(21, 9, 0), day(21, 10, 15)},
      {day(21, 13, 30), day(21, 15, 0)},
  };
  EXPECT_EQ(FirstRanges(calendar, expected.size()), expected);
  // 30 days from a Wednesday hold 22 weekdays of three ranges each.
  EXPECT_EQ(calendar.Ranges("FO_CL").size(), 66u);

  // Both ends of a range count as inside: 10:15:00 is true and 10:15:01 false. Friday 18th 22:00
  // is true because it is Monday's night session, Sunday 22:00 is false, a date past the 30-day
  // window is false, and -1 is false.
  const std::vector<std::pair<int64_t, bool>> queries = {
      {Local(kYear, kMonth, 16, 10, 15, 0), true}, {Local(kYear, kMonth, 16, 10, 15, 1), false},
      {Local(kYear, kMonth, 16, 9, 0, 0), true},   {Local(kYear, kMonth, 16, 8, 59, 59), false},
      {Local(kYear, kMonth, 19, 12, 0, 0), false}, {Local(kYear, kMonth, 18, 22, 0, 0), true},
      {Local(kYear, kMonth, 20, 22, 0, 0), false}, {Local(kYear, kMonth, 15, 22, 0, 0), true},
      {Local(2027, 1, 30, 10, 0, 0), false},       {-1, false},
  };
  for (const auto& [time, inside] : queries) {
    EXPECT_EQ(calendar.IsInTradingTime(time, "FO_CL_2105"), inside) << time;
  }
}

TEST_F(TradingCalendarTest, MondayRuleForNightSessionsAcrossMidnight) {
  const auto day = [](int d, int h, int m = 0) { return Local(kYear, kMonth, d, h, m); };
  struct MondayCase {
    const char* name;
    std::vector<Segment> segments;
    std::vector<TradingRange> firstRanges;  // Monday 14th, then Tuesday 15th
  };
  // In the first case, Monday's kPre-to-kCur night starts on Friday 11th and is split in two:
  // Friday 21:00 to Saturday 00:00, then Monday 00:00 to 02:30. A night that ends exactly at 00:00
  // stays on Sunday 13th. A kCur-to-kNext night keeps its place in segment order, ahead of the day
  // session.
  const std::vector<MondayCase> cases = {
      {"night into Monday is cut at midnight",
       {{kPre, "21:00:00"}, {kCur, "02:30:00"}, {kCur, "09:00:00"}, {kCur, "15:00:00"}},
       {{day(11, 21), day(12, 0)},
        {day(14, 0), day(14, 2, 30)},
        {day(14, 9), day(14, 15)},
        {day(14, 21), day(15, 2, 30)},
        {day(15, 9), day(15, 15)}}},
      {"night ending at midnight stays on Sunday",
       {{kPre, "21:00:00"}, {kCur, "00:00:00"}, {kCur, "09:00:00"}, {kCur, "15:00:00"}},
       {{day(13, 21), day(14, 0)}, {day(14, 9), day(14, 15)}, {day(14, 21), day(15, 0)}}},
      {"night on the trading day itself runs into Saturday",
       {{kCur, "21:00:00"}, {kNext, "02:30:00"}, {kCur, "09:00:00"}, {kCur, "15:00:00"}},
       {{day(14, 21), day(15, 2, 30)}, {day(14, 9), day(14, 15)}, {day(15, 21), day(16, 2, 30)}}},
  };
  for (const MondayCase& c : cases) {
    TradingCalendar calendar;
    calendar.Build(MakeCommodity(1, "CL", {}, c.segments), day(14, 10, 0));
    EXPECT_EQ(FirstRanges(calendar, c.firstRanges.size()), c.firstRanges) << c.name;
  }

  // Friday's night session of the last case ends on Saturday morning.
  TradingCalendar calendar;
  calendar.Build(MakeCommodity(1, "CL", {}, cases[2].segments), day(14, 10, 0));
  // Friday 18th's night ends at Saturday 02:30, so 02:00 is inside and 03:00 is not.
  EXPECT_TRUE(calendar.IsInTradingTime(day(19, 2, 0), "FO_CL"));
  EXPECT_FALSE(calendar.IsInTradingTime(day(19, 3, 0), "FO_CL"));
  EXPECT_FALSE(calendar.IsInTradingTime(day(20, 22, 0), "FO_CL"));
}

TEST_F(TradingCalendarTest, SegmentListsThatGiveNoRanges) {
  const std::vector<Segment> good = {{kCur, "09:00:00"}, {kCur, "15:00:00"}};
  const int64_t now = Local(kYear, kMonth, 16, 12);
  const int64_t saturday = Local(kYear, kMonth, 19, 12);
  struct EmptyCase {
    const char* name;
    std::vector<Segment> segments;
    bool keepsOldRanges;  // an odd list leaves the table untouched
  };
  // Mixing kPre with kNext, having no kCur entry, and having no entries all clear the key. An odd
  // count is rejected before anything changes.
  const std::vector<EmptyCase> cases = {
      {"previous and next day both",
       {{kPre, "21:00:00"}, {kCur, "02:00:00"}, {kCur, "09:00"}, {kNext, "01:00"}},
       false},
      {"no current-day entry", {{kPre, "21:00:00"}, {kPre, "23:00:00"}}, false},
      {"no entries", {}, false},
      {"odd number of entries",
       {{kCur, "09:00"}, {kCur, "10:00"}, {kCur, "11:00"}, {kCur, "12:00"}, {kCur, "13:00"}},
       true},
  };
  for (const EmptyCase& c : cases) {
    TradingCalendar fresh;
    fresh.Build(MakeCommodity(1, "CL", {}, c.segments), now);
    EXPECT_FALSE(fresh.HasKey("FO_CL")) << c.name << ": no entry without a range";
    // When a key has no ranges, its code is reported as trading at every time, even on Saturday at
    // noon.
    EXPECT_TRUE(fresh.IsInTradingTime(saturday, "FO_CL_2105")) << c.name;

    TradingCalendar rebuilt;
    rebuilt.Build(MakeCommodity(1, "CL", {}, good), now);
    // This second Build shows whether a bad list wipes the good ranges built just before it.
    rebuilt.Build(MakeCommodity(1, "CL", {}, c.segments), now);
    EXPECT_EQ(rebuilt.Ranges("FO_CL").empty(), !c.keepsOldRanges) << c.name;
    EXPECT_EQ(rebuilt.IsInTradingTime(saturday, "FO_CL_2105"), !c.keepsOldRanges) << c.name;
  }
}

TEST_F(TradingCalendarTest, CodesShareTheirCommodityKey) {
  TradingCalendar calendar;
  calendar.Build(MakeCommodity(1, "CL", {}, {{kCur, "09:00:00"}, {kCur, "15:00:00"}}),
                 Local(kYear, kMonth, 16, 12));
  calendar.Build(MakeCommodity(1, "FO", {}, {{kCur, "09:00:00"}, {kCur, "15:00:00"}}),
                 Local(kYear, kMonth, 16, 12));
  // The time 20:00 falls after the 15:00 close, and neither commodity has a night session.
  const int64_t closed = Local(kYear, kMonth, 16, 20);
  for (const char* code : {"FO_CL_2105", "FO_CL", "FO_CL_2105_X"}) {
    EXPECT_FALSE(calendar.IsInTradingTime(closed, code)) << code;
  }
  // Unknown commodities and codes whose key names none are never closed.
  for (const char* code : {"FO_XX_2105", "FO", "C_CL_2105", ""}) {
    EXPECT_TRUE(calendar.IsInTradingTime(closed, code)) << code;
  }
}

TEST_F(TradingCalendarTest, TimeOfDayTextsParseLikeTheCScanner) {
  const int64_t now = Local(kYear, kMonth, 16, 12);
  struct ParseCase {
    const char* text;
    int64_t expected;
  };
  // Fields are read one at a time until the first one that fails, and missing fields count as
  // zero: "10:xx:30" gives 10:00, while "" and "abc" give midnight. The text "24:00:00" rolls over
  // to 00:00 of the 17th.
  const std::vector<ParseCase> cases = {
      {"21:00:00", Local(kYear, kMonth, 16, 21)},
      {"9:5", Local(kYear, kMonth, 16, 9, 5)},
      {"", Local(kYear, kMonth, 16, 0)},
      {"abc", Local(kYear, kMonth, 16, 0)},
      {"24:00:00", Local(kYear, kMonth, 17, 0)},
      {"10:xx:30", Local(kYear, kMonth, 16, 10)},
      {" 08:30:15", Local(kYear, kMonth, 16, 8, 30, 15)},
  };
  for (const ParseCase& c : cases) {
    TradingCalendar calendar;
    // The closing entry 23:59:59 follows every tested begin time, so each case yields a range and
    // its begin can be checked.
    calendar.Build(MakeCommodity(1, "CL", {}, {{kCur, c.text}, {kCur, "23:59:59"}}), now);
    ASSERT_FALSE(calendar.Ranges("FO_CL").empty()) << c.text;
    EXPECT_EQ(calendar.Ranges("FO_CL")[0].begin, c.expected) << c.text;
  }
}

TEST_F(TradingCalendarTest, SummerTimeIsLeftToTheCalendar) {
  // Eastern time in July: 09:30 local is 13:30 UTC.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  TradingCalendar calendar;
  constexpr int64_t kJuly15Utc = 1784073600;  // 2026-07-15 00:00 UTC, a Wednesday
  // 16:00 UTC is 12:00 EDT on the same Wednesday, so the first range begins at 09:30 EDT that day,
  // which is 13:30 UTC.
  calendar.Build(MakeCommodity(1, "ES", {}, {{kCur, "09:30:00"}, {kCur, "16:00:00"}}),
                 kJuly15Utc + 16 * 3600);
  ASSERT_FALSE(calendar.Ranges("FO_ES").empty());
  EXPECT_EQ(calendar.Ranges("FO_ES")[0].begin, kJuly15Utc + 13 * 3600 + 30 * 60);
}

}  // namespace
}  // namespace halvern::data
