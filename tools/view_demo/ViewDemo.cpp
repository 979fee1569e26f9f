// Demo host of the candlestick view: a window of the window layer shown on
// the X display, a view attached to it with seeded bars, both position lines
// and a live quote stream from a thread of its own. The mouse pans (drag),
// zooms (wheel) and selects; a double click shows the crosshair and the
// information panel; the arrow keys move the selection and zoom.
//
// With --screenshot the demo sends a fixed number of quotes, points at a bar,
// double-clicks to show the crosshair, reads what the X server shows back
// into a PNG file and exits.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DemoData.h"
#include "Lumivex.h"
#include "tools/ToolArguments.h"
#include "winplat/winplat.h"
#include "x11/X11Presenter.h"
#include "x11/X11WindowBridge.h"

namespace {

using namespace winplat;
namespace schema = yb::pb::zentrel2;

constexpr int kDefaultWidth = 1000;
constexpr int kDefaultHeight = 600;
constexpr size_t kDefaultBars = 240;
constexpr uint64_t kDefaultSeed = 7;
constexpr int kDefaultPeriod = 1;  // one-minute bars
constexpr double kDefaultQuotesPerSecond = 20;
constexpr long kDefaultScreenshotQuotes = 60;
// The options' ranges; --seed, --period and --quotes take any whole number of
// 0 or more (a larger period is taken as one day, more quotes than 10^9 as
// 10^9).
constexpr long long kMaxWindowSide = 8192;
constexpr long long kMaxBars = 1000000;
constexpr double kMaxQuotesPerSecond = 1e6;
constexpr long long kLargestWholeOption = 9223372036854775807LL;
constexpr long long kMaxQuotes = 1000000000;
// Simulated time between two quotes: a new one-minute bar every 30 quotes.
constexpr uint64_t kQuoteStepMilliseconds = 2000;
constexpr double kStartPrice = 786;
// The newest seeded bar: 2026-03-12 06:30:00 UTC, so every run (and every
// screenshot) shows the same times.
constexpr uint64_t kNewestBarTime = 1773297000;
// The reference price is the close this many bars before the newest one, so
// the grid shows lines above and below it.
constexpr size_t kReferenceBarsBack = 60;
constexpr double kLongLots = 3;
constexpr double kShortLots = 2;
constexpr double kLongTicksBelowReference = 16;
constexpr double kShortTicksAboveReference = 20;
constexpr int kLoopWaitMilliseconds = 20;
// Where the screenshot's pointer rests: over a bar near the chart's left
// edge (so the information panel goes to the right and leaves the position
// lines' labels on the left in view), a third of the way down.
constexpr int kChartMarginLeft = 60;
constexpr int kChartMarginTop = 10;
constexpr int kScreenshotPointerInset = 40;

std::atomic<bool> g_interrupted{false};
void OnSignal(int) { g_interrupted = true; }

struct Options {
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  size_t bars = kDefaultBars;
  uint64_t seed = kDefaultSeed;
  int period = kDefaultPeriod;
  double quotesPerSecond = kDefaultQuotesPerSecond;
  long quotes = -1;  // -1: until the window closes
  std::string screenshot;
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: view_demo [--width N] [--height N] [--bars N] [--seed N] [--period N]\n"
               "                 [--rate QUOTES_PER_SECOND] [--quotes N] [--screenshot FILE.png]\n");
}

