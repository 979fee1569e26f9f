#include "platform/Module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

std::string ExecutablePath() {
  // /proc/self/exe may be longer than PATH_MAX in theory; grow until it fits.
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string ModuleFilePath(const void* addressInModule) {
  if (addressInModule == nullptr) return ExecutablePath();
  Dl_info info{};
  if (dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return std::string();
  }
  std::string path = info.dli_fname;
  // The main program is reported by the name it was started with; its real
  // path is the one the executable's own lookup gives.
  if (path.find('/') == std::string::npos) return ExecutablePath();
  if (path[0] != '/') {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
  }
  return path;
}

}  // namespace platform
