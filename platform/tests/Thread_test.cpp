/*
 * Lowers the priority on a worker thread and checks that only the worker's nice value rises.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

// On Linux, getpriority with PRIO_PROCESS and a thread id reads that single thread's nice value.
int NiceOf(uint64_t threadId) { return getpriority(PRIO_PROCESS, static_cast<id_t>(threadId)); }

TEST(ThreadTest, LoweringPriorityAffectsOnlyTheCallingThread) {
  const uint64_t mainId = platform::CurrentThreadId();
  const int mainNiceBefore = NiceOf(mainId);
  uint64_t workerId = 0;
  int workerNiceBefore = 0;
  int workerNiceAfter = 0;
  std::thread worker([&] {
    workerId = platform::CurrentThreadId();
    workerNiceBefore = NiceOf(workerId);
    platform::LowerCurrentThreadPriority();
    workerNiceAfter = NiceOf(workerId);
  });
  // The values captured by the worker are read only after the join.
  worker.join();
  EXPECT_NE(workerId, mainId);
  EXPECT_EQ(mainId, static_cast<uint64_t>(syscall(SYS_gettid)));
  EXPECT_GT(workerNiceAfter, workerNiceBefore);
  EXPECT_EQ(NiceOf(mainId), mainNiceBefore);
}

}  // namespace
