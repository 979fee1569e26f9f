// A small test host for the view: a layer window with a procedure of its
// own that records what reaches it, message pumping, counting the repaint
// requests waiting in the queue, and chart data built from the view's schema
// revision. Windows belong to the thread that creates them; every helper
// here runs on that thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "winplat/Host.h"
#include "winplat/Win32.h"
#include "yb.pb.zentrel2.pb.h"

namespace lumivex::test {

namespace pb = yb::pb::zentrel2;

constexpr int kClientWidth = 720;
constexpr int kClientHeight = 440;
// The host's own user data value, which the view must give back.
constexpr winplat::LONG_PTR kHostUserData = 0x5EED;

// A window of a class with CS_DBLCLKS whose procedure counts the messages it
// gets and runs an optional hook first.
class HostWindow {
 public:
  explicit HostWindow(int width = kClientWidth, int height = kClientHeight);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  winplat::HWND Handle() const { return m_hwnd; }
  // Messages the host's procedure has seen, by number.
  int Seen(winplat::UINT message) const;
  void ClearSeen();
  // Runs inside the host's procedure, before it counts the message.
  std::function<void(winplat::UINT message)> hook;

  static winplat::LRESULT HostProc(winplat::HWND hwnd, winplat::UINT message, winplat::WPARAM wparam,
                                   winplat::LPARAM lparam);

 private:
  winplat::HWND m_hwnd = nullptr;
  std::vector<std::pair<winplat::UINT, int>> m_seen;
};

// Dispatches everything queued for this thread (posted, injected, and the
// synthesized WM_PAINT of an invalid window); returns the number dispatched.
int Pump();
// Removes and counts the WM_PAINT messages posted to hwnd, after validating
// the window so that no synthesized WM_PAINT is counted; dispatches nothing.
int TakePostedPaints(winplat::HWND hwnd);
// Drops whatever is queued for this thread without dispatching it.
void DrainQueue();

// Chart data.
pb::CommodityField Commodity(double tickSize = 1.0, std::uint32_t dotSize = 0, int securityType = 1);
pb::QuoteDetailField Quote(const std::string& code, std::uint64_t timeMs, double last, double lastVolume,
                           double preSettle = 100.0);
pb::KlineDataField Bar(std::uint64_t timeSeconds, double open, double high, double low, double close,
                       double volume);
// n bars one minute apart ending at endSeconds, gently rising and falling
// around `base`, volume 10 + i % 7.
std::vector<pb::KlineDataField> Bars(std::size_t n, std::uint64_t endSeconds = 1'700'000'000,
                                     double base = 100);

}  // namespace lumivex::test
