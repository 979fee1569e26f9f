#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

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

// The kernel's ids of this process's threads.
inline std::set<int> ThreadIds() {
  std::set<int> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return ids;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
  }
  closedir(tasks);
  return ids;
}

// The state the kernel gives a thread of this process ('R' running, 'S'
// asleep in a wait, ...); '?' when it does not say.
inline char ThreadState(int threadId) {
  std::ifstream stat("/proc/self/task/" + std::to_string(threadId) + "/stat");
  std::string content;
  std::getline(stat, content);
  const size_t nameEnd = content.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < content.size() ? content[nameEnd + 2] : '?';
}

// How often a thread of this process has given up the processor of its own
// accord (to sleep or wait): each wake-up of a sleeping thread adds one. -1
// when the kernel does not say.
inline long VoluntarySwitches(int threadId) {
  std::ifstream status("/proc/self/task/" + std::to_string(threadId) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

}  // namespace testsupport
