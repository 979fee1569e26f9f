#pragma once

#include <exception>
#include <utility>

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
