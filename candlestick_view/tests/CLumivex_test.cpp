// The view's data operations and its life on a host window: bar times of
// live quotes, the repaint requests each operation posts (counted in the
// window's queue), position lines, subclassing and giving the window back,
// and a window procedure that survives what the host's procedure does.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include "ViewInternals.h"
#include "ViewTestSupport.h"

using namespace winplat;
using namespace lumivex::test;

namespace {

constexpr const char* kCode = "FO_CU_2503";
// A day boundary, so that it is a whole number of every period.
constexpr std::uint64_t kDay = 1'699'920'000;
constexpr std::uint64_t kMs = 1000;

struct ViewOnWindow {
  HostWindow window;
  CLumivex view;
  ViewOnWindow() {
    view.AttachWindow(window.Handle());
    TakePostedPaints(window.Handle());
  }
  ~ViewOnWindow() {
    view.DetachWindow();
    DrainQueue();
  }
};

}  // namespace

// One table for the bar time of a quote: every period number with a quote
// exactly on the last bar's time (it updates that bar) and one millisecond
// later (a new bar one period on), out-of-range periods as one minute, an
// older quote, an empty list and another contract.
TEST(CLumivex, UpdateQuoteFindsTheBarOfAQuote) {
  struct Case {
    const char* name;
    int period;
    std::size_t barsBefore;  // bars ending at kDay
    std::string code;
    std::uint64_t timeMs;
    // expected
    std::size_t barsAfter;
    std::uint64_t lastBarTime;
    int paints;
  };
  std::vector<Case> cases;
  const struct {
    int period;
    std::uint64_t seconds;
  } periods[] = {{INT_MIN, 60}, {-1, 60},  {0, 60},    {1, 60},    {2, 300},   {3, 900}, {4, 1800},
                 {5, 3600},     {6, 7200}, {7, 14400}, {8, 43200}, {9, 86400}, {10, 60}, {1000, 60}};
  for (const auto& p : periods) {
    cases.push_back({"on the boundary", p.period, 3, kCode, kDay * kMs, 3, kDay, 1});
    cases.push_back({"one ms after", p.period, 3, kCode, kDay * kMs + 1, 4, kDay + p.seconds, 1});
  }
  cases.push_back({"one second after", 1, 3, kCode, (kDay + 1) * kMs, 4, kDay + 60, 1});
  cases.push_back({"a minute after, exactly", 1, 3, kCode, (kDay + 60) * kMs, 4, kDay + 60, 1});
  cases.push_back({"older than the last bar", 1, 3, kCode, (kDay - 3600) * kMs, 3, kDay, 1});
  cases.push_back({"empty list", 2, 0, kCode, kDay * kMs + 1, 1, kDay + 300, 1});
  cases.push_back({"another contract", 1, 3, "FO_CU_2505", kDay * kMs + 1, 3, kDay, 0});
  cases.push_back(
      {"code is compared byte for byte", 1, 3, std::string(kCode) + '\0', kDay * kMs + 1, 3, kDay, 0});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", period " + std::to_string(c.period));
    ViewOnWindow host;
    std::vector<pb::KlineDataField> bars = Bars(c.barsBefore, kDay);
    host.view.SetData(Commodity(), kCode, Quote(kCode, 0, 100, 0), c.period, bars);
    ASSERT_EQ(TakePostedPaints(host.window.Handle()), 1);

    host.view.UpdateQuote(Quote(c.code, c.timeMs, 250.5, 7));
    EXPECT_EQ(TakePostedPaints(host.window.Handle()), c.paints);
    const std::vector<pb::KlineDataField> after = CLumivexTestAccess::Bars(host.view);
    ASSERT_EQ(after.size(), c.barsAfter);
    const pb::KlineDataField& last = after.back();
    EXPECT_EQ(last.time_flag(), c.lastBarTime);
    if (c.paints == 0) {
      EXPECT_EQ(last.SerializeAsString(), bars.back().SerializeAsString());
      EXPECT_EQ(CLumivexTestAccess::LastQuote(host.view).last(), 100);
    } else if (c.barsAfter > c.barsBefore) {
      // A new bar: every price the last price, the quote's own volume.
      EXPECT_EQ(last.open(), 250.5);
      EXPECT_EQ(last.high(), 250.5);
      EXPECT_EQ(last.low(), 250.5);
      EXPECT_EQ(last.close(), 250.5);
      EXPECT_EQ(last.volume(), 7);
      EXPECT_EQ(CLumivexTestAccess::LastQuote(host.view).time_flag(), c.timeMs);
    } else {
      // The last bar: close, a higher high, the low kept, volume added.
      EXPECT_EQ(last.open(), bars.back().open());
      EXPECT_EQ(last.close(), 250.5);
      EXPECT_EQ(last.high(), 250.5);
      EXPECT_EQ(last.low(), bars.back().low());
      EXPECT_EQ(last.volume(), bars.back().volume() + 7);
    }
  }
}

