/*
 * Lists processes by scanning the numeric entries of /proc and reading each one's thread count
 * from its status file and its executable's base name from its exe link. An entry whose status
 * file cannot be opened is left out. TerminateProcessIf opens a pidfd first, then re-reads the
 * entry and asks the caller's predicate, and only then sends SIGKILL through that pidfd.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace platform {
namespace {

// Accepts only a whole decimal number in 1..INT_MAX, so entries such as "self", "0" or "12ab" are
// skipped as non-processes.
bool ParsePid(const char* name, pid_t& pid) {
  if (*name == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(name, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0 || value > INT_MAX) return false;
  pid = static_cast<pid_t>(value);
  return true;
}

std::string ExecutableBaseName(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length; an unreadable
  // link (gone, or no permission) gives an empty name while the process is still listed.
  ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
  if (length <= 0) return std::string();
  std::string path(target, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The "Threads:" line of /proc/<pid>/status; -1 when the process is gone.
int ThreadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return -1;
  std::string line;
  while (std::getline(status, line)) {
    // atoi skips the tab after "Threads:"; a status file without that line gives 0 at the end, not
    // -1.
    if (line.compare(0, 8, "Threads:") == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Deleter for the heap-held pidfd: closes it only when pidfd_open succeeded, and always frees the
// int.
struct FdCloser {
  void operator()(const int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};

}  // namespace

bool ReadProcessEntry(pid_t pid, ProcessEntry& entry) {
  int threads = ThreadCount(pid);
  if (threads < 0) return false;
  entry.pid = pid;
  entry.exeName = ExecutableBaseName(pid);
  entry.threadCount = threads;
  return true;
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> processes;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return processes;
  while (dirent* item = ::readdir(proc.get())) {
    pid_t pid = 0;
    if (!ParsePid(item->d_name, pid)) continue;
    ProcessEntry entry;
    if (ReadProcessEntry(pid, entry)) processes.push_back(std::move(entry));
  }
  return processes;
}

bool TerminateProcessIf(pid_t pid, bool (*stillWanted)(const ProcessEntry& entry)) {
  std::unique_ptr<int, FdCloser> pidfd(new int(PidfdOpen(pid)));
  if (*pidfd < 0) return false;
  // The pidfd pins the process identity: if the pid has been reused since the
  // listing, the check below sees the new process and refuses, and if the
  // process ends after the check, the signal goes nowhere.
  ProcessEntry entry;
  // A failed read means the status file is gone, so nothing is signalled.
  if (!ReadProcessEntry(pid, entry) || !stillWanted(entry)) return false;
  return PidfdSendSignal(*pidfd, SIGKILL) == 0;
}

}  // namespace platform
