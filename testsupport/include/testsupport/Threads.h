#pragma once

#include <dirent.h>

namespace testsupport {

// Threads of this process, as the kernel lists them; -1 when the list cannot
// be read.
inline int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

}  // namespace testsupport
