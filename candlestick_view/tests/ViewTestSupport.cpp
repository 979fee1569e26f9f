/*
 * Implements the test host. Each HostWindow enters itself in a process-wide map from window handle
 * to object, and the shared class procedure HostProc finds the object there to run its hook and
 * count the message. The queue helpers dispatch, count or drop what the thread's queue holds. The
 * chart helpers fill protobuf messages with fixed test values.
 */
#include "ViewTestSupport.h"

#include <map>
#include <mutex>

using namespace winplat;

namespace lumivex::test {

namespace {

constexpr const wchar_t* kClassName = L"LumivexTestHost";

// Function-local statics, so the map and its lock exist on first use whatever the order of static
// initialization; every access to the map takes this mutex.
std::mutex& WindowsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<HWND, HostWindow*>& Windows() {
  static std::map<HWND, HostWindow*> windows;
  return windows;
}

// call_once keeps a second host from registering the class again.
void RegisterHostClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW windowClass{};
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = &HostWindow::HostProc;
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);
  });
}

}  // namespace

HostWindow::HostWindow(int width, int height) {
  RegisterHostClass();
  // Messages sent during creation reach HostProc before the map entry below exists, so they go to
  // DefWindowProcW without being hooked or counted.
  m_hwnd = CreateWindowExW(0, kClassName, L"host", WS_VISIBLE, 0, 0, width, height, nullptr, nullptr, nullptr,
                           nullptr);
  if (m_hwnd == nullptr) {
    ADD_FAILURE() << "CreateWindowExW failed: " << GetLastError();
    return;
  }
  SetWindowLongW(m_hwnd, GWL_USERDATA, kHostUserData);
  std::lock_guard<std::mutex> lock(WindowsMutex());
  Windows()[m_hwnd] = this;
}

HostWindow::~HostWindow() {
  if (m_hwnd == nullptr) return;
  {
    // The entry is removed before DestroyWindow, so the messages sent during destruction are not
    // counted on an object that is being torn down.
    std::lock_guard<std::mutex> lock(WindowsMutex());
    Windows().erase(m_hwnd);
  }
  DestroyWindow(m_hwnd);
}

int HostWindow::Seen(UINT message) const {
  for (const auto& entry : m_seen)
    if (entry.first == message) return entry.second;
  return 0;
}

void HostWindow::ClearSeen() { m_seen.clear(); }

// The lock covers only the lookup and is released before the hook runs, so a hook may construct or
// destroy a HostWindow without locking the non-recursive mutex twice.
LRESULT HostWindow::HostProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  HostWindow* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(WindowsMutex());
    auto found = Windows().find(hwnd);
    if (found != Windows().end()) window = found->second;
  }
  if (window != nullptr) {
    if (window->hook) window->hook(message);
    bool counted = false;
    for (auto& entry : window->m_seen)
      if (entry.first == message) {
        ++entry.second;
        counted = true;
      }
    if (!counted) window->m_seen.emplace_back(message, 1);
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int Pump() {
  int dispatched = 0;
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&msg);
    ++dispatched;
  }
  return dispatched;
}

int TakePostedPaints(HWND hwnd) {
  // Validating first empties the update region, so the loop removes only WM_PAINT messages that
  // were really posted to hwnd.
  ValidateRect(hwnd, nullptr);
  int count = 0;
  MSG msg{};
  while (PeekMessageW(&msg, hwnd, WM_PAINT, WM_PAINT, PM_REMOVE)) ++count;
  return count;
}

void DrainQueue() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // An invalid window yields WM_PAINT until it is validated.
    if (msg.message == WM_PAINT && msg.hwnd != nullptr) ValidateRect(msg.hwnd, nullptr);
  }
}

pb::CommodityField Commodity(double tickSize, std::uint32_t dotSize, int securityType) {
  pb::CommodityField commodity;
  commodity.set_security_type(static_cast<pb::EnumSecurityType>(securityType));
  commodity.set_commodity_no("CU");
  commodity.set_mini_ticker_size(tickSize);
  commodity.set_dot_size(dotSize);
  return commodity;
}

pb::QuoteDetailField Quote(const std::string& code, std::uint64_t timeMs, double last, double lastVolume,
                           double preSettle) {
  pb::QuoteDetailField quote;
  quote.set_contract_code(code);
  quote.set_time_flag(timeMs);
  quote.set_last(last);
  quote.set_last_vol(lastVolume);
  quote.set_pre_settle(preSettle);
  return quote;
}

pb::KlineDataField Bar(std::uint64_t timeSeconds, double open, double high, double low, double close,
                       double volume) {
  pb::KlineDataField bar;
  bar.set_time_flag(timeSeconds);
  bar.set_open(open);
  bar.set_high(high);
  bar.set_low(low);
  bar.set_close(close);
  bar.set_volume(volume);
  return bar;
}

// With base 100, bar 0 opens at 95 and closes at 97, since every third bar from 0 rises by 2 and
// the others fall by 1; its high is 98 and its low 94. Opens cycle from base-5 to base+5 every 11
// bars, and bar n-1 is stamped exactly endSeconds.
std::vector<pb::KlineDataField> Bars(std::size_t n, std::uint64_t endSeconds, double base) {
  std::vector<pb::KlineDataField> bars;
  bars.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double open = base + static_cast<double>(i % 11) - 5;
    const double close = open + ((i % 3 == 0) ? 2 : -1);
    const double high = std::max(open, close) + 1;
    const double low = std::min(open, close) - 1;
    bars.push_back(
        Bar(endSeconds - 60 * (n - 1 - i), open, high, low, close, 10 + static_cast<double>(i % 7)));
  }
  return bars;
}

}  // namespace lumivex::test

// Test programs that draw text release fontconfig's and Cairo's static data
// at exit, after the layer has let go of its faces, so that the leak checker
// reports only real leaks.
#include <cairo.h>
#include <fontconfig/fontconfig.h>

namespace {
// gtest takes ownership of the environment given to AddGlobalTestEnvironment and calls TearDown
// once, after the last test.
class FontRelease : public ::testing::Environment {
 public:
  void TearDown() override {
    winplat::ReleaseFontCaches();
    cairo_debug_reset_static_data();
    FcFini();
  }
};
::testing::Environment* const kFontRelease = ::testing::AddGlobalTestEnvironment(new FontRelease);
}  // namespace
