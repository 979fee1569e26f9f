// The main window's life cycle, repeated: long enough to be labelled slow.
#include <QtCharts/QChart>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Corvina.h"
#include "LiveQObjects.h"
#include "WindowFixture.h"

using namespace fixture;

namespace {

class CorvinaLifeTest : public WidgetTest {};

// Construction starts the quote thread and destruction stops it; a stop right
// after the start must never be lost, or the destructor waits for ever. A
// watchdog ends the program when one window takes longer than its deadline
// (the whole run's time depends on the build and the machine's load).
// Nothing a window makes outlives it: a chart left behind at every build
// (the views only release the chart they replace) is caught at the first
// window, rather than as memory that grows by some 300 kB a window.
TEST_F(CorvinaLifeTest, BuildAndDestroyAThousandTimesWithinTheDeadline) {
  constexpr int kWindows = 1000;
  constexpr auto kDeadlinePerWindow = std::chrono::seconds(30);
  LiveQObjects live;
  std::mutex mutex;
  std::condition_variable progress;
  int built = 0;
  bool stopped = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    int seen = -1;
    while (!stopped) {
      seen = built;
      if (!progress.wait_for(lock, kDeadlinePerWindow, [&] { return stopped || built != seen; })) {
        std::fprintf(stderr, "window %d was not built and destroyed within its deadline\n", built + 1);
        std::_Exit(1);
      }
    }
  });
  int chartsLeft = 0;
  for (int i = 0; i < kWindows && chartsLeft == 0; ++i) {
    { Corvina window(nullptr, &session); }
    chartsLeft = live.Count<QtCharts::QChart>();
    std::lock_guard<std::mutex> lock(mutex);
    ++built;
    progress.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    progress.notify_one();
  }
  watchdog.join();
  EXPECT_EQ(chartsLeft, 0) << "charts alive after window " << built;
  EXPECT_EQ(built, kWindows);
}

}  // namespace