// The options with their defaults, for --help.
void PrintHelp() {
  PrintUsage(stdout);
  std::printf(
      "Shows the candlestick view on the X display of $DISPLAY: seeded bars of one contract, a live\n"
      "quote stream and a long and a short position line. Drag to pan, wheel or Up/Down to zoom,\n"
      "double-click for the crosshair, Left/Right to move it; close the window (or Ctrl-C) to stop.\n"
      "Options (default):\n"
      "  --width N, --height N     the window's size in pixels, 1 to 8192 (%d x %d)\n"
      "  --bars N                  seeded history bars, at most 1000000 (%zu)\n"
      "  --seed N                  seed of the bars and of the quote stream (%llu)\n"
      "  --period N                the bar period as the schema numbers it (%d):\n"
      "                            0 time-sharing (one-minute bars), 1 one minute, 2 five minutes,\n"
      "                            3 15 minutes, 4 30 minutes, 5 one hour, 6 two hours, 7 four hours,\n"
      "                            8 twelve hours, 9 one day; a larger number is taken as 9\n"
      "  --rate QUOTES_PER_SECOND  quotes fed to the view per second, above 0 (%g); each moves\n"
      "                            the simulated clock %llu s, so a new one-minute bar starts every\n"
      "                            %llu quotes\n"
      "  --quotes N                stop the stream after N quotes (none: until the window closes;\n"
      "                            %ld with --screenshot)\n"
      "  --screenshot FILE.png     after the quotes, double-click a bar for the crosshair, write\n"
      "                            what the X server shows to FILE.png and exit (none: stay open)\n",
      kDefaultWidth, kDefaultHeight, kDefaultBars, static_cast<unsigned long long>(kDefaultSeed),
      kDefaultPeriod, kDefaultQuotesPerSecond, static_cast<unsigned long long>(kQuoteStepMilliseconds / 1000),
      static_cast<unsigned long long>(60000 / kQuoteStepMilliseconds), kDefaultScreenshotQuotes);
}

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") return true;
  }
  return false;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") return false;
    if (name != "--screenshot" && name != "--rate" && name != "--width" && name != "--height" &&
        name != "--bars" && name != "--seed" && name != "--period" && name != "--quotes") {
      std::fprintf(stderr, "view_demo: unknown option \"%s\"\n", tools::ShownValue(argv[i]).c_str());
      return false;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "view_demo: %s needs a value\n", name.c_str());
      return false;
    }
    const char* value = argv[++i];
    if (name == "--screenshot") {
      options->screenshot = value;
      continue;
    }
    if (name == "--rate") {
      if (!tools::ReadDecimalNumber("view_demo", name, value, 0, kMaxQuotesPerSecond, true,
                                    &options->quotesPerSecond))
        return false;
      continue;
    }
    long long number = 0;
    if (name == "--width" || name == "--height") {
      if (!tools::ReadWholeNumber("view_demo", name, value, 1, kMaxWindowSide, &number)) return false;
      (name == "--width" ? options->width : options->height) = static_cast<int>(number);
    } else if (name == "--bars") {
      if (!tools::ReadWholeNumber("view_demo", name, value, 0, kMaxBars, &number)) return false;
      options->bars = static_cast<size_t>(number);
    } else if (name == "--seed") {
      if (!tools::ReadWholeNumber("view_demo", name, value, 0, kLargestWholeOption, &number)) return false;
      options->seed = static_cast<uint64_t>(number);
    } else if (name == "--period") {
      if (!tools::ReadWholeNumber("view_demo", name, value, 0, kLargestWholeOption, &number)) return false;
      options->period = static_cast<int>(std::min<long long>(number, 9));
    } else {
      if (!tools::ReadWholeNumber("view_demo", name, value, 0, kLargestWholeOption, &number)) return false;
      options->quotes = static_cast<long>(std::min<long long>(number, kMaxQuotes));
    }
  }
  if (!options->screenshot.empty() && options->quotes < 0) options->quotes = kDefaultScreenshotQuotes;
  return true;
}

uint32_t PeriodSeconds(int period) {
  static constexpr uint32_t kSeconds[] = {60, 60, 300, 900, 1800, 3600, 7200, 14400, 43200, 86400};
  return period >= 0 && period <= 9 ? kSeconds[period] : 60;
}

// The host window's own procedure: default handling only. The view sits in
// front of it once attached.
LRESULT HostWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Live quotes from a thread of its own, as a host's quote feed would deliver
// them; stops after `count` quotes (-1: never) or when asked.
class QuoteStream {
 public:
  QuoteStream(ILumivex& view, view_demo::QuoteWalk walk, double quotesPerSecond, long count)
      : view_(view), walk_(std::move(walk)), count_(count) {
    interval_ = std::chrono::microseconds(static_cast<long long>(1e6 / quotesPerSecond));
    thread_ = std::thread([this] { Run(); });
  }
  ~QuoteStream() { Stop(); }
  QuoteStream(const QuoteStream&) = delete;
  QuoteStream& operator=(const QuoteStream&) = delete;

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool Finished() const { return finished_; }

 private:
  void Run() {
    auto next = std::chrono::steady_clock::now();
    for (long sent = 0; count_ < 0 || sent < count_; ++sent) {
      view_.UpdateQuote(walk_.Next());
      next += interval_;
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
    }
    finished_ = true;
  }