TEST(CLumivex, UpdateQuoteLowersTheLowAndMatchesAnEmptyCodeBeforeSetData) {
  ViewOnWindow host;
  // Before any SetData the shown contract is empty.
  host.view.UpdateQuote(Quote(kCode, kDay * kMs, 10, 1));
  EXPECT_TRUE(CLumivexTestAccess::Bars(host.view).empty());
  host.view.UpdateQuote(Quote("", kDay * kMs, 10, 1));
  ASSERT_EQ(CLumivexTestAccess::Bars(host.view).size(), 1u);
  host.view.UpdateQuote(Quote("", kDay * kMs, 4, 2));
  const auto bars = CLumivexTestAccess::Bars(host.view);
  EXPECT_EQ(bars[0].low(), 4);
  EXPECT_EQ(bars[0].high(), 10);
  EXPECT_EQ(bars[0].volume(), 3);
  EXPECT_EQ(TakePostedPaints(host.window.Handle()), 2);
}

// Repaint requests go to the window only while the view is attached: data
// given before attaching is kept and shown by the window's next paint.
TEST(CLumivex, PostsOnePaintPerDataOperationOnlyWhileAttached) {
  HostWindow window;
  const HWND hwnd = window.Handle();
  CLumivex view;
  // Detached, the operations do not even try to post (to no window).
  SetLastError(ERROR_SUCCESS);
  view.SetData(Commodity(), kCode, Quote(kCode, 0, 100, 0), 1, Bars(120, kDay));
  view.UpdateQuote(Quote(kCode, kDay * kMs + 5, 101, 1));
  view.SetPositionLine(kCode, 0, 99, 2);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(TakePostedPaints(hwnd), 0);
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE)) << "a thread message";

  view.AttachWindow(hwnd);
  InvalidateRect(hwnd, nullptr, FALSE);
  Pump();  // the window's own paint
  EXPECT_EQ(CLumivexTestAccess::Visible(view).barCount, 121u);
  EXPECT_EQ(CLumivexTestAccess::Visible(view).end, 121u);
  EXPECT_GT(CLumivexTestAccess::PriceRange(view).maximum, CLumivexTestAccess::PriceRange(view).minimum);

  view.SetData(Commodity(), kCode, Quote(kCode, 0, 100, 0), 1, Bars(10, kDay));
  view.UpdateQuote(Quote(kCode, kDay * kMs + 5, 101, 1));
  view.SetPositionLine(kCode, 1, 99, 2);
  EXPECT_EQ(TakePostedPaints(hwnd), 3);

  view.DetachWindow();
  SetLastError(ERROR_SUCCESS);
  view.SetData(Commodity(), kCode, Quote(kCode, 0, 100, 0), 1, Bars(10, kDay));
  view.UpdateQuote(Quote(kCode, kDay * kMs + 5, 101, 1));
  view.SetPositionLine(kCode, 1, 99, 2);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(TakePostedPaints(hwnd), 0);
  EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE)) << "a thread message";
}

