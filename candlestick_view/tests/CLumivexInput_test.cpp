// Zoom, pan, selection and crosshair as the user drives them through the
// window, judged by their effect on the layout of the next paint; and a
// seeded random run of input and data with the layout's invariants checked
// after every paint.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ViewInternals.h"
#include "ViewTestSupport.h"
#include "testsupport/SlowBuild.h"

using namespace winplat;
using namespace lumivex::test;
using lumivex::StripEdges;

namespace {

constexpr const char* kCode = "FO_CU_2503";
constexpr std::uint64_t kEnd = 1'699'920'000;

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFocus(nullptr);
    view.AttachWindow(window.Handle());
  }
  void TearDown() override {
    view.DetachWindow();
    DrainQueue();
    SetFocus(nullptr);
  }
  void Show(std::size_t bars) {
    view.SetData(Commodity(), kCode, Quote(kCode, 0, 100, 0), 1, Bars(bars, kEnd));
    Pump();
  }
  // Paint now, whatever is queued.
  void Repaint() {
    InvalidateRect(hwnd(), nullptr, FALSE);
    Pump();
  }
  HWND hwnd() const { return window.Handle(); }
  const lumivex::VisibleBars& Visible() const { return CLumivexTestAccess::Visible(view); }
  std::uint64_t Selected() const { return CLumivexTestAccess::Selected(view); }
  StripEdges Strip() const { return CLumivexTestAccess::Strip(view); }
  // Selects the bar under x the way a user does: the pointer moves there.
  void PointAt(int x, int y = 100) {
    InjectMouseMove(hwnd(), x, y);
    Pump();
  }
  // A wheel step where the pointer is, so that the pointer does not move.
  void Wheel(int delta) {
    POINT pointer{};
    GetCursorPos(&pointer);
    ScreenToClient(hwnd(), &pointer);
    InjectMouseWheel(hwnd(), pointer.x, pointer.y, delta);
    Pump();
  }
  void Key(UINT key) {
    InjectKey(key, true);
    InjectKey(key, false);
    Pump();
  }
  void Drag(int fromX, int toX, int step) {
    InjectMouseButton(hwnd(), fromX, 100, MouseButton::kLeft, true);
    for (int x = fromX; step > 0 ? x <= toX : x >= toX; x += step) InjectMouseMove(hwnd(), x, 100);
    InjectMouseButton(hwnd(), toX, 100, MouseButton::kLeft, false);
    Pump();
  }

  HostWindow window;
  CLumivex view;
};

bool SameStrip(StripEdges a, StripEdges b) { return a.left == b.left && a.right == b.right; }

}  // namespace

TEST_F(InputTest, ZoomKeepsTheSelectedBarInItsColumn) {
  Show(120);
  PointAt(354);  // bar 94 of the newest 50 (centres 66, 78, ... 12 apart)
  ASSERT_EQ(Selected(), 94u);
  const std::int64_t column = CLumivexTestAccess::Anchor(view);
  ASSERT_EQ(column, 354);
  for (int delta : {120, 120, -120, 240, -120, -120}) {
    Wheel(delta);
    EXPECT_EQ(Selected(), 94u);
    EXPECT_NEAR(CLumivexTestAccess::CentreX(view, 94), column, 2) << delta;
    EXPECT_EQ(CLumivexTestAccess::KeyboardMode(view), 1);
  }
}

TEST_F(InputTest, ZoomInStopsAtTenSlotsAndZoomOutWhenAllBarsFit) {
  Show(120);
  PointAt(354);
  const std::int64_t chartWidth = 600;
  for (int i = 0; i < 40; ++i) Wheel(120);
  EXPECT_LE(chartWidth / Visible().spacing, 10);
  StripEdges stopped = Strip();
  Wheel(120);
  EXPECT_TRUE(SameStrip(Strip(), stopped));
  EXPECT_LE(Visible().Count(), 11u);

  for (int i = 0; i < 60; ++i) Wheel(-120);
  EXPECT_EQ(Strip().left, 60);
  EXPECT_EQ(Strip().right, 660);
  EXPECT_EQ(Visible().first, 0u);
  EXPECT_EQ(Visible().end, 120u);
  Key(VK_DOWN);  // no focus yet: keys go nowhere
  InjectMouseButton(hwnd(), 354, 100, MouseButton::kLeft, true);
  InjectMouseButton(hwnd(), 354, 100, MouseButton::kLeft, false);
  Pump();
  EXPECT_EQ(GetFocus(), hwnd());
  Key(VK_DOWN);
  EXPECT_TRUE(SameStrip(Strip(), StripEdges{60, 660}));
  Key(VK_UP);
  EXPECT_GT(Strip().right - Strip().left, 600);
}

