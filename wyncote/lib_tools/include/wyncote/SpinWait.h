#pragma once

#include <chrono>
#include <thread>

namespace Wyncote {

// Tells the CPU that the thread is polling, so that a sibling hardware
// thread runs meanwhile and the loop's exit is not mispredicted.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Polls `ready` without sleeping for about `budget`; true as soon as it
// returns true. For a worker that expects more work within microseconds and
// would otherwise pay a sleep and a wake-up for each piece of it.
//
// The clock is read once per kSpinsPerClockRead polls, not per poll: a
// clock read costs about as much as a pause, and a loop that reads it every
// time spends half its time there. The budget is overrun by at most one
// round of polls (a few microseconds).
template <typename Ready>
bool SpinUntil(Ready&& ready, std::chrono::nanoseconds budget) {
  constexpr int kSpinsPerClockRead = 64;
  if (ready()) return true;
  if (budget <= std::chrono::nanoseconds::zero()) return false;
  const auto until = std::chrono::steady_clock::now() + budget;
  for (;;) {
    for (int spin = 0; spin < kSpinsPerClockRead; ++spin) {
      CpuRelax();
      if (ready()) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace Wyncote
