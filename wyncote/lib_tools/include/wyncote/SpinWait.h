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

// Polls `ready` without sleeping for at most `budget`; true as soon as it
// returns true. For a worker that expects more work within microseconds and
// would otherwise pay a sleep and a wake-up for each piece of it.
template <typename Ready>
bool SpinUntil(Ready&& ready, std::chrono::nanoseconds budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    CpuRelax();
  }
}

}  // namespace Wyncote
