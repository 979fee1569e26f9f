#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "wyncote/Logger.h"

// Bounds the lines that one kind of repeated event writes, where a peer or a
// file decides how often the event happens (a malformed frame, an unasked
// answer, a quote for an unknown code). The first `burst` events are
// written; after that at most one per `interval`, and that line is preceded
// by one more that counts the events left out since the last written one.
// One throttle per kind and per source (a connection, a quote source), so
// one peer's flood never hides another's first lines. Safe from any thread.
class LogThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr unsigned kDefaultBurst = 10;
  static constexpr std::chrono::milliseconds kDefaultInterval{10000};

  explicit LogThrottle(unsigned burst = kDefaultBurst, std::chrono::milliseconds interval = kDefaultInterval,
                       Clock clock = {});

  // True when the caller writes its line for this event now. `leftOut`
  // receives the number of events left out since the last admitted one.
  bool Admit(std::uint64_t& leftOut);

  // Starts over: the next `burst` events are written again (a new
  // connection, a new attempt).
  void Reset();

  // Events left out so far and not yet reported by an admitted line.
  std::uint64_t PendingLeftOut() const;

 private:
  std::chrono::steady_clock::time_point Now() const;

  const unsigned m_burst;
  const std::chrono::milliseconds m_interval;
  const Clock m_clock;
  mutable std::mutex m_mutex;
  unsigned m_written = 0;
  std::uint64_t m_leftOut = 0;
  std::chrono::steady_clock::time_point m_lastWritten{};
};

// WRITE_LOG_THROTTLED_COUNTED(throttle, level, leftOutFormat, format, ...):
// WRITE_LOG for an event that an outside party can repeat at will. When
// lines were left out before this one, a line with their count comes first,
// written with `leftOutFormat` (a literal with one %llu).
#define WRITE_LOG_THROTTLED_COUNTED(throttle, level, leftOutFormat, ...)                     \
  do {                                                                                       \
    std::uint64_t wyncoteLeftOut_ = 0;                                                       \
    if ((throttle).Admit(wyncoteLeftOut_)) {                                                 \
      if (wyncoteLeftOut_ != 0) {                                                            \
        WRITE_LOG((level), leftOutFormat, static_cast<unsigned long long>(wyncoteLeftOut_)); \
      }                                                                                      \
      WRITE_LOG((level), __VA_ARGS__);                                                       \
    }                                                                                        \
  } while (0)

// WRITE_LOG_THROTTLED(throttle, level, format, ...): the same, the count's
// line reading "(N more lines like the next were left out)".
#define WRITE_LOG_THROTTLED(throttle, level, ...) \
  WRITE_LOG_THROTTLED_COUNTED(throttle, level, "(%llu more lines like the next were left out)", __VA_ARGS__)
