// KillInvalidProcess against copies of a stub program with chosen names and
// thread counts.
#include "InvalidProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Process.h"
#include "support/HalvernTestSupport.h"

namespace halvern {
namespace {

// One stub copy: its folder, its file name, the extra threads it starts, and whether
// KillInvalidProcesses is expected to end it.
struct StubCase {
  const char* folder;
  const char* name;
  int extraThreads;
  bool killed;
};

// Only the first entry is expected killed; each other one differs from it in one respect: one more
// thread, letter case, a longer name, or another name. Separate folders let copies share a name.
const StubCase kStubs[] = {
    {"one", "Tarnlight.exe", 0, true},    {"two", "Tarnlight.exe", 1, false},
    {"lower", "tarnlight.exe", 0, false}, {"longer", "Tarnlight.exe.bak", 0, false},
    {"other", "Other.exe", 0, false},
};

// The child runs the stub with the thread count as its argument and exits with 127 if exec fails;
// the parent gets the pid, or -1 if fork failed.
pid_t Launch(const std::string& program, int extraThreads) {
  std::string argument = std::to_string(extraThreads);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits for the child to end; true with its status when it did.
bool WaitForExit(pid_t pid, std::chrono::milliseconds timeout, int& status) {
  // With WNOHANG, waitpid returns the pid only once the child has ended, which also reaps it and
  // fills status.
  return test::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
}

TEST(InvalidProcessTest, KillsOnlyTheOneThreadProcessWithTheExactName) {
  test::TempDir folder;
  std::vector<pid_t> pids;
  for (const StubCase& stub : kStubs) {
    std::filesystem::path dir = std::filesystem::path(folder.Path()) / stub.folder;
    std::filesystem::create_directory(dir);
    std::filesystem::copy_file(HALVERN_THREAD_STUB_PATH, dir / stub.name);
    pid_t pid = Launch((dir / stub.name).string(), stub.extraThreads);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
    // Until exec and every thread start are done, the listing shows the parent's name or fewer
    // threads, and the kill would judge a stale state.
    ASSERT_TRUE(test::WaitUntil([&] {
      platform::ProcessEntry entry;
      return platform::ReadProcessEntry(pid, entry) && entry.exeName == stub.name &&
             entry.threadCount == 1 + stub.extraThreads;
    })) << stub.name;
  }

  KillInvalidProcesses();

  for (size_t i = 0; i < pids.size(); ++i) {
    const StubCase& stub = kStubs[i];
    SCOPED_TRACE(std::string(stub.folder) + "/" + stub.name);
    int status = 0;
    if (stub.killed) {
      ASSERT_TRUE(WaitForExit(pids[i], test::kWaitLimit, status));
      EXPECT_TRUE(WIFSIGNALED(status));
    } else {
      // Survivors must still run after 200 ms; the test then kills and reaps them itself.
      EXPECT_FALSE(WaitForExit(pids[i], std::chrono::milliseconds(200), status));
      ::kill(pids[i], SIGKILL);
      ::waitpid(pids[i], &status, 0);
    }
  }
}

TEST(InvalidProcessTest, ProcessListingSeesThisProcess) {
  bool found = false;
  for (const platform::ProcessEntry& entry : platform::ListProcesses()) {
    if (entry.pid == ::getpid()) {
      found = true;
      EXPECT_EQ(entry.threadCount, test::ThreadCount());
      EXPECT_FALSE(entry.exeName.empty());
    }
  }
  EXPECT_TRUE(found);
  platform::ProcessEntry gone;
  // Pid 0 names no process, so reading it fails.
  EXPECT_FALSE(platform::ReadProcessEntry(0, gone));
}

}  // namespace
}  // namespace halvern
