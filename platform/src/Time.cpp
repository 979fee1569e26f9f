/*
 * Maps the platform time calls onto steady_clock, localtime_r and sleep_for; none of them keeps
 * state.
 */
#include "platform/Time.h"

#include <chrono>
#include <thread>

namespace platform {

uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::optional<std::tm> LocalTime(std::time_t seconds) {
  std::tm result{};
  // A null result from localtime_r becomes an empty optional instead of the zeroed tm.
  if (localtime_r(&seconds, &result) == nullptr) return std::nullopt;
  return result;
}

void SleepMilliseconds(uint64_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
