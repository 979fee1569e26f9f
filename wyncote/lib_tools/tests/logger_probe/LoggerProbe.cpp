// A stand-in for a shared library of the suite: carries the utility library
// privately and binds its logger to itself when it is loaded.
#include <string>

#include "wyncote/Logger.h"

WYNCOTE_LOGGER_INIT_FOR_THIS_LIBRARY()

extern "C" __attribute__((visibility("default"))) void LoggerProbeWrite(const char* text) {
  WRITE_LOG(LOG_LEVEL_DEBUG, "%s", text);
}

// The base path of this library's own logger; valid until the next call.
extern "C" __attribute__((visibility("default"))) const char* LoggerProbeBasePath() {
  static thread_local std::string basePath;
  basePath = CLogger::GetInstance()->GetBasePath();
  return basePath.c_str();
}
