#include "ChartLabels.h"

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/Time.h"

namespace lumivex {
namespace {

// "%.*f" of the largest finite double at the largest precision: sign, 309
// integer digits, point, kMaxPricePrecision decimals and the terminator; NaN
// and infinity are shorter.
constexpr size_t kFixedTextBytes = 1 + (DBL_MAX_10_EXP + 1) + 1 + kMaxPricePrecision + 1;
constexpr size_t kShortTextBytes = 32;
constexpr int kCommoditySecurityType = 3;
constexpr int kPanelVolumeDecimalsCommodity = 2;
constexpr int kLastIntradayPeriod = 8;
constexpr int kDayPeriod = 9;

std::string FormatFixed(double value, int precision) {
  char buffer[kFixedTextBytes];
  std::snprintf(buffer, sizeof(buffer), "%.*f", precision, value);
  return buffer;
}

// The broken-down local time of a bar time; empty when it does not fit
// time_t or the conversion fails.
std::optional<std::tm> BarLocalTime(uint64_t seconds) {
  if (seconds > static_cast<uint64_t>(std::numeric_limits<std::time_t>::max())) return std::nullopt;
  return platform::LocalTime(static_cast<std::time_t>(seconds));
}

// The calendar year of a converted time, computed wide: tm_year may be as
// large as INT_MAX.
long long Year(const std::tm& local) { return static_cast<long long>(local.tm_year) + 1900; }

}  // namespace

std::string FormatPrice(double price, long long precision) {
  return FormatFixed(price, static_cast<int>(std::clamp<long long>(precision, 0, kMaxPricePrecision)));
}

std::optional<double> ChangePercent(double price, double reference) {
  if (reference == 0.0) return std::nullopt;
  const double percent = (price - reference) / reference * 100;
  if (!std::isfinite(percent)) return std::nullopt;
  return percent;
}

std::string FormatChangePercent(double price, double reference) {
  const std::optional<double> percent = ChangePercent(price, reference);
  if (!percent) return kNoChangeText;
  char buffer[kFixedTextBytes];
  std::snprintf(buffer, sizeof(buffer), "%.2f%%", *percent);
  return buffer;
}

int64_t TruncateVolume(double volume) {
  if (std::isnan(volume)) return 0;
  // 2^63 is exact as a double; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (volume >= kLimit) return std::numeric_limits<int64_t>::max();
  if (volume <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(volume);
}

std::string FormatVolume(int64_t volume) {
  char buffer[kShortTextBytes];
  std::snprintf(buffer, sizeof(buffer), "%" PRId64, volume);
  return buffer;
}

std::string FormatPanelVolume(double volume, int securityType) {
  return FormatFixed(volume, securityType == kCommoditySecurityType ? kPanelVolumeDecimalsCommodity : 0);
}

std::string FormatQuantity(double quantity) {
  // "%g" prints at most six significant digits and an exponent.
  char buffer[kShortTextBytes];
  std::snprintf(buffer, sizeof(buffer), "%g", quantity);
  return buffer;
}

std::string FormatTime(uint64_t seconds) {
  const std::optional<std::tm> local = BarLocalTime(seconds);
  if (!local) return std::string();
  // The same text as strftime's "%Y-%m-%d %H:%M:%S", with the year computed
  // wide; the buffer holds any year.
  char buffer[kShortTextBytes * 2];
  std::snprintf(buffer, sizeof(buffer), "%04lld-%02d-%02d %02d:%02d:%02d", Year(*local), local->tm_mon + 1,
                local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
  return buffer;
}

std::string FormatAxisTime(uint64_t seconds, int period) {
  if (period < 0 || period > kDayPeriod) return std::string();
  const std::optional<std::tm> local = BarLocalTime(seconds);
  if (!local) return std::string();
  char buffer[kShortTextBytes * 2];
  if (period <= kLastIntradayPeriod) {
    std::snprintf(buffer, sizeof(buffer), "%02d:%02d", local->tm_hour, local->tm_min);
  } else {
    std::snprintf(buffer, sizeof(buffer), "%04lld-%02d-%02d", Year(*local), local->tm_mon + 1,
                  local->tm_mday);
  }
  return buffer;
}

std::string FormatPanelDate(uint64_t seconds) {
  const std::optional<std::tm> local = BarLocalTime(seconds);
  if (!local) return std::string();
  char buffer[kShortTextBytes * 2];
  std::snprintf(buffer, sizeof(buffer), "%04lld-%02d-%02d", Year(*local), local->tm_mon + 1, local->tm_mday);
  return buffer;
}

std::string FormatPanelClock(uint64_t seconds) {
  const std::optional<std::tm> local = BarLocalTime(seconds);
  if (!local) return std::string();
  char buffer[kShortTextBytes];
  std::snprintf(buffer, sizeof(buffer), "%02d:%02d:00", local->tm_hour, local->tm_min);
  return buffer;
}

}  // namespace lumivex
