// A host program that loads the quote adapter and the candlestick view into
// one process with dlopen, as an outside host does. Each library carries its
// own revision of the same schema file; this program carries the view's.
//
// It lets the adapter connect to the quote server of its config.xml (beside
// this program), waits for the first pushed quote, hands the view chart data
// for that quote's contract on a layer window, and then feeds the view every
// further quote from the adapter's delivery thread while the main thread
// pumps the window. It prints one fact per line:
//   quote <contract code>     the first quote from the adapter
//   set_data_paints <n>       repaint requests after SetData (expected 1)
//   fed <n>                   quotes the view took from the delivery thread
//   painted <n>               paints the window's own procedure saw
//   frame <0|1>               the chart frame is in the window's pixels
//   done                      everything was released
// and exits with 0, or with 1 and a line "error <text>".
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Halvern.h"
#include "Lumivex.h"
#include "winplat/Host.h"
#include "winplat/Win32.h"

using namespace winplat;
namespace pb = yb::pb::zentrel2;

namespace {

constexpr auto kQuoteWait = std::chrono::seconds(20);
constexpr int kFeedQuotes = 5;

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_haveQuote = false;
pb::QuoteDetailField g_firstQuote;
ILumivex* g_view = nullptr;  // set once the view has its data
std::atomic<int> g_fed{0};
std::atomic<int> g_painted{0};

pb::QuoteDetailField ToQuote(const tagQuoteData& data) {
  pb::QuoteDetailField quote;
  quote.set_contract_code(data.contract_code);
  quote.set_time_flag(data.time_flag);
  quote.set_pre_settle(data.pre_settle);
  quote.set_last(data.last);
  quote.set_last_vol(data.last_vol);
  quote.set_volume(data.volume);
  return quote;
}

// The adapter's delivery thread.
void OnQuote(const tagQuoteData* data) {
  const pb::QuoteDetailField quote = ToQuote(*data);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_haveQuote) {
    g_firstQuote = quote;
    g_haveQuote = true;
    g_changed.notify_all();
  } else if (g_view != nullptr && quote.contract_code() == g_firstQuote.contract_code() &&
             g_fed.load() < kFeedQuotes) {
    g_view->UpdateQuote(quote);
    g_fed.fetch_add(1);
    g_changed.notify_all();
  }
}

void OnStatus(int, int, const char*) {}

LRESULT HostProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) g_painted.fetch_add(1);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int Fail(const char* text) {
  std::printf("error %s\n", text);
  std::fflush(stdout);
  return 1;
}

template <typename F>
F Symbol(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <libHalvern.so> <libLumivex.so>\n", argv[0]);
    return 2;
  }
  void* adapter = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (adapter == nullptr) return Fail(dlerror());
  void* viewLibrary = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (viewLibrary == nullptr) return Fail(dlerror());

  auto init = Symbol<int (*)()>(adapter, "Init");
  auto unInit = Symbol<int (*)()>(adapter, "UnInit");
  auto beginReceiveQuote = Symbol<void (*)()>(adapter, "BeginReceiveQuote");
  auto setQuoteNotify = Symbol<void (*)(QuoteNotifyCallback)>(adapter, "SetQuoteNotify");
  auto setStatusNotify = Symbol<void (*)(StatusNotifyCallback)>(adapter, "SetStatusNotify");
  auto createView = Symbol<ILumivex* (*)()>(viewLibrary, "CreateLumivex");
  auto deleteView = Symbol<void (*)(ILumivex*)>(viewLibrary, "DeleteLumivex");
  if (!init || !unInit || !beginReceiveQuote || !setQuoteNotify || !setStatusNotify || !createView ||
      !deleteView)
    return Fail("missing export");

  WNDCLASSW windowClass{};
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = &HostProc;
  windowClass.lpszClassName = L"CoLoadHost";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"CoLoadHost", L"chart", WS_VISIBLE, 0, 0, 720, 440, nullptr, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return Fail("no window");
  ILumivex* view = createView();
  if (view == nullptr) return Fail("no view");
  view->AttachWindow(window);

  setStatusNotify(&OnStatus);
  setQuoteNotify(&OnQuote);
  if (init() != 0) return Fail("Init");
  beginReceiveQuote();
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_changed.wait_for(lock, kQuoteWait, [] { return g_haveQuote; })) return Fail("no quote");
  }
  std::printf("quote %s\n", g_firstQuote.contract_code().c_str());

  // Chart data for the quote's contract: bars up to the quote's minute.
  pb::CommodityField commodity;
  commodity.set_mini_ticker_size(1);
  commodity.set_dot_size(2);
  std::vector<pb::KlineDataField> bars;
  const std::uint64_t lastBar = g_firstQuote.time_flag() / 1000 / 60 * 60;
  for (int i = 0; i < 60; ++i) {
    pb::KlineDataField bar;
    bar.set_time_flag(lastBar - 60 * (59 - i));
    const double price = g_firstQuote.last() + (i % 5) - 2;
    bar.set_open(price);
    bar.set_close(price + 1);
    bar.set_high(price + 2);
    bar.set_low(price - 1);
    bar.set_volume(10 + i);
    bars.push_back(bar);
  }
  ValidateRect(window, nullptr);
  MSG msg{};
  while (PeekMessageW(&msg, window, WM_PAINT, WM_PAINT, PM_REMOVE)) {
  }
  view->SetData(commodity, g_firstQuote.contract_code(), g_firstQuote, 1, bars);
  int paints = 0;
  while (PeekMessageW(&msg, window, WM_PAINT, WM_PAINT, PM_REMOVE)) ++paints;
  std::printf("set_data_paints %d\n", paints);
  InvalidateRect(window, nullptr, FALSE);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_view = view;
  }

  // Pump while the delivery thread feeds the view.
  const auto deadline = std::chrono::steady_clock::now() + kQuoteWait;
  while (std::chrono::steady_clock::now() < deadline &&
         (g_fed.load() < kFeedQuotes || g_painted.load() < 2)) {
    WaitMessageTimeout(20);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_view = nullptr;
  }
  std::printf("fed %d\n", g_fed.load());
  std::printf("painted %d\n", g_painted.load());
  RgbImage image;
  const bool frame = CopyWindowPixels(window, &image) && image.width == 720 && image.At(60, 10) == 0xEB0000;
  std::printf("frame %d\n", frame ? 1 : 0);

  unInit();
  // Unloaded the way its own host test unloads it, after UnInit.
  dlclose(adapter);
  view->DetachWindow();
  deleteView(view);
  DestroyWindow(window);
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
