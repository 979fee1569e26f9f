// The quote API library keeps its log's code-page conversion open from its
// load to its unload, so that none of its threads loads a conversion module
// while an unload holds the loader's lock. A fresh process (the conversion
// module is loaded once per process) whose first Chinese line comes from the
// I/O thread during dlclose must finish its unload; without the kept
// conversion it hangs, and this test ends it after a bound. The API object's
// threads convert a line as soon as it exists, so the process first checks
// that loading the library, before any object, has loaded the module.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {

TEST(UnloadLogConversionTest, FirstChineseLineOfTheIoThreadDuringTheUnload) {
  char program[] = UNLOAD_FIRST_CHINESE_LINE;
  char* argv[] = {program, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  // The child's own wait for its I/O thread is shorter than this.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the unload hung";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the I/O thread's first Chinese line waited for the unload; "
                                       "4: loading the library did not load its log's conversion module; "
                                       "5: a conversion module was loaded before the library";
}

}  // namespace