TEST_F(InputTest, WheelStepsOnePerMessage) {
  Show(120);
  PointAt(354);
  const std::int64_t anchor = CLumivexTestAccess::Anchor(view);
  const StripEdges start = Strip();
  Wheel(0);
  EXPECT_TRUE(SameStrip(Strip(), start));
  Wheel(120);
  const StripEdges once = lumivex::ZoomInStrip(start, anchor);
  EXPECT_TRUE(SameStrip(Strip(), once));
  const std::int64_t anchor2 = CLumivexTestAccess::Anchor(view);
  Wheel(240);
  EXPECT_TRUE(SameStrip(Strip(), lumivex::ZoomInStrip(once, anchor2)));
  const std::int64_t anchor3 = CLumivexTestAccess::Anchor(view);
  const StripEdges twice = Strip();
  Wheel(-360);
  EXPECT_TRUE(SameStrip(Strip(), lumivex::ZoomOutStrip(twice, anchor3, 60, 660)));
}

TEST_F(InputTest, DragsStopAtBothEdges) {
  Show(120);  // the newest bar at the right edge
  const StripEdges start = Strip();
  PointAt(400);
  Drag(400, 300, -10);  // to the left: the newest bar would leave the right edge
  EXPECT_TRUE(SameStrip(Strip(), start));
  EXPECT_EQ(CLumivexTestAccess::LastMouseX(view), 400);

  Drag(300, 360, 10);  // back to the right, but not yet past 400
  EXPECT_TRUE(SameStrip(Strip(), start)) << "the pointer has not passed where it met the edge";
  PointAt(300);
  Drag(300, 420, 10);
  EXPECT_EQ(Strip().left, start.left + 120);
  EXPECT_EQ(Visible().end, 110u);

  Drag(100, 700, 20);  // far right: the oldest bar stops at the left edge
  Drag(100, 700, 20);
  EXPECT_EQ(Strip().left, 60);
  EXPECT_EQ(Visible().first, 0u);
  const StripEdges atLeft = Strip();
  Drag(700, 710, 5);
  EXPECT_TRUE(SameStrip(Strip(), atLeft));
  EXPECT_EQ(Selected(), Visible().end - 1) << "the pointer is right of every bar";
}

// A wheel step that arrives after a drag but before the paint of that drag
// zooms around the anchor as the drag moved it, so the strip still covers
// the pane.
TEST_F(InputTest, ZoomRightAfterADragKeepsThePaneCovered) {
  Show(120);
  PointAt(30);  // left of every bar: the anchor is the strip's left edge
  ASSERT_EQ(CLumivexTestAccess::Anchor(view), -780);
  for (int drag = 0; drag < 2; ++drag) {
    InjectMouseMove(hwnd(), 0, 100);
    InjectMouseButton(hwnd(), 0, 100, MouseButton::kLeft, true);
    for (int x = 40; x <= 719; x += 40) InjectMouseMove(hwnd(), x, 100);
    InjectMouseButton(hwnd(), 719, 100, MouseButton::kLeft, false);
  }
  InjectMouseWheel(hwnd(), 719, 100, 120);
  Pump();
  EXPECT_LE(Strip().left, 60);
  EXPECT_GE(Strip().right, 660);
  EXPECT_EQ(Visible().first, 0u);
}

