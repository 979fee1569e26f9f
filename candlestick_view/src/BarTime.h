// Which bar a live quote belongs to.
#ifndef LUMIVEX_BAR_TIME_H
#define LUMIVEX_BAR_TIME_H

#include <cstdint>

namespace lumivex {

// Length in seconds of a bar period given as an EnumKLineType value: 0 and 1
// one minute, 2 five minutes, 3 fifteen, 4 thirty, 5 one hour, 6 two hours,
// 7 four hours, 8 twelve hours, 9 one day; any other value one minute.
std::uint64_t PeriodSeconds(int period);

// The bar time of a quote taken at `timeMs` milliseconds since 1970-01-01
// UTC: its time rounded up to the second, then up to the next multiple of
// the period, so a quote belongs to the bar labelled with the end of its
// period (with one-minute bars 10:00:00.001 to 10:01:00.000 all go to the
// 10:01:00 bar).
std::uint64_t BarTimeOfQuote(std::uint64_t timeMs, int period);

}  // namespace lumivex

#endif  // LUMIVEX_BAR_TIME_H