TEST(CLumivex, PositionLinesWidenThePriceRangeWhileTheirQuantityCounts) {
  ViewOnWindow host;
  const HWND hwnd = host.window.Handle();
  auto paintAndRange = [&] {
    InvalidateRect(hwnd, nullptr, FALSE);
    Pump();
    return CLumivexTestAccess::PriceRange(host.view);
  };
  host.view.SetData(Commodity(0.5), kCode, Quote(kCode, 0, 100, 0), 1, Bars(20, kDay, 100));
  TakePostedPaints(hwnd);
  const double plainMax = paintAndRange().maximum;
  EXPECT_LT(plainMax, 150);

  host.view.SetPositionLine(kCode, 0, 200, 3);         // long
  host.view.SetPositionLine(kCode, 7, 10, 1);          // any other side: short
  host.view.SetPositionLine("FO_AU_2506", 0, 900, 5);  // another contract: nothing
  EXPECT_EQ(TakePostedPaints(hwnd), 2);
  lumivex::ValueRange range = paintAndRange();
  EXPECT_GT(range.maximum, 200);
  EXPECT_LT(range.maximum, 900);
  EXPECT_LT(range.minimum, 10);

  // SetData with another contract keeps the lines.
  host.view.SetData(Commodity(0.5), "FO_CU_2505", Quote("FO_CU_2505", 0, 100, 0), 1, Bars(20, kDay, 100));
  range = paintAndRange();
  EXPECT_GT(range.maximum, 200);

  // Quantity 0 removes a line; so does anything not above 1e-10.
  host.view.SetPositionLine("FO_CU_2505", 0, 200, 0);
  host.view.SetPositionLine("FO_CU_2505", 1, 10, 1e-11);
  range = paintAndRange();
  EXPECT_DOUBLE_EQ(range.maximum, plainMax);
}

TEST(CLumivex, AttachSubclassesAndDetachGivesProcedureAndUserDataBack) {
  HostWindow window;
  const HWND hwnd = window.Handle();
  CLumivex view;
  view.AttachWindow(hwnd);
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&CLumivex::WindowProc));
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_USERDATA), reinterpret_cast<LONG_PTR>(&view));

  // Every message also reaches the host's procedure, handled ones included.
  DrainQueue();
  window.ClearSeen();
  PostMessageW(hwnd, WM_USER + 1, 0, 0);
  InjectMouseMove(hwnd, 300, 100);
  PostMessageW(hwnd, WM_PAINT, 0, 0);
  Pump();
  EXPECT_EQ(window.Seen(WM_USER + 1), 1);
  EXPECT_EQ(window.Seen(WM_MOUSEMOVE), 1);
  EXPECT_GE(window.Seen(WM_PAINT), 1);

  view.DetachWindow();
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&HostWindow::HostProc));
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_USERDATA), kHostUserData);
  // Attaching again works as the first time.
  view.AttachWindow(hwnd);
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_USERDATA), reinterpret_cast<LONG_PTR>(&view));
  view.DetachWindow();
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_USERDATA), kHostUserData);
  DrainQueue();
}

// A host that deletes the view without detaching gets its window back in a
// sound state, and messages that arrive afterwards reach only the host.
TEST(CLumivex, DeletingAnAttachedViewGivesTheWindowBack) {
  HostWindow window;
  const HWND hwnd = window.Handle();
  ILumivex* view = CreateLumivex();
  ASSERT_NE(view, nullptr);
  view->AttachWindow(hwnd);
  view->SetData(Commodity(), kCode, Quote(kCode, 0, 100, 0), 1, Bars(60, kDay));
  DeleteLumivex(view);  // the posted paint is still queued
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&HostWindow::HostProc));
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_USERDATA), kHostUserData);
  window.ClearSeen();
  InjectMouseMove(hwnd, 200, 100);
  Pump();
  EXPECT_EQ(window.Seen(WM_PAINT), 1);
  EXPECT_EQ(window.Seen(WM_MOUSEMOVE), 1);
  DeleteLumivex(nullptr);
}

