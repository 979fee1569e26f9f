// Host threads feed quotes and position lines while the window's own thread
// pumps the posted paints and the user's input: no quote is lost or counted
// twice (the total volume is conserved) and, in the ThreadSanitizer build,
// no data race shows.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "ViewInternals.h"
#include "ViewTestSupport.h"

using namespace winplat;
using namespace lumivex::test;

namespace {

constexpr const char* kCode = "FO_CU_2503";
constexpr std::uint64_t kEnd = 1'699'920'000;
constexpr int kHostThreads = 4;
constexpr int kQuotesPerThread = 1500;
// A small window keeps each paint cheap; the chart still lays out.
constexpr int kWindowWidth = 240;
constexpr int kWindowHeight = 160;
// Messages handled before the window thread looks at its stop flag again.
constexpr int kMessagesPerRound = 64;

double TotalVolume(const std::vector<pb::KlineDataField>& bars) {
  double total = 0;
  for (const auto& bar : bars) total += bar.volume();
  return total;
}

}  // namespace

TEST(CLumivexThreads, DataFromHostThreadsWhileTheWindowThreadPaints) {
  CLumivex view;
  const std::vector<pb::KlineDataField> bars = Bars(200, kEnd);
  const double initialVolume = TotalVolume(bars);

  std::atomic<bool> stop{false};
  std::promise<HWND> ready;
  std::atomic<int> paints{0};
  // The window thread: creates the window, attaches the view, then pumps
  // until told to stop, injecting input of its own between messages.
  std::thread windowThread([&] {
    HostWindow window(kWindowWidth, kWindowHeight);
    window.hook = [&](UINT message) {
      if (message == WM_PAINT) paints.fetch_add(1);
    };
    view.AttachWindow(window.Handle());
    ready.set_value(window.Handle());
    int step = 0;
    MSG msg{};
    while (!stop.load()) {
      if (!WaitMessageTimeout(5)) continue;
      for (int handled = 0; handled < kMessagesPerRound && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
           ++handled)
        DispatchMessageW(&msg);
      ++step;
      switch (step % 4) {
        case 0:
          InjectMouseMove(window.Handle(), 60 + step % 120, 50);
          break;
        case 1:
          InjectMouseWheel(window.Handle(), 100, 50, step % 8 < 4 ? 120 : -120);
          break;
        case 2:
          InjectMouseButton(window.Handle(), 70 + step % 100, 50, MouseButton::kLeft, step % 8 < 4);
          break;
        default:
          break;
      }
    }
    view.DetachWindow();
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  });
  ready.get_future().wait();
  view.SetData(Commodity(1, 2), kCode, Quote(kCode, 0, 100, 0), 1, bars);

  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    hosts.emplace_back([&view, t] {
      for (int i = 0; i < kQuotesPerThread; ++i) {
        // Each quote carries one lot; some open new bars, some update older ones.
        const std::uint64_t timeMs = (kEnd + static_cast<std::uint64_t>(i / 50) * 60) * 1000 + 1 + t;
        view.UpdateQuote(Quote(kCode, timeMs, 95 + (i + t) % 10, 1));
        if (i % 100 == 0) view.SetPositionLine(kCode, t % 2, 90 + t, i % 200 == 0 ? 0 : 2);
        if (i % 500 == 0) view.UpdateQuote(Quote("FO_OTHER", timeMs, 1, 1000));  // not shown: ignored
      }
    });
  }
  for (auto& host : hosts) host.join();
  // Let the window thread take a few more paints of the final state.
  const int paintsBefore = paints.load();
  for (int i = 0; i < 200 && paints.load() < paintsBefore + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop.store(true);
  windowThread.join();

  const std::vector<pb::KlineDataField> after = CLumivexTestAccess::Bars(view);
  EXPECT_DOUBLE_EQ(TotalVolume(after), initialVolume + kHostThreads * kQuotesPerThread);
  EXPECT_EQ(after.back().time_flag(), kEnd + ((kQuotesPerThread - 1) / 50 + 1) * 60);
  EXPECT_GT(paints.load(), 0);
}