TEST_F(InputTest, ArrowKeysMoveTheSelectionInsideTheVisibleBars) {
  Show(120);
  InjectMouseButton(hwnd(), 71, 100, MouseButton::kLeft, true);  // focus, and the first visible bar
  InjectMouseButton(hwnd(), 71, 100, MouseButton::kLeft, false);
  Pump();
  ASSERT_EQ(Selected(), 70u);
  TakePostedPaints(hwnd());
  Key(VK_LEFT);
  EXPECT_EQ(Selected(), 70u);
  Key(VK_RIGHT);
  EXPECT_EQ(Selected(), 71u);
  EXPECT_EQ(CLumivexTestAccess::KeyboardMode(view), 1);
  EXPECT_EQ(CLumivexTestAccess::Anchor(view), CLumivexTestAccess::CentreX(view, 71));
  Key(VK_LEFT);
  EXPECT_EQ(Selected(), 70u);

  PointAt(659);
  EXPECT_EQ(Selected(), 119u);
  EXPECT_EQ(CLumivexTestAccess::KeyboardMode(view), 0);
  InjectKey(VK_RIGHT, true);
  EXPECT_EQ(TakePostedPaints(hwnd()), 0);
  Pump();
  EXPECT_EQ(TakePostedPaints(hwnd()), 0) << "nothing to do at the last visible bar";
  EXPECT_EQ(Selected(), 119u);
}

