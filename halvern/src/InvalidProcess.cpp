#include "InvalidProcess.h"

#include <cstring>

#include "platform/Process.h"

namespace halvern {
namespace {

// Only a process with at most this many threads counts as stray.
constexpr int kMaxThreadsOfInvalidProcess = 1;

bool IsInvalidProcess(const platform::ProcessEntry& entry) {
  return entry.exeName == kInvalidProcessName && entry.threadCount >= 1 &&
         entry.threadCount <= kMaxThreadsOfInvalidProcess;
}

}  // namespace

void KillInvalidProcesses() {
  for (const platform::ProcessEntry& entry : platform::ListProcesses()) {
    if (IsInvalidProcess(entry)) platform::TerminateProcessIf(entry.pid, &IsInvalidProcess);
  }
}

}  // namespace halvern
