// Wall-clock seconds for the session's activity clock; tests substitute a
// clock they move by hand.
#pragma once

#include <cstdint>
#include <ctime>

namespace halvern {

// Used by reference only. The destructor is neither public nor virtual, so
// the process-wide SystemClock has no destructor to run at process exit
// while sessions may still read it.
class Clock {
 public:
  // Seconds since 1970-01-01 00:00 UTC.
  virtual int64_t NowSeconds() const = 0;

 protected:
  ~Clock() = default;
};

class SystemClock : public Clock {
 public:
  int64_t NowSeconds() const override { return static_cast<int64_t>(std::time(nullptr)); }
  static const SystemClock& Instance() {
    static const SystemClock clock;
    return clock;
  }
};

}  // namespace halvern
