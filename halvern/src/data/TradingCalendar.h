// Trading-time ranges of a session's commodities: each commodity's segments
// turned into absolute ranges for 30 local calendar days from the day of the
// build, weekends left out and a Monday's previous-day part moved back to the
// Friday before. Local time follows the process's time zone (TZ).
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "yb.pb.zentrel2.pb.h"

namespace halvern::data {

using yb::pb::zentrel2::CommodityField;

// Seconds since 1970-01-01 UTC, both ends inclusive.
struct TradingRange {
  int64_t begin = 0;
  int64_t end = 0;
  bool operator==(const TradingRange& other) const { return begin == other.begin && end == other.end; }
};

constexpr int kTradingCalendarDays = 30;
constexpr int64_t kSecondsPerDay = 86400;

// Thread-safe; its lock is the session's trading-time lock.
class TradingCalendar {
 public:
  // Rebuilds the ranges of the commodity's key as of `now` (seconds since
  // 1970, read in local time). An odd number of segment entries leaves the
  // table untouched; segment lists that give no ranges leave the key's list
  // empty, which answers "inside" at every time.
  void Build(const CommodityField& commodity, std::time_t now);

  // True when the contract's commodity is unknown, has no ranges, or has a
  // range that holds `time` (seconds since 1970 UTC; negative times lie in
  // no range).
  bool IsInTradingTime(int64_t time, std::string_view contractCode) const;

  // The ranges of a commodity key in build order; for tests and diagnostics.
  bool HasKey(const std::string& key) const;
  std::vector<TradingRange> Ranges(const std::string& key) const;

 private:
  mutable std::mutex m_tradingMutex;
  std::map<std::string, std::vector<TradingRange>, std::less<>> m_tradingRanges;
};

}  // namespace halvern::data
