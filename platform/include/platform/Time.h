#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds since an arbitrary fixed point (system start); never goes back.
uint64_t GetTickCount64();

// Broken-down local time of `seconds` (thread-safe).
std::tm LocalTime(std::time_t seconds);

void SleepMilliseconds(uint64_t milliseconds);

}  // namespace platform
