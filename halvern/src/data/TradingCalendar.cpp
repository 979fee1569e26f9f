/*
 * Turns a commodity's segment boundaries, taken in pairs as begin and end, into absolute second
 * ranges for kTradingCalendarDays local days from the day of `now`, and answers whether a time
 * lies in one. Each boundary's "H:M:S" text is put on today's local date through mktime and moved
 * a day back or forward by its date flag. The flags seen decide whether the day's pattern is used
 * as it is, with the Monday rule, or not at all. The pattern is then shifted one day at a time and
 * copied only on weekdays. Build does all of this before taking m_tradingMutex, which it holds
 * only to store the result; the lookups take the same lock.
 */
#include "data/TradingCalendar.h"

#include <cctype>

#include "data/CommodityCodes.h"

namespace halvern::data {

namespace {

using TradingtimeField = yb::pb::zentrel2::CommodityField_TradingtimeField;

// A Monday's previous-day ranges move back over the weekend to the Friday.
constexpr int64_t kMondayToFridaySeconds = 2 * kSecondsPerDay;
// tm_wday counts from Sunday = 0, so 1 to 5 are Monday to Friday.
constexpr int kMonday = 1;
constexpr int kFriday = 5;
// Larger time-of-day numbers say nothing more and could overflow the
// calendar conversion.
constexpr long kTimeOfDayFieldLimit = 1000000;

// Which date flags appeared among the boundaries; Build chooses its rule from them.
struct DayMarks {
  bool previous = false;
  bool current = false;
  bool next = false;
};

// Reads one "%d" of a time-of-day text the way the C library's scanner does
// (leading blanks, optional sign, at least one digit); false when none.
bool ReadDecimal(const std::string& text, std::size_t& pos, int& value) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  // On failure `pos` may already have moved past blanks and a sign; the callers stop reading then.
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
  long magnitude = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    if (magnitude < kTimeOfDayFieldLimit) magnitude = magnitude * 10 + (text[pos] - '0');
    ++pos;
  }
  if (magnitude > kTimeOfDayFieldLimit) magnitude = kTimeOfDayFieldLimit;
  value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

// Hours, minutes and seconds of "H:M:S"; the fields that do not parse stay 0.
void ParseTimeOfDay(const std::string& text, int& hour, int& minute, int& second) {
  // Zeroed first, so a partial text keeps the later fields 0: "9:30" gives 9, 30, 0.
  hour = minute = second = 0;
  std::size_t pos = 0;
  if (!ReadDecimal(text, pos, hour)) return;
  if (pos >= text.size() || text[pos] != ':') return;
  ++pos;
  if (!ReadDecimal(text, pos, minute)) return;
  if (pos >= text.size() || text[pos] != ':') return;
  ++pos;
  ReadDecimal(text, pos, second);
}

// One segment boundary as an absolute time on the trading day of `today`.
int64_t BoundaryTime(const TradingtimeField& boundary, const std::tm& today, DayMarks& marks) {
  std::tm local{};
  local.tm_year = today.tm_year;
  local.tm_mon = today.tm_mon;
  local.tm_mday = today.tm_mday;
  ParseTimeOfDay(boundary.begin_time(), local.tm_hour, local.tm_min, local.tm_sec);
  local.tm_isdst = -1;  // the C library decides on daylight-saving time
  // mktime normalizes fields out of range, so e.g. hour 25 lands on the next day.
  int64_t seconds = static_cast<int64_t>(std::mktime(&local));
  switch (boundary.date_flag()) {
    case yb::pb::zentrel2::CommodityField_EnumDateFlag_DATE_PRE:
      seconds -= kSecondsPerDay;
      marks.previous = true;
      break;
    case yb::pb::zentrel2::CommodityField_EnumDateFlag_DATE_NEXT:
      seconds += kSecondsPerDay;
      marks.next = true;
      break;
    // Any other flag, DATE_CUR included, counts as the current day.
    default:
      marks.current = true;
      break;
  }
  return seconds;
}

// Unsigned, so a negative time is above every non-negative one, as in IsInTradingTime.
bool Below(int64_t a, int64_t b) { return static_cast<uint64_t>(a) < static_cast<uint64_t>(b); }

// Monday: ranges that begin before midnight belong to the Friday evening;
// one that runs across midnight is cut in two.
void AppendMonday(const std::vector<TradingRange>& base, int64_t midnight, std::vector<TradingRange>& out) {
  for (const TradingRange& range : base) {
    // `midnight` is this Monday's local 00:00; a range starting there or later stays on Monday.
    if (!Below(range.begin, midnight)) {
      out.push_back(range);
    } else if (Below(range.end, midnight)) {
      // A range wholly before midnight moves back two days, e.g. Sunday 21:00 to 23:00 becomes
      // Friday 21:00 to 23:00.
      out.push_back({range.begin - kMondayToFridaySeconds, range.end - kMondayToFridaySeconds});
    } else if (range.end == midnight) {
      // A range that ends exactly at midnight is kept unchanged.
      out.push_back(range);
    } else {
      // A range across midnight is split: Sunday 21:00 to Monday 01:00 becomes Friday 21:00 to
      // Saturday 00:00 plus Monday 00:00 to 01:00.
      out.push_back({range.begin - kMondayToFridaySeconds, midnight - kMondayToFridaySeconds});
      out.push_back({midnight, range.end});
    }
  }
}

}  // namespace

