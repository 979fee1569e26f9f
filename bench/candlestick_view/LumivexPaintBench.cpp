// Figures of the candlestick view's paint, one line per figure (name, value,
// unit):
//
// 1. A full paint (layout, frame, last price, grid, volume axis, candles,
//    volume bars, time labels, both position lines, crosshair and panel, the
//    copy to the window) of a 1280×800 window with 50, 500 and 5,000 visible
//    bars, caches warm; beside it, in the same run, the paint of the same
//    window without bars (black, frame and copy: the fixed cost every paint
//    pays). The four windows live side by side and their rounds interleave,
//    so a change in the machine's load touches every count alike. Median,
//    min and max of the rounds; the cost per extra visible bar between the
//    counts; 500 bars against the goal of 2 ms and against 1.6 times the
//    50-bar paint. The whole series is repeated (kSeries), each series
//    printed on its own.
// 2. UpdateQuote calls per second from one host thread while the window's
//    thread paints without pause, against the same calls with no painter
//    (left out with --paint-only).
//
// --profile N paints the chart of N visible bars for a while and measures
// nothing, for a profiler to watch.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Lumivex.h"
#include "winplat/winplat.h"

namespace {

using namespace winplat;
namespace schema = yb::pb::zentrel2;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kSeries = 3;
constexpr int kRounds = 9;
constexpr int kPaintsPerRound = 40;
constexpr int kWarmPaints = 10;
constexpr int kZoomOutSteps = 60;
constexpr double kGoalMilliseconds = 2.0;
constexpr double kGoalRatioTo50 = 1.6;
constexpr int kProfileRounds = 250;
constexpr auto kQuoteWindow = std::chrono::milliseconds(1500);
constexpr int kQuoteRounds = 5;
constexpr const char* kContract = "FO_I_2505";
constexpr uint64_t kNewestBarTime = 1773297000;

struct ViewDeleter {
  void operator()(ILumivex* view) const { DeleteLumivex(view); }
};
using ViewPtr = std::unique_ptr<ILumivex, ViewDeleter>;

struct Figures {
  double median = 0;
  double min = 0;
  double max = 0;
};
Figures Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return Figures{values[values.size() / 2], values.front(), values.back()};
}

std::vector<schema::KlineDataField> Bars(size_t count) {
  std::mt19937_64 random(count);
  std::vector<schema::KlineDataField> bars(count);
  double close = 786;
  for (size_t i = 0; i < count; ++i) {
    const double open = close;
    close = open + 0.5 * static_cast<double>(static_cast<int>(random() % 13) - 6);
    bars[i].set_time_flag(kNewestBarTime - (count - 1 - i) * 60);
    bars[i].set_open(open);
    bars[i].set_close(close);
    bars[i].set_high(std::max(open, close) + 0.5 * static_cast<double>(random() % 5));
    bars[i].set_low(std::min(open, close) - 0.5 * static_cast<double>(random() % 5));
    bars[i].set_volume(static_cast<double>(200 + random() % 4800));
  }
  return bars;
}

void DrainMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

LRESULT HostProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A host window of the benchmark's size with a view attached, fed `barCount`
// bars (zoomed out until all of them are visible) and both position lines,
// crosshair and panel shown.
class PaintFixture {
 public:
  explicit PaintFixture(size_t barCount) {
    window_ = CreateWindowExW(0, L"LumivexBench", L"bench", WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                              nullptr, nullptr, nullptr);
    view_.reset(CreateLumivex());
    view_->AttachWindow(window_);
    schema::CommodityField commodity;
    commodity.set_dot_size(1);
    commodity.set_mini_ticker_size(0.5);
    const std::vector<schema::KlineDataField> bars = Bars(barCount);
    schema::QuoteDetailField quote;
    quote.set_contract_code(kContract);
    quote.set_pre_settle(bars.empty() ? 786 : bars[bars.size() / 2].close());
    quote.set_last(bars.empty() ? 786 : bars.back().close());
    view_->SetData(commodity, kContract, quote, 1, bars);
    view_->SetPositionLine(kContract, 0, quote.pre_settle() - 5, 3);
    view_->SetPositionLine(kContract, 1, quote.pre_settle() + 5, 2);
    DrainMessages();
    for (int i = 0; i < kZoomOutSteps; ++i) SendMessageW(window_, WM_KEYDOWN, VK_DOWN, 0);
    const int x = kWidth / 2;
    const int y = kHeight / 3;
    InjectMouseMove(window_, x, y);
    for (int click = 0; click < 2; ++click) {
      InjectMouseButton(window_, x, y, MouseButton::kLeft, true);
      InjectMouseButton(window_, x, y, MouseButton::kLeft, false);
    }
    DrainMessages();
  }
  ~PaintFixture() {
    view_->DetachWindow();
    view_.reset();
    DestroyWindow(window_);
  }

  // Milliseconds per paint over one round.
  double PaintRound() {
    const auto start = Clock::now();
    for (int i = 0; i < kPaintsPerRound; ++i) SendMessageW(window_, WM_PAINT, 0, 0);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kPaintsPerRound;
  }

  HWND window() const { return window_; }
  ILumivex& view() { return *view_; }

 private:
  HWND window_ = nullptr;
  ViewPtr view_;
};

void PrintFigures(const char* name, const Figures& f, const char* unit) {
  std::printf("%-44s median %9.3f  min %9.3f  max %9.3f  %s\n", name, f.median, f.min, f.max, unit);
}

