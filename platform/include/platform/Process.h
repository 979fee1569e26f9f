#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// One running process as the process listing sees it.
struct ProcessEntry {
  pid_t pid = 0;
  // Base name of the process's executable file (the target of
  // /proc/<pid>/exe after its last '/'); empty when it cannot be read.
  std::string exeName;
  // Number of threads of the process; 0 when it cannot be read.
  int threadCount = 0;
};

// Snapshot of the processes of the system, read from /proc. Processes that
// end while the snapshot is taken are left out. An empty result when /proc
// cannot be read at all.
std::vector<ProcessEntry> ListProcesses();

// Reads one process's entry afresh; false when the process is gone.
bool ReadProcessEntry(pid_t pid, ProcessEntry& entry);

// Terminates a process through a pidfd when, once the pidfd is open, the
// process still satisfies `stillWanted`. Since the check and the signal go to
// the process the pidfd refers to, a pid that was reused by another process in
// the meantime is never hit. False when the process could not be opened, no
// longer qualifies, or could not be signalled.
bool TerminateProcessIf(pid_t pid, bool (*stillWanted)(const ProcessEntry& entry));

}  // namespace platform
