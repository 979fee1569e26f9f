// The simulator's demo data on a clock of the test's own: the walk's quotes,
// the history it continues and the bars of every period, hours at a time and
// across midnight.
#include "MarketData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using quotesim::BarFields;
using quotesim::BarSource;
using quotesim::HistoryAnchor;
using quotesim::QuoteFields;
using quotesim::QuoteWalk;

constexpr std::uint64_t kDay = 86400;
// 2026-03-11 22:47:13 UTC: the walk starts late in a day and runs into the next.
constexpr std::uint64_t kStart = 1773269233;
constexpr int kTimeSharing = 0, kOneMinute = 1, kOneDay = 9;

const quotesim::CommodityDefinition& Commodity(const std::string& no) {
  static const auto commodities = quotesim::BuiltInCommodities();
  for (const auto& c : commodities)
    if (c.commodity_no == no) return c;
  throw std::runtime_error("no commodity " + no);
}

// The one-minute bars folded into one bar the way every longer period is made.
BarFields Fold(const std::vector<BarFields>& minutes) {
  BarFields bar = minutes.front();
  bar.volume = 0;
  for (const BarFields& m : minutes) {
    bar.high = std::max(bar.high, m.high);
    bar.low = std::min(bar.low, m.low);
    bar.close = m.close;
    bar.volume += m.volume;
  }
  return bar;
}

struct Contract {
  const char* commodity;
  const char* code;
};
constexpr Contract kContracts[] = {{"CU", "FO_CU_2503"}, {"AU", "FO_AU_2504"}, {"HSI", "FO_HSI_2501"}};

// At points through the run, the history a client gets and the quote that
// comes next: the quote's day figures are those of the day's history (its
// one-minute bars and its day bar), and every minute of the day's history
// joins the one before.
TEST(MarketDataTest, DayFiguresOfTheNextQuoteAreThoseOfTheDaysHistory) {
  const BarSource bars(1, 5000);
  for (const Contract& contract : kContracts) {
    SCOPED_TRACE(contract.code);
    const auto& commodity = Commodity(contract.commodity);
    QuoteWalk walk(1, commodity, contract.code);
    int checked = 0;
    // A quote every 3 s for four hours; the history is asked for every 97 s,
    // before the first quote too.
    for (std::uint64_t t = kStart; t < kStart + 4 * 3600; t += 3) {
      if ((t - kStart) % 97 == 0) {
        SCOPED_TRACE(t);
        const std::uint64_t now_ms = t * 1000 + 400;
        walk.Start(now_ms);
        const HistoryAnchor anchor{t, &walk};
        const std::uint64_t day = t / kDay * kDay;
        const auto minutes = bars.Range(commodity, contract.code, kTimeSharing, day, t, anchor);
        const auto day_bar = bars.Latest(commodity, contract.code, kOneDay, 1, t, anchor);
        ASSERT_FALSE(minutes.empty());
        ASSERT_EQ(day_bar.size(), 1u);
        EXPECT_EQ(minutes.front().time_flag, day);
        EXPECT_EQ(minutes.back().time_flag, t / 60 * 60);
        for (std::size_t i = 1; i < minutes.size(); ++i)
          ASSERT_EQ(minutes[i].open, minutes[i - 1].close) << i;
        const BarFields today = Fold(minutes);
        const QuoteFields q = walk.Next(now_ms);
        EXPECT_EQ(q.last, today.close);
        EXPECT_EQ(q.open, today.open);
        EXPECT_EQ(q.high, today.high);
        EXPECT_EQ(q.low, today.low);
        EXPECT_EQ(day_bar[0].open, today.open);
        EXPECT_EQ(day_bar[0].high, today.high);
        EXPECT_EQ(day_bar[0].low, today.low);
        EXPECT_EQ(day_bar[0].close, today.close);
        // The day's volume is that of its minutes, this quote's added.
        EXPECT_EQ(q.volume, today.volume + q.last_vol);
        EXPECT_EQ(day_bar[0].volume, today.volume);
        ++checked;
      }
      walk.Next(t * 1000);
    }
    EXPECT_GT(checked, 40);
  }
}

