#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace platform {

// Milliseconds since an arbitrary fixed point (system start); never goes back.
uint64_t GetTickCount64();

// Broken-down local time of `seconds` (thread-safe); empty when the time
// cannot be converted (a year beyond what `std::tm` holds), never a zeroed
// date that would pass for a real one.
std::optional<std::tm> LocalTime(std::time_t seconds);

void SleepMilliseconds(uint64_t milliseconds);

}  // namespace platform
