/*
 * Gives the length in seconds of each bar period code and assigns a quote's millisecond time to
 * the bar labelled with the end of its period. Codes outside the table count as one minute.
 */
#include "BarTime.h"

namespace lumivex {

namespace {
constexpr std::uint64_t kMinute = 60;
constexpr std::uint64_t kPeriodSeconds[] = {
    kMinute,         // 0 KLINE_UNKNOWN
    kMinute,         // 1 KLINE_1MIN
    5 * kMinute,     // 2 KLINE_5MIN
    15 * kMinute,    // 3 KLINE_15MIN
    30 * kMinute,    // 4 KLINE_30MIN
    60 * kMinute,    // 5 KLINE_1HR
    120 * kMinute,   // 6 KLINE_2HR
    240 * kMinute,   // 7 KLINE_4HR
    720 * kMinute,   // 8 KLINE_12HR
    1440 * kMinute,  // 9 KLINE_1DAY
};
constexpr int kPeriodCount = static_cast<int>(sizeof(kPeriodSeconds) / sizeof(kPeriodSeconds[0]));
constexpr std::uint64_t kMillisecondsPerSecond = 1000;
}  // namespace

std::uint64_t PeriodSeconds(int period) {
  if (period < 0 || period >= kPeriodCount) return kMinute;
  return kPeriodSeconds[period];
}

std::uint64_t BarTimeOfQuote(std::uint64_t timeMs, int period) {
  const std::uint64_t p = PeriodSeconds(period);
  const std::uint64_t seconds =
      timeMs / kMillisecondsPerSecond + (timeMs % kMillisecondsPerSecond != 0 ? 1 : 0);
  if (seconds % p == 0) return seconds;
  return (seconds / p + 1) * p;
}

}  // namespace lumivex