// When someone has subclassed the window after the view, deleting the view
// leaves that procedure in place; if it still chains to the view's
// procedure, the messages go to the default handling instead of a freed view.
TEST(CLumivex, DeletingAViewUnderAnotherSubclassLeavesThatSubclassWorking) {
  HostWindow window;
  const HWND hwnd = window.Handle();
  static WNDPROC chained = nullptr;
  static int outerCalls = 0;
  outerCalls = 0;
  ILumivex* view = CreateLumivex();
  view->AttachWindow(hwnd);
  chained = reinterpret_cast<WNDPROC>(GetWindowLongW(hwnd, GWL_WNDPROC));
  WNDPROC outer = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    ++outerCalls;
    return CallWindowProcW(chained, h, m, w, l);
  };
  SetWindowLongW(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(outer));
  DeleteLumivex(view);
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(outer));
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_USERDATA), kHostUserData);
  PostMessageW(hwnd, WM_USER, 0, 0);
  InjectMouseMove(hwnd, 10, 10);
  Pump();
  EXPECT_GE(outerCalls, 2);
  SetWindowLongW(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&HostWindow::HostProc));
}

// The host's procedure may detach and delete the view when it is called, also
// for a message whose handling gave it the focus (which re-enters the
// procedures); nothing of the view is touched afterwards.
TEST(CLumivex, HostMayDeleteTheViewFromItsProcedure) {
  for (UINT trigger : {WM_USER + 3, WM_SETFOCUS, WM_LBUTTONDOWN, WM_PAINT}) {
    SCOPED_TRACE(trigger);
    HostWindow window;
    const HWND hwnd = window.Handle();
    SetFocus(nullptr);
    ILumivex* view = CreateLumivex();
    view->AttachWindow(hwnd);
    view->SetData(Commodity(), kCode, Quote(kCode, 0, 100, 0), 1, Bars(60, kDay));
    window.hook = [&](UINT message) {
      if (message != trigger || view == nullptr) return;
      view->DetachWindow();
      DeleteLumivex(view);
      view = nullptr;
    };
    PostMessageW(hwnd, WM_USER + 3, 0, 0);
    InjectMouseButton(hwnd, 100, 100, MouseButton::kLeft, true);
    InjectMouseButton(hwnd, 100, 100, MouseButton::kLeft, false);
    Pump();
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(&HostWindow::HostProc));
    window.hook = nullptr;
    if (view != nullptr) {
      view->DetachWindow();
      DeleteLumivex(view);
    }
  }
  SetFocus(nullptr);
}

// The host's procedure runs without the chart mutex (so it may call the data
// operations), and what it throws does not leave the view's procedure.
TEST(CLumivex, HostProcedureRunsUnlockedAndItsExceptionsStayInside) {
  ViewOnWindow host;
  const HWND hwnd = host.window.Handle();
  host.view.SetData(Commodity(), kCode, Quote(kCode, 0, 100, 0), 1, Bars(60, kDay));
  int unlockedPaints = 0;
  int thrown = 0;
  bool lineSet = false;
  host.window.hook = [&](UINT message) {
    if (message == WM_PAINT || message == WM_MOUSEMOVE || message == WM_KEYDOWN) {
      std::mutex& mutex = CLumivexTestAccess::ChartMutex(host.view);
      ASSERT_TRUE(mutex.try_lock());
      mutex.unlock();
      if (message == WM_PAINT) {
        ++unlockedPaints;
        if (!lineSet) host.view.SetPositionLine(kCode, 0, 101, 1);  // would deadlock under the lock
        lineSet = true;
      }
    }
    if (message == WM_USER + 9) {
      ++thrown;
      throw std::runtime_error("host failure");
    }
  };
  InjectMouseMove(hwnd, 300, 100);
  PostMessageW(hwnd, WM_USER + 9, 0, 0);
  EXPECT_NO_THROW(Pump());
  host.window.hook = nullptr;
  EXPECT_GE(unlockedPaints, 1);
  EXPECT_EQ(thrown, 1);
}

TEST(CLumivex, PricePrecisionIsTheCommodityDotSizeBounded) {
  CLumivex view;
  for (std::uint32_t dot : {0u, 2u, 17u, 18u, 1'000'000'000u}) {
    view.SetData(Commodity(1, dot), kCode, Quote(kCode, 0, 100, 0), 1, {});
    EXPECT_EQ(CLumivexTestAccess::PricePrecision(view), std::min<int>(dot, 17)) << dot;
  }
}
