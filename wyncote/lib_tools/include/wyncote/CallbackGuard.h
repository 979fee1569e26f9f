#pragma once

#include <cstdint>
#include <exception>
#include <utility>

#include "wyncote/LogThrottle.h"
#include "wyncote/Logger.h"

// Runs `callable` (a callback, a pool task, a timer task) and keeps whatever
// it throws from leaving: a std::exception is logged as one error line of
// `whatPrefix` followed by its what(), any other exception as one error line
// of `unknownText`. Returns true when the callable completed, false when it
// threw. Safe from any thread; nothing is logged when nothing is thrown.
// The line names `sourcePath`/`sourceLine`; GUARD_CALLBACK passes the call site.
template <typename Callable>
bool GuardCallbackAt(const char* sourcePath, int sourceLine, Callable&& callable, const char* whatPrefix,
                     const char* unknownText) {
  try {
    std::forward<Callable>(callable)();
    return true;
  } catch (const std::exception& error) {
    CLogger::GetInstance()->WriteLog(LOG_LEVEL_ERROR, sourcePath, sourceLine, "%s%s", whatPrefix,
                                     error.what());
  } catch (...) {
    CLogger::GetInstance()->WriteLog(LOG_LEVEL_ERROR, sourcePath, sourceLine, "%s", unknownText);
  }
  return false;
}

// GUARD_CALLBACK(callable, whatPrefix, unknownText): GuardCallbackAt with the
// caller's file and line in the log line (variadic, so that a lambda with
// several captures passes as one argument).
#define GUARD_CALLBACK(...) GuardCallbackAt(__FILE__, __LINE__, __VA_ARGS__)

// One line of GuardCallbackThrottledAt, when `throttle` admits it.
inline void WriteThrottledGuardLine(LogThrottle& throttle, const char* sourcePath, int sourceLine,
                                    const char* first, const char* second) {
  std::uint64_t leftOut = 0;
  if (throttle.Admit(leftOut)) {
    CLogger* const logger = CLogger::GetInstance();
    const unsigned long long count = leftOut;
    if (count != 0) {
      logger->WriteLog(LOG_LEVEL_ERROR, sourcePath, sourceLine,
                       "(%llu more lines like the next were left out)", count);
    }
    logger->WriteLog(LOG_LEVEL_ERROR, sourcePath, sourceLine, "%s%s", first, second);
  }
}

// GuardCallbackAt for a callable that an outside party can make throw again
// and again (a host callback run once per quote): its lines pass through
// `throttle`, as WRITE_LOG_THROTTLED's do.
template <typename Callable>
bool GuardCallbackThrottledAt(LogThrottle& throttle, const char* sourcePath, int sourceLine,
                              Callable&& callable, const char* whatPrefix, const char* unknownText) {
  try {
    std::forward<Callable>(callable)();
    return true;
  } catch (const std::exception& error) {
    WriteThrottledGuardLine(throttle, sourcePath, sourceLine, whatPrefix, error.what());
  } catch (...) {
    WriteThrottledGuardLine(throttle, sourcePath, sourceLine, unknownText, "");
  }
  return false;
}

// GUARD_CALLBACK_THROTTLED(throttle, callable, whatPrefix, unknownText).
#define GUARD_CALLBACK_THROTTLED(throttle, ...) \
  GuardCallbackThrottledAt((throttle), __FILE__, __LINE__, __VA_ARGS__)