// A trading day held across midnight (the simulator holds it while it serves
// a connection): the day's figures go on with the minutes since the day
// began, so the volume never falls, and they are still those of the day's
// history. Moved on to the next day, they are that day's minutes' figures,
// the walk's minutes of it before the move included.
TEST(MarketDataTest, ATradingDayHeldAcrossMidnightGoesOnWithItsMinutes) {
  const BarSource bars(1, 5000);
  const std::uint64_t first_day = kStart / kDay * kDay;
  const std::uint64_t next_day = first_day + kDay;
  for (const Contract& contract : kContracts) {
    SCOPED_TRACE(contract.code);
    const auto& commodity = Commodity(contract.commodity);
    QuoteWalk walk(1, commodity, contract.code);
    double volume = 0;
    QuoteFields q;
    int checked = 0;
    for (std::uint64_t t = kStart; t < kStart + 4 * 3600; t += 3) {
      // The held day until three hours in, then the next connection's day.
      const bool moved = t >= kStart + 3 * 3600;
      const std::uint64_t day = moved ? next_day : first_day;
      const std::uint64_t now_ms = t * 1000 + 400;
      if ((t - kStart) % 97 == 0 || t == kStart + 3 * 3600) {
        SCOPED_TRACE(t);
        walk.Start(now_ms, day);
        const auto minutes =
            bars.Range(commodity, contract.code, kOneMinute, day, t, HistoryAnchor{t, &walk});
        ASSERT_FALSE(minutes.empty());
        ASSERT_EQ(minutes.front().time_flag, day);
        const BarFields figures = Fold(minutes);
        q = walk.Next(now_ms, day);
        EXPECT_EQ(q.open, figures.open);
        EXPECT_EQ(q.high, figures.high);
        EXPECT_EQ(q.low, figures.low);
        EXPECT_EQ(q.volume, figures.volume + q.last_vol);
        ++checked;
      } else {
        q = walk.Next(now_ms, day);
      }
      if (!moved) {
        ASSERT_GE(q.volume, volume) << t;
      }
      volume = q.volume;
    }
    EXPECT_GT(checked, 40);
  }
}

// Every period's bars are made of the same minutes: a bar of each period is
// the one-minute bars of its span folded, over the seeded curve before the
// walk began, across the join and over the minutes the quotes made.
TEST(MarketDataTest, EveryPeriodFoldsTheSameMinutes) {
  const BarSource bars(1, 5000);
  const Contract contract = kContracts[0];
  const auto& commodity = Commodity(contract.commodity);
  QuoteWalk walk(1, commodity, contract.code);
  // Three hours of a quote every 11 s; then the bars as they stand.
  std::uint64_t t = kStart;
  for (; t < kStart + 3 * 3600; t += 11) walk.Next(t * 1000);
  const HistoryAnchor anchor{t, &walk};
  for (int period = 2; period <= kOneDay; ++period) {
    SCOPED_TRACE(period);
    const std::uint64_t len = quotesim::PeriodSeconds(period);
    const auto longer = bars.Latest(commodity, contract.code, period, 3, t, anchor);
    ASSERT_EQ(longer.size(), 3u);
    EXPECT_EQ(longer.back().time_flag, t / len * len);
    const auto minutes =
        bars.Range(commodity, contract.code, kOneMinute, longer.front().time_flag, t, anchor);
    for (const BarFields& bar : longer) {
      std::vector<BarFields> span;
      for (const BarFields& m : minutes)
        if (m.time_flag >= bar.time_flag && m.time_flag < bar.time_flag + len) span.push_back(m);
      ASSERT_FALSE(span.empty());
      const BarFields folded = Fold(span);
      EXPECT_EQ(bar.time_flag, folded.time_flag);
      EXPECT_EQ(bar.open, folded.open);
      EXPECT_EQ(bar.high, folded.high);
      EXPECT_EQ(bar.low, folded.low);
      EXPECT_EQ(bar.close, folded.close);
      EXPECT_EQ(bar.volume, folded.volume);
    }
  }
  // The time-sharing view and the one-minute bars are the same minutes.
  EXPECT_EQ(bars.Latest(commodity, contract.code, kTimeSharing, 300, t, anchor).back().close,
            bars.Latest(commodity, contract.code, kOneMinute, 300, t, anchor).back().close);
}

// The history joins the walk without a step and holds nothing after now.
TEST(MarketDataTest, HistoryEndsWithTheBarInProgressAtTheNextPrice) {
  const BarSource bars(1, 5000);
  const Contract contract = kContracts[1];
  const auto& commodity = Commodity(contract.commodity);
  QuoteWalk walk(1, commodity, contract.code);
  std::uint64_t t = kStart;
  for (; t < kStart + 600; t += 2) walk.Next(t * 1000);
  const HistoryAnchor anchor{t, &walk};
  for (int period = 0; period <= kOneDay; ++period) {
    SCOPED_TRACE(period);
    const auto later = bars.Range(commodity, contract.code, period, t - 3 * kDay, t + 7 * kDay, anchor);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.back().time_flag, t / quotesim::PeriodSeconds(period) * quotesim::PeriodSeconds(period));
    EXPECT_EQ(later.back().close, walk.PeekNextLast());
  }
}

}  // namespace
