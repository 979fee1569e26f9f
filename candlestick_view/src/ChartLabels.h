#pragma once

// The texts the candlestick view draws: prices, change percentages, volumes
// and bar times. Pure functions on plain values, so every text the chart shows
// can be checked without a window. All of them format into fixed-size buffers
// that hold the longest text they can produce.

#include <cstdint>
#include <optional>
#include <string>

#include "ChartLayout.h"

namespace lumivex {

// Shown instead of a change percentage that has no value (reference price 0).
constexpr const char* kNoChangeText = "--";

// "%.*f" of `price` with `precision` clamped into 0..kMaxPricePrecision (the
// server's dot_size is unchecked).
std::string FormatPrice(double price, long long precision);

// (price − reference) / reference × 100; empty when the reference is 0 or the
// result is not a finite number.
std::optional<double> ChangePercent(double price, double reference);

// "%.2f%%" of ChangePercent, or kNoChangeText when it has no value.
std::string FormatChangePercent(double price, double reference);

// A volume axis value: the volume truncated toward zero into 64 bits
// (saturating at the ends of the range; NaN gives 0).
int64_t TruncateVolume(double volume);

// "%lld" of a volume axis value.
std::string FormatVolume(int64_t volume);

// The information panel's volume: two decimals for commodities of security
// type 3 (`C`), none for every other type.
std::string FormatPanelVolume(double volume, int securityType);

// The local time of a bar time (seconds since 1970-01-01 UTC) as
// "%Y-%m-%d %H:%M:%S"; empty when the time cannot be converted.
std::string FormatTime(uint64_t seconds);

// A position line's quantity: "%g".
std::string FormatQuantity(double quantity);

// The time axis label of a bar: "%02d:%02d" (hour, minute) for periods 0 to 8,
// "%04d-%02d-%02d" for period 9 (day bars), empty for any other period and for
// a time that cannot be converted.
std::string FormatAxisTime(uint64_t seconds, int period);

// The information panel's date "%04d-%02d-%02d" and time "%02d:%02d:00" of a
// bar; empty for a time that cannot be converted.
std::string FormatPanelDate(uint64_t seconds);
std::string FormatPanelClock(uint64_t seconds);

}  // namespace lumivex
