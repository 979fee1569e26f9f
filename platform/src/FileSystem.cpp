#include "platform/FileSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

bool PathExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  // Create level by level, from the first separator after the root on.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string parent = path.substr(0, pos);
    if (!PathExists(parent)) mkdir(parent.c_str(), 0755);  // a failure shows below
  }
  if (!PathExists(path)) mkdir(path.c_str(), 0755);
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int64_t FileSize(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  // RENAME_NOREPLACE: atomic, refuses an existing target.
  constexpr unsigned kRenameNoReplace = 1;
  long result = syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace);
  if (result == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;  // EEXIST and real failures
#endif
  // File systems without renameat2 support: a hard link also refuses an
  // existing target; the old name is removed only once the new one exists.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST || errno == ENOENT) return false;
  // No hard links either (some removable-media file systems): look first,
  // then rename. Only another process racing for the same name could slip
  // in between.
  if (PathExists(to)) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace platform