void TradingCalendar::Build(const CommodityField& commodity, std::time_t now) {
  const auto& segments = commodity.tradingtime_seg();
  // Returns before the map is touched, so the key keeps its earlier ranges.
  if (segments.size() % 2 != 0) return;

  std::tm today{};
  localtime_r(&now, &today);

  DayMarks marks;
  std::vector<TradingRange> base;
  base.reserve(static_cast<std::size_t>(segments.size() / 2));
  for (int i = 0; i + 1 < segments.size(); i += 2) {
    TradingRange range;
    range.begin = BoundaryTime(segments.Get(i), today, marks);
    range.end = BoundaryTime(segments.Get(i + 1), today, marks);
    base.push_back(range);
  }

  // useAll needs a current boundary and no previous one; a next one is allowed. useMondayRule
  // needs current and previous without next. Any other mix, such as previous only or all three
  // flags, leaves `ranges` empty.
  const bool useAll = marks.current && !marks.previous;
  const bool useMondayRule = marks.current && marks.previous && !marks.next;

  std::vector<TradingRange> ranges;
  if (useAll || useMondayRule) {
    // Today's local midnight, found by taking the elapsed time of day off `now`.
    int64_t midnight = static_cast<int64_t>(now) - today.tm_hour * 3600 - today.tm_min * 60 - today.tm_sec;
    int weekday = today.tm_wday;
    for (int day = 0; day < kTradingCalendarDays; ++day) {
      if (weekday >= kMonday && weekday <= kFriday) {
        if (useMondayRule && weekday == kMonday) {
          AppendMonday(base, midnight, ranges);
        } else {
          ranges.insert(ranges.end(), base.begin(), base.end());
        }
      }
      // The pattern moves every day, weekends included, so each weekday's copy lands on its own
      // date.
      for (TradingRange& range : base) {
        range.begin += kSecondsPerDay;
        range.end += kSecondsPerDay;
      }
      midnight += kSecondsPerDay;
      weekday = (weekday + 1) % 7;
    }
  }

  const std::string key = CommodityKey(commodity);
  std::lock_guard<std::mutex> lock(m_tradingMutex);
  auto found = m_tradingRanges.find(key);
  // An existing key is replaced even by an empty list, while a new key is added only with ranges;
  // IsInTradingTime answers true for either an empty list or a missing key.
  if (found != m_tradingRanges.end()) {
    found->second.swap(ranges);
  } else if (!ranges.empty()) {
    m_tradingRanges.emplace(key, std::move(ranges));
  }
}

bool TradingCalendar::IsInTradingTime(int64_t time, std::string_view contractCode) const {
  const std::string_view key = CommodityKeyOfCode(contractCode);
  const uint64_t moment = static_cast<uint64_t>(time);
  std::lock_guard<std::mutex> lock(m_tradingMutex);
  const auto found = m_tradingRanges.find(key);
  // A commodity without known trading times is never reported as closed.
  if (found == m_tradingRanges.end() || found->second.empty()) return true;
  for (const TradingRange& range : found->second) {
    // Both ends are inclusive, so a time equal to a range's end is still inside.
    if (static_cast<uint64_t>(range.begin) <= moment && static_cast<uint64_t>(range.end) >= moment)
      return true;
  }
  return false;
}

bool TradingCalendar::HasKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_tradingMutex);
  return m_tradingRanges.count(key) != 0;
}

std::vector<TradingRange> TradingCalendar::Ranges(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_tradingMutex);
  const auto found = m_tradingRanges.find(key);
  // Returns a copy made under the lock.
  return found == m_tradingRanges.end() ? std::vector<TradingRange>() : found->second;
}

}  // namespace halvern::data
