// The main window's life cycle, repeated: long enough to be labelled slow.
#include <atomic>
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
// after the start must never be lost, or the destructor waits for ever: a
// watchdog ends the program when the windows take longer than the deadline.
TEST_F(CorvinaLifeTest, BuildAndDestroyAThousandTimesWithinTheDeadline) {
  constexpr int kWindows = 1000;
  constexpr auto kDeadline = std::chrono::seconds(400);
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::atomic<int> built{0};
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!finished.wait_for(lock, kDeadline, [&] { return done; })) {
      std::fprintf(stderr, "deadline passed after %d windows\n", built.load());
      std::_Exit(1);
    }
  });
  for (int i = 0; i < kWindows; ++i) {
    { Corvina window(nullptr, &session); }
    ++built;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  EXPECT_EQ(built, kWindows);
}

}  // namespace