  ILumivex& view_;
  view_demo::QuoteWalk walk_;
  long count_;
  std::chrono::microseconds interval_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// Dispatches everything the window's thread has queued (paints included).
void DrainMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Waits until the X connection or the layer's queue has something, at most
// kLoopWaitMilliseconds.
void WaitForWork(int xFd) {
  pollfd fds[2] = {{xFd, POLLIN, 0}, {GetMessageQueueFd(), POLLIN, 0}};
  poll(fds, fds[1].fd >= 0 ? 2 : 1, kLoopWaitMilliseconds);
}

// The view owned as the library wants it freed.
struct ViewDeleter {
  void operator()(ILumivex* view) const { DeleteLumivex(view); }
};

// Shows the crosshair over a bar the way a user would: the pointer moves
// there and double-clicks.
void PointAndDoubleClick(HWND window, int height) {
  const int x = kChartMarginLeft + kScreenshotPointerInset;
  const int y = kChartMarginTop + (height - kChartMarginTop) / 3;
  InjectMouseMove(window, x, y);
  for (int click = 0; click < 2; ++click) {
    InjectMouseButton(window, x, y, MouseButton::kLeft, true);
    InjectMouseButton(window, x, y, MouseButton::kLeft, false);
  }
}

bool SaveScreenshot(x11::X11Presenter& presenter, const std::string& path) {
  presenter.Sync();
  RgbImage image;
  image.pixels = presenter.Capture(&image.width, &image.height);
  if (image.pixels.empty()) {
    std::fprintf(stderr, "view_demo: cannot read the window back from the X server\n");
    return false;
  }
  if (!SaveImagePng(image, path)) {
    std::fprintf(stderr, "view_demo: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("view_demo: screenshot written to %s (%dx%d)\n", path.c_str(), image.width, image.height);
  return true;
}

int Run(const Options& options) {
  std::string error;
  std::unique_ptr<x11::X11Presenter> presenter =
      x11::X11Presenter::Open(options.width, options.height, "Lumivex demo", &error);
  if (!presenter) {
    std::fprintf(stderr, "view_demo: %s\n", error.c_str());
    return 1;
  }

  // The host starts GDI+ for the view's information panel frame.
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartupInput gdiplusInput;
  const bool gdiplusStarted = Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr) == Gdiplus::Ok;

  WNDCLASSW windowClass{};
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = HostWindowProc;
  windowClass.lpszClassName = L"LumivexDemoHost";
  RegisterClassW(&windowClass);
  HWND window =
      CreateWindowExW(0, L"LumivexDemoHost", L"Lumivex demo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                      presenter->Width(), presenter->Height(), nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "view_demo: cannot create the layer window\n");
    return 1;
  }
  int status = 0;
  {
    x11::X11WindowBridge bridge(*presenter, window);
    std::unique_ptr<ILumivex, ViewDeleter> view(CreateLumivex());
    if (!view) {
      std::fprintf(stderr, "view_demo: no memory for the view\n");
      DestroyWindow(window);
      return 1;
    }
    view->AttachWindow(window);

    const schema::CommodityField commodity = view_demo::DemoCommodity();
    const double tick = commodity.mini_ticker_size();
    const std::vector<schema::KlineDataField> bars = view_demo::SeededBars(
        options.seed, options.bars, PeriodSeconds(options.period), kNewestBarTime, kStartPrice, tick);
    const double reference =
        bars.empty() ? kStartPrice
                     : bars[bars.size() - 1 - std::min(kReferenceBarsBack, bars.size() - 1)].close();
    schema::QuoteDetailField lastQuote;
    lastQuote.set_contract_code(view_demo::kDemoContractCode);
    lastQuote.set_pre_settle(reference);
    lastQuote.set_last(bars.empty() ? kStartPrice : bars.back().close());
    view->SetData(commodity, view_demo::kDemoContractCode, lastQuote, options.period, bars);
    view->SetPositionLine(view_demo::kDemoContractCode, 0, reference - kLongTicksBelowReference * tick,
                          kLongLots);
    view->SetPositionLine(view_demo::kDemoContractCode, 1, reference + kShortTicksAboveReference * tick,
                          kShortLots);

    schema::KlineDataField newest;
    if (bars.empty()) {
      newest.set_time_flag(kNewestBarTime);
      newest.set_close(kStartPrice);
    } else {
      newest = bars.back();
    }
    QuoteStream stream(
        *view, view_demo::QuoteWalk(options.seed + 1, newest, tick, reference, kQuoteStepMilliseconds),
        options.quotesPerSecond, options.quotes);

    bool open = true;
    bool crosshairShown = false;
    while (open && !g_interrupted) {
      open = bridge.PumpInput();
      DrainMessages();
      bridge.PresentIfChanged();
      if (!options.screenshot.empty() && stream.Finished()) {
        if (!crosshairShown) {
          PointAndDoubleClick(window, presenter->Height());
          crosshairShown = true;
          continue;
        }
        // Every paint the quotes and the clicks asked for has been shown.
        DrainMessages();
        bridge.Present();
        status = SaveScreenshot(*presenter, options.screenshot) ? 0 : 1;
        break;
      }
      WaitForWork(presenter->ConnectionFd());
    }
    stream.Stop();
    view->DetachWindow();
  }
  DestroyWindow(window);
  UnregisterClassW(L"LumivexDemoHost", nullptr);
  if (gdiplusStarted) Gdiplus::GdiplusShutdown(gdiplusToken);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (WantsHelp(argc, argv)) {
    PrintHelp();
    return 0;
  }
  if (!ParseOptions(argc, argv, &options)) {
    PrintUsage(stderr);
    return 2;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const int status = Run(options);
  // The process owns fontconfig and Cairo: their static data goes at exit,
  // after the window layer has let go of its faces.
  ReleaseFontCaches();
  cairo_debug_reset_static_data();
  FcFini();
  return status;
}