TEST_F(InputTest, LeftArrowWithoutSelectionAndVerticalMovesDoNothing) {
  Show(120);
  InjectMouseButton(hwnd(), 300, 100, MouseButton::kLeft, true);
  InjectMouseButton(hwnd(), 300, 100, MouseButton::kLeft, false);
  Pump();
  // A new SetData clears the selection at its first paint; until then the
  // old one is kept. With no paint yet after a move, nothing is selected.
  InjectMouseMove(hwnd(), 320, 100);
  MSG msg{};
  while (PeekMessageW(&msg, hwnd(), WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE)) DispatchMessageW(&msg);
  ASSERT_EQ(Selected(), lumivex::kNoSelection);
  TakePostedPaints(hwnd());
  InjectKey(VK_LEFT, true);
  while (PeekMessageW(&msg, hwnd(), WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(Selected(), lumivex::kNoSelection);
  EXPECT_EQ(TakePostedPaints(hwnd()), 0);
  Repaint();

  const std::uint64_t selected = Selected();
  InjectMouseMove(hwnd(), 320, 250);  // straight down
  EXPECT_EQ(TakePostedPaints(hwnd()), 0);
  while (PeekMessageW(&msg, hwnd(), WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(TakePostedPaints(hwnd()), 0);
  EXPECT_EQ(Selected(), selected);
}

TEST_F(InputTest, DoubleClickTogglesTheCrosshairAndLeavingPostsARepaint) {
  Show(50);
  for (int expected : {1, 0}) {
    InjectMouseButton(hwnd(), 200, 100, MouseButton::kLeft, true);
    InjectMouseButton(hwnd(), 200, 100, MouseButton::kLeft, false);
    InjectMouseButton(hwnd(), 200, 100, MouseButton::kLeft, true);
    InjectMouseButton(hwnd(), 200, 100, MouseButton::kLeft, false);
    Pump();
    EXPECT_EQ(CLumivexTestAccess::Crosshair(view), expected);
  }
  PointAt(250);
  EXPECT_EQ(CLumivexTestAccess::MouseTracking(view), 1);
  TakePostedPaints(hwnd());
  InjectMouseLeave(hwnd());
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, hwnd(), WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE));
  DispatchMessageW(&msg);
  EXPECT_EQ(CLumivexTestAccess::MouseTracking(view), 0);
  EXPECT_EQ(TakePostedPaints(hwnd()), 1);
}

// Random input and data, with the layout's promises checked after every
// paint: the visible range inside the bars, the selection inside the
// visible range, the strip covering the pane, finite ranges with height,
// and centres near the chart.
TEST_F(InputTest, RandomInputAndDataKeepTheLayoutSound) {
  // The ThreadSanitizer build paints many times slower: it runs the start
  // of the same sequence, which still changes the data about twenty times.
  constexpr int kRandomSteps = testsupport::kThreadSanitizerBuild ? 240 : 1200;
  std::mt19937 random(424242);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto data = [&](int kind) {
    switch (kind) {
      case 0:
        view.SetData(Commodity(), kCode, Quote(kCode, 0, 100, 0), 1, {});
        break;
      case 1:
        view.SetData(Commodity(0.5, 2), kCode, Quote(kCode, 0, 100, 98), 1, Bars(1, kEnd));
        break;
      case 2:
        view.SetData(Commodity(1, 1'000'000'000), kCode, Quote(kCode, 0, 100, 0), 9, Bars(50, kEnd));
        break;
      case 3:
        view.SetData(Commodity(0.2, 3), kCode, Quote(kCode, 0, 3000, 2990), 2, Bars(20'000, kEnd, 3000));
        break;
      case 4: {  // flat prices with tick 0 and a zero reference
        std::vector<pb::KlineDataField> flat(40, Bar(kEnd, 7, 7, 7, 7, 0));
        view.SetData(Commodity(0, 0), kCode, Quote(kCode, 0, 7, 0), 1, flat);
        break;
      }
      default: {  // a NaN bar and an infinite one among ordinary bars
        std::vector<pb::KlineDataField> bars = Bars(60, kEnd);
        bars[30] = Bar(kEnd - 1800, nan, nan, nan, nan, nan);
        bars[31] = Bar(kEnd - 1740, 1, std::numeric_limits<double>::infinity(), 1, 1, 1e300);
        view.SetData(Commodity(), kCode, Quote(kCode, 0, nan, nan), 1, bars);
        break;
      }
    }
  };
  InjectMouseButton(hwnd(), 300, 100, MouseButton::kLeft, true);
  InjectMouseButton(hwnd(), 300, 100, MouseButton::kLeft, false);
  bool buttonDown = false;
  for (int step = 0; step < kRandomSteps; ++step) {
    const int x = static_cast<int>(random() % 760) - 20;
    const int y = static_cast<int>(random() % 460) - 10;
    switch (random() % 12) {
      case 0:
        data(static_cast<int>(random() % 6));
        break;
      case 1:
        view.UpdateQuote(
            Quote(kCode, (kEnd + random() % 600) * 1000 + random() % 2, 90 + random() % 20, random() % 3));
        break;
      case 2:
        view.SetPositionLine(kCode, static_cast<int>(random() % 2), 80 + random() % 40, random() % 3);
        break;
      case 3:
      case 4:
        InjectMouseWheel(hwnd(), x, y, (random() % 2 ? 120 : -120) * static_cast<int>(1 + random() % 2));
        break;
      case 5:
        buttonDown = !buttonDown;
        InjectMouseButton(hwnd(), x, y, MouseButton::kLeft, buttonDown);
        break;
      case 6:
        InjectKey(random() % 2 ? VK_LEFT : VK_RIGHT, true);
        break;
      case 7:
        InjectKey(random() % 2 ? VK_UP : VK_DOWN, true);
        break;
      case 8:
        InjectMouseLeave(hwnd());
        break;
      default:
        InjectMouseMove(hwnd(), x, y);
        break;
    }
    Repaint();

    const lumivex::VisibleBars& v = Visible();
    const std::size_t n = CLumivexTestAccess::Bars(view).size();
    if (n == 0) continue;
    SCOPED_TRACE("step " + std::to_string(step) + ", bars " + std::to_string(n));
    const RECT& pane = CLumivexTestAccess::PricePane(view);
    const StripEdges strip = Strip();
    ASSERT_LE(strip.left, pane.left);
    ASSERT_GE(strip.right, pane.right);
    ASSERT_EQ(v.barCount, n);
    ASSERT_GE(v.spacing, 1);
    ASSERT_GE(v.halfBody, 1);
    ASSERT_LE(v.end, n);
    ASSERT_LT(v.first, v.end);
    ASSERT_GE(Selected(), v.first);
    ASSERT_LT(Selected(), v.end);
    // The anchor is the selected bar's centre, or the strip's left edge when
    // the pointer was left of every bar.
    const std::int64_t anchor = CLumivexTestAccess::Anchor(view);
    ASSERT_TRUE(anchor == v.CentreX(Selected()) || anchor == strip.left) << anchor;
    for (std::uint64_t i : {v.first, Selected(), v.end - 1}) {
      ASSERT_GE(v.CentreX(i), pane.left - v.spacing);
      ASSERT_LE(v.CentreX(i), pane.right + v.spacing);
    }
    const lumivex::ValueRange& prices = CLumivexTestAccess::PriceRange(view);
    const lumivex::ValueRange& volumes = CLumivexTestAccess::VolumeRange(view);
    ASSERT_TRUE(std::isfinite(prices.minimum) && std::isfinite(prices.maximum));
    ASSERT_GT(prices.maximum, prices.minimum);
    ASSERT_TRUE(std::isfinite(volumes.maximum));
    ASSERT_GT(volumes.maximum, volumes.minimum);
    ASSERT_LE(CLumivexTestAccess::PricePrecision(view), 17);
  }
}