// One series: the four bar counts side by side, one round of each in turn.
void MeasurePaintSeries(int series) {
  static constexpr size_t kCounts[] = {0, 50, 500, 5000};
  static constexpr const char* kNames[] = {"paint, no bars (reference: fixed cost)", "paint, 50 visible bars",
                                           "paint, 500 visible bars", "paint, 5000 visible bars"};
  constexpr size_t kCountCount = sizeof kCounts / sizeof kCounts[0];
  std::vector<std::unique_ptr<PaintFixture>> fixtures;
  for (size_t count : kCounts) {
    fixtures.push_back(std::make_unique<PaintFixture>(count));
    for (int i = 0; i < kWarmPaints; ++i) SendMessageW(fixtures.back()->window(), WM_PAINT, 0, 0);
  }
  std::vector<std::vector<double>> rounds(kCountCount);
  for (int r = 0; r < kRounds; ++r) {
    // Alternate the order, so that no count always follows the same one.
    for (size_t k = 0; k < kCountCount; ++k) {
      const size_t which = r % 2 == 0 ? k : kCountCount - 1 - k;
      rounds[which].push_back(fixtures[which]->PaintRound());
    }
  }
  Figures figures[kCountCount];
  std::printf("series %d of %d\n", series, kSeries);
  for (size_t k = 0; k < kCountCount; ++k) {
    figures[k] = Summarise(rounds[k]);
    PrintFigures(kNames[k], figures[k], "ms");
  }
  const Figures& bars50 = figures[1];
  const Figures& bars500 = figures[2];
  const Figures& bars5000 = figures[3];
  std::printf("%-44s %9.2f us per bar\n", "extra cost per bar, 50 -> 500",
              (bars500.median - bars50.median) * 1000 / 450);
  std::printf("%-44s %9.2f us per bar\n", "extra cost per bar, 500 -> 5000",
              (bars5000.median - bars500.median) * 1000 / 4500);
  std::printf("%-44s %9.2f (goal <= %.2f)\n", "500 bars / 50 bars (medians)", bars500.median / bars50.median,
              kGoalRatioTo50);
  std::printf("%-44s %9.2f (goal <= 1.00)\n", "500 bars against the 2 ms goal",
              bars500.median / kGoalMilliseconds);
}

// UpdateQuote calls per second from this thread for kQuoteWindow, while the
// window's thread paints without pause when `withPainter` (each call posts a
// repaint; the window's bounded queue refuses posts while it is full, as a
// window whose thread falls behind does).
double QuotesPerSecond(bool withPainter) {
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  ILumivex* view = nullptr;
  std::thread painter([&] {
    PaintFixture fixture(500);
    view = &fixture.view();
    ready = true;
    // One message at a time, so that the end is seen at once; what is still
    // queued then goes with the window.
    MSG message;
    while (!done) {
      if (!withPainter) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
      } else {
        SendMessageW(fixture.window(), WM_PAINT, 0, 0);
      }
    }
  });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  schema::QuoteDetailField quote;
  quote.set_contract_code(kContract);
  quote.set_last_vol(1);
  uint64_t calls = 0;
  const auto start = Clock::now();
  auto now = start;
  uint64_t timeMilliseconds = (kNewestBarTime - 59) * 1000;
  while (now - start < kQuoteWindow) {
    for (int i = 0; i < 256; ++i) {
      quote.set_time_flag(timeMilliseconds += 10);
      quote.set_last(786 + static_cast<double>(calls % 7) * 0.5);
      view->UpdateQuote(quote);
      ++calls;
    }
    now = Clock::now();
  }
  done = true;
  painter.join();
  return static_cast<double>(calls) / std::chrono::duration<double>(now - start).count();
}

// Every figure of the benchmark, printed as it is measured.
void RunFigures(bool paintOnly) {
  std::printf("Candlestick view paint at %dx%d (%d series of %d rounds of %d paints per count)\n", kWidth,
              kHeight, kSeries, kRounds, kPaintsPerRound);
  for (int series = 1; series <= kSeries; ++series) MeasurePaintSeries(series);

  if (!paintOnly) {
    std::vector<double> alone;
    std::vector<double> painted;
    for (int r = 0; r < kQuoteRounds; ++r) {
      alone.push_back(QuotesPerSecond(false));
      painted.push_back(QuotesPerSecond(true));
    }
    const Figures aloneFigures = Summarise(alone);
    const Figures paintedFigures = Summarise(painted);
    PrintFigures("UpdateQuote, no painter (reference)", aloneFigures, "calls/s");
    PrintFigures("UpdateQuote, window thread painting", paintedFigures, "calls/s");
    std::printf("%-44s %9.2f\n", "ratio with painter / without", paintedFigures.median / aloneFigures.median);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool paintOnly = false;
  long profileBars = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--paint-only") == 0) {
      paintOnly = true;
    } else if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
      char* end = nullptr;
      profileBars = std::strtol(argv[++i], &end, 10);
      if (*end != 0 || profileBars < 0 || profileBars > 1000000) profileBars = -2;
    } else {
      profileBars = -2;
    }
    if (profileBars == -2) {
      std::printf("usage: %s [--paint-only | --profile BARS]\n", argv[0]);
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  // One line per figure, visible as soon as it is measured.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = HostProc;
  windowClass.lpszClassName = L"LumivexBench";
  RegisterClassW(&windowClass);
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);

  if (profileBars >= 0) {
    PaintFixture fixture(static_cast<size_t>(profileBars));
    for (int r = 0; r < kProfileRounds; ++r) fixture.PaintRound();
  } else {
    RunFigures(paintOnly);
  }

  Gdiplus::GdiplusShutdown(token);
  UnregisterClassW(L"LumivexBench", nullptr);
  return 0;
}
