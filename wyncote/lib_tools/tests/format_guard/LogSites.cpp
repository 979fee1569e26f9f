// Two log sites for the format guard: a text from outside passed as an
// argument of a literal format (compiles), and the same text passed as the
// format itself (must not compile: a '%' in it would read arguments that
// were never passed).
#include <string>

#include "wyncote/Logger.h"

void LogServerText(const std::string& serverText) {
#ifdef TEXT_AS_FORMAT
  WRITE_LOG(LOG_LEVEL_ERROR, serverText.c_str());
#else
  WRITE_LOG(LOG_LEVEL_ERROR, "%s", serverText.c_str());
#endif
}
