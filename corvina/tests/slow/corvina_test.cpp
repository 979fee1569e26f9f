// The main window's life cycle, repeated: long enough to be labelled slow.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Corvina.h"
#include "WindowFixture.h"

using namespace fixture;

namespace {

class CorvinaLifeTest : public WidgetTest {};

// Construction starts the quote thread and destruction stops it; a stop right
// after the start must never be lost, or the destructor waits for ever. A
// watchdog ends the program when one window takes longer than its deadline
// (the whole run's time depends on the build and the machine's load).
TEST_F(CorvinaLifeTest, BuildAndDestroyAThousandTimesWithinTheDeadline) {
  constexpr int kWindows = 1000;
  constexpr auto kDeadlinePerWindow = std::chrono::seconds(30);
  std::mutex mutex;
  std::condition_variable progress;
  int built = 0;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    int seen = -1;
    while (built < kWindows) {
      seen = built;
      if (!progress.wait_for(lock, kDeadlinePerWindow, [&] { return built != seen; })) {
        std::fprintf(stderr, "window %d was not built and destroyed within its deadline\n", built + 1);
        std::_Exit(1);
      }
    }
  });
  for (int i = 0; i < kWindows; ++i) {
    { Corvina window(nullptr, &session); }
    std::lock_guard<std::mutex> lock(mutex);
    ++built;
    progress.notify_one();
  }
  watchdog.join();
  EXPECT_EQ(built, kWindows);
}

}  // namespace
