// The view's paint as pixels, through the public interface: a host window of
// 720×440 (chart area 60..660 × 10..410, price pane down to row 290) with a
// view attached, painted by WM_PAINT and read back from the window's image.
// Every probed coordinate is computed here from the chart's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Lumivex.h"
#include "winplat_test/FontRelease.h"
#include "winplat/winplat.h"

namespace {

using namespace winplat;
namespace schema = yb::pb::zentrel2;

constexpr int kWidth = 720;
constexpr int kHeight = 440;
constexpr int kChartLeft = 60;
constexpr int kChartTop = 10;
constexpr int kChartRight = 660;
constexpr int kChartBottom = 410;
constexpr int kSplit = 290;  // trunc(400 × 0.7 + 10)
constexpr const char* kContract = "FO_I_2505";
constexpr uint64_t kBarTime = 1773297000;

constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }
uint32_t Red(uint32_t pixel) { return pixel >> 16 & 0xFF; }
uint32_t Green(uint32_t pixel) { return pixel >> 8 & 0xFF; }
uint32_t Blue(uint32_t pixel) { return pixel & 0xFF; }

constexpr uint32_t kBlack = Rgb(0, 0, 0);
constexpr uint32_t kFrame = Rgb(235, 0, 0);
constexpr uint32_t kSeparator = Rgb(192, 0, 0);
constexpr uint32_t kGridPen = Rgb(139, 0, 0);
constexpr uint32_t kRising = Rgb(255, 0, 0);
constexpr uint32_t kFalling = Rgb(39, 169, 227);
constexpr uint32_t kFlat = Rgb(235, 235, 235);
constexpr uint32_t kLastPriceLine = Rgb(89, 88, 88);
constexpr uint32_t kLabelFill = Rgb(1, 29, 170);
constexpr uint32_t kLabelFrame = Rgb(71, 71, 71);
constexpr uint32_t kPanelFrame = Rgb(99, 98, 98);

// The row formula of the chart, in double, without clamping.
double RowOf(double value, int top, int bottom, double minimum, double maximum) {
  return std::trunc(bottom - (bottom - top) * (value - minimum) / (maximum - minimum) + 0.5);
}

// Ten bars on the fixture: all fit, spacing 60, half body 25, centres at
// 90 + 60 i. Prices from 100 to 200 give the range 95..205 (margin 5).
constexpr double kPriceMin = 95;
constexpr double kPriceMax = 205;
constexpr int kSpacing = 60;
constexpr int kHalfBody = 25;
int CentreOf(int index) { return kChartLeft + kSpacing / 2 + kSpacing * index; }
int PriceRow(double price) { return static_cast<int>(RowOf(price, kChartTop, kSplit, kPriceMin, kPriceMax)); }
// Volumes up to 2000: the volume range is 0..2200.
int VolumeRow(double volume) { return static_cast<int>(RowOf(volume, kSplit, kChartBottom, 0, 2200)); }

schema::KlineDataField Bar(uint64_t index, double open, double close, double high, double low,
                           double volume) {
  schema::KlineDataField bar;
  bar.set_time_flag(kBarTime + index * 60);
  bar.set_open(open);
  bar.set_close(close);
  bar.set_high(high);
  bar.set_low(low);
  bar.set_volume(volume);
  return bar;
}

std::vector<schema::KlineDataField> TenBars() {
  std::vector<schema::KlineDataField> bars;
  bars.push_back(Bar(0, 120, 180, 200, 100, 1000));  // rising
  bars.push_back(Bar(1, 180, 120, 190, 110, 2000));  // falling
  // Rising by price, but open and close share a row: drawn flat, its volume
  // bar in the rising style.
  bars.push_back(Bar(2, 150, 150.05, 160, 140, 500));
  for (uint64_t i = 3; i < 10; ++i) bars.push_back(Bar(i, 140, 160, 165, 135, 800));
  return bars;
}

LRESULT HostProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

struct ViewDeleter {
  void operator()(ILumivex* view) const { DeleteLumivex(view); }
};

// A host window with a view attached, painted on this (the owner) thread.
class ChartHost {
 public:
  ChartHost(int width = kWidth, int height = kHeight) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = HostProc;
    windowClass.lpszClassName = L"LumivexPaintTest";
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, L"LumivexPaintTest", L"", WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                              nullptr, nullptr);
    view_.reset(CreateLumivex());
    view_->AttachWindow(window_);
  }
  ~ChartHost() {
    Pump();
    view_->DetachWindow();
    view_.reset();
    DestroyWindow(window_);
  }

  void SetData(std::vector<schema::KlineDataField> bars, double reference, double last, int dotSize = 1,
               int period = 1) {
    schema::CommodityField commodity;
    commodity.set_dot_size(dotSize);
    commodity.set_mini_ticker_size(0.5);
    schema::QuoteDetailField quote;
    quote.set_contract_code(kContract);
    quote.set_pre_settle(reference);
    quote.set_last(last);
    view_->SetData(commodity, kContract, quote, period, bars);
  }

  // Dispatches what is queued (posted paints, injected input) and paints once more.
  RgbImage Paint() {
    Pump();
    SendMessageW(window_, WM_PAINT, 0, 0);
    RgbImage image;
    CopyWindowPixels(window_, &image);
    return image;
  }

  // The pointer moves to (x, y) and double-clicks there: the crosshair toggles.
  void DoubleClickAt(int x, int y) {
    InjectMouseMove(window_, x, y);
    for (int click = 0; click < 2; ++click) {
      InjectMouseButton(window_, x, y, MouseButton::kLeft, true);
      InjectMouseButton(window_, x, y, MouseButton::kLeft, false);
    }
    Pump();
  }

  ILumivex& view() { return *view_; }
  HWND window() const { return window_; }

 private:
  void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

  HWND window_ = nullptr;
  std::unique_ptr<ILumivex, ViewDeleter> view_;
};

// GDI+ started for the life of the object, as a host starts it.
class GdiplusSession {
 public:
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    started_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
  }
  ~GdiplusSession() {
    if (started_) Gdiplus::GdiplusShutdown(token_);
  }

 private:
  ULONG_PTR token_ = 0;
  bool started_ = false;
};

// Pixels of a rectangle that match a predicate.
template <typename Predicate>
int CountPixels(const RgbImage& image, int left, int top, int right, int bottom, Predicate predicate) {
  int count = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, image.height); ++y) {
    for (int x = std::max(left, 0); x < std::min(right, image.width); ++x) count += predicate(image.At(x, y));
  }
  return count;
}
bool Reddish(uint32_t p) { return Red(p) > 180 && Green(p) < 90 && Blue(p) < 90; }
bool Greenish(uint32_t p) { return Green(p) > 180 && Red(p) < 60 && Blue(p) < 60; }
bool Whitish(uint32_t p) { return Red(p) > 200 && Green(p) > 200 && Blue(p) > 200; }
// White ink too thin to reach full strength (a dash), over any background:
// both red and green well up.
bool LightInk(uint32_t p) { return Red(p) > 150 && Green(p) > 150; }

TEST(CLumivexPaintTest, SmallClientsAreBlackAndTheSmallestChartIsFramed) {
  struct Case {
    int width;
    int height;
    bool framed;
  };
  for (const Case& c : {Case{120, 41, false}, Case{121, 40, false}, Case{121, 41, true}}) {
    ChartHost host(c.width, c.height);
    host.SetData(TenBars(), 150, 190);
    const RgbImage image = host.Paint();
    ASSERT_EQ(image.width, c.width);
    const int lit =
        CountPixels(image, 0, 0, image.width, image.height, [](uint32_t p) { return p != kBlack; });
    EXPECT_EQ(lit > 0, c.framed) << c.width << "x" << c.height;
  }
}

TEST(CLumivexPaintTest, FrameAndSeparatorWithoutBars) {
  ChartHost host;
  const RgbImage image = host.Paint();
  // 2-pixel pens: rows 10 and 11 on top, columns 660 and 661 on the right,
  // rows 410 and 411 at the bottom, columns 60 and 61 on the left.
  for (int x : {100, 400, 650}) {
    EXPECT_EQ(image.At(x, kChartTop), kFrame);
    EXPECT_EQ(image.At(x, kChartTop + 1), kFrame);
    EXPECT_EQ(image.At(x, kChartBottom), kFrame);
    EXPECT_EQ(image.At(x, kChartBottom + 1), kFrame);
    EXPECT_EQ(image.At(x, kSplit), kSeparator);
    EXPECT_EQ(image.At(x, kSplit + 1), kSeparator);
    EXPECT_EQ(image.At(x, kSplit - 1), kBlack);
  }
  for (int y : {50, 300, 400}) {
    EXPECT_EQ(image.At(kChartLeft, y), kFrame);
    EXPECT_EQ(image.At(kChartLeft + 1, y), kFrame);
    EXPECT_EQ(image.At(kChartRight, y), kFrame);
    EXPECT_EQ(image.At(kChartRight + 1, y), kFrame);
  }
  EXPECT_EQ(CountPixels(image, 62, 12, 660, 290, [](uint32_t p) { return p != kBlack; }), 0);
}

TEST(CLumivexPaintTest, CandlesAndVolumeBars) {
  ChartHost host;
  host.SetData(TenBars(), 150, 190);
  const RgbImage image = host.Paint();

  // Rising bar 0: outline only, black inside, wicks above and below.
  const int x0 = CentreOf(0);
  const int open0 = PriceRow(120);
  const int close0 = PriceRow(180);
  const int inside0 = (open0 + close0) / 2 + 3;  // clear of the grid rows
  EXPECT_EQ(image.At(x0 - 10, close0), kRising);
  EXPECT_EQ(image.At(x0 - 10, open0), kRising);
  EXPECT_EQ(image.At(x0 - kHalfBody, inside0), kRising);
  EXPECT_EQ(image.At(x0 + kHalfBody, inside0), kRising);
  EXPECT_EQ(image.At(x0 - 10, inside0), kBlack);
  EXPECT_EQ(image.At(x0 + 10, inside0), kBlack);
  EXPECT_EQ(image.At(x0, PriceRow(200) + 1), kRising);  // upper wick
  EXPECT_EQ(image.At(x0, PriceRow(100) - 1), kRising);  // lower wick
  EXPECT_EQ(image.At(x0, PriceRow(200) - 2), kBlack);

  // Falling bar 1: filled body.
  const int x1 = CentreOf(1);
  for (int y : {PriceRow(180) + 1, kSplit / 2, PriceRow(120) - 1}) {
    EXPECT_EQ(image.At(x1 - 10, y), kFalling) << y;
    EXPECT_EQ(image.At(x1 + 10, y), kFalling) << y;
  }

  // Bar 2: open and close on one row: a flat line and a full wick.
  const int x2 = CentreOf(2);
  ASSERT_EQ(PriceRow(150), PriceRow(150.05));
  EXPECT_EQ(image.At(x2 - 20, PriceRow(150)), kFlat);
  EXPECT_EQ(image.At(x2 + 20, PriceRow(150)), kFlat);
  EXPECT_EQ(image.At(x2, PriceRow(160) + 1), kFlat);
  EXPECT_EQ(image.At(x2, PriceRow(140) - 1), kFlat);

  // Volume bars: rising (and flat) outlined, falling filled.
  const int bottom = kChartBottom;
  EXPECT_EQ(image.At(x0 - kHalfBody, bottom - 5), kRising);
  EXPECT_EQ(image.At(x0 - 10, VolumeRow(1000)), kRising);
  EXPECT_EQ(image.At(x0 - 10, bottom - 5), kBlack);
  EXPECT_EQ(image.At(x1 - 10, bottom - 5), kFalling);
  EXPECT_EQ(image.At(x1 - 10, VolumeRow(2000) + 2), kFalling);
  EXPECT_EQ(image.At(x2 - kHalfBody, bottom - 5), kRising);
  EXPECT_EQ(image.At(x2 - 10, bottom - 5), kBlack);
}

TEST(CLumivexPaintTest, LastPriceLineAndLabel) {
  // Each last price puts its label between two grid labels (which are drawn
  // later and would cross it): rows 75 and 57 against grid rows 50/100 and
  // 32/82.
  struct Case {
    double reference;
    double last;
  };
  for (const Case& c : {Case{150, 179.5}, Case{0, 186.5}}) {
    const double reference = c.reference;
    SCOPED_TRACE(reference);
    ChartHost host;
    host.SetData(TenBars(), reference, c.last);
    const RgbImage image = host.Paint();
    const int y = PriceRow(c.last);
    EXPECT_EQ(image.At(330, y), kLastPriceLine);
    EXPECT_EQ(image.At(650, y), kLastPriceLine);
    // The label box right of the pane: filled, framed inside.
    const int left = kChartRight + 2;
    const int top = y - 15;
    const int bottom = y + 15;
    EXPECT_EQ(image.At(left, top + 5), kLabelFrame);
    EXPECT_EQ(image.At(kWidth - 1, top + 5), kLabelFrame);
    EXPECT_EQ(image.At(left + 5, top), kLabelFrame);
    EXPECT_EQ(image.At(left + 5, bottom - 1), kLabelFrame);
    // Between and around the glyphs the fill shows: nothing of the interior
    // is any colour but the fill and the text blended over it.
    const int interior = (kWidth - 1 - left - 1) * (bottom - 1 - top - 1);
    const int fill = CountPixels(image, left + 1, top + 1, kWidth - 1, bottom - 1,
                                 [](uint32_t p) { return p == kLabelFill; });
    EXPECT_GT(fill, interior / 2);
    const bool zeroReference = reference == 0.0;
    const int foreign = CountPixels(image, left + 1, top + 1, kWidth - 1, bottom - 1, [&](uint32_t p) {
      // Text blended over the fill keeps blue at or above the fill's and red
      // at or below blue; only the white "--" gets brighter than the grey.
      return p != kLabelFill &&
             (Blue(p) < Blue(kLabelFill) || Red(p) > Blue(p) + 10 || (!zeroReference && Red(p) > 200));
    });
    EXPECT_EQ(foreign, 0);
    // In the text rows with the most ink, fill pixels between the first and
    // the last ink pixel: the glyphs' cells are not filled.
    std::vector<std::pair<int, int>> halves = {{top + 1, y}};
    if (!zeroReference) halves.push_back({y, bottom - 1});
    for (const auto& [from, to] : halves) {
      int row = from;
      int most = -1;
      for (int r = from; r < to; ++r) {
        const int ink =
            CountPixels(image, left + 1, r, kWidth - 1, r + 1, [](uint32_t p) { return p != kLabelFill; });
        if (ink > most) {
          most = ink;
          row = r;
        }
      }
      int first = -1;
      int last = -1;
      for (int x = left + 1; x < kWidth - 1; ++x) {
        if (image.At(x, row) != kLabelFill) {
          if (first < 0) first = x;
          last = x;
        }
      }
      ASSERT_GE(first, 0) << row;
      EXPECT_GT(CountPixels(image, first, row, last, row + 1, [](uint32_t p) { return p == kLabelFill; }), 0)
          << row;
    }
    // The change line is white ("--") for a reference of 0; otherwise the
    // label's grey (198, 195, 198) is the brightest it gets.
    const int whiteChange =
        CountPixels(image, left + 1, y, kWidth - 1, bottom - 1, [](uint32_t p) { return Red(p) > 210; });
    EXPECT_EQ(whiteChange > 0, zeroReference);
  }
}

// The price grid: lines every 50 rows in the phase of the reference row,
// dashed 2 on and 2 off with the grid pen, labelled white on the reference,
// red above and green below it.
TEST(CLumivexPaintTest, PriceGridAroundTheReference) {
  ChartHost host;
  host.SetData(TenBars(), 150, 190);
  const RgbImage image = host.Paint();
  const int reference = PriceRow(150);
  // Columns between bar 0 and bar 1 (x 116..124) carry nothing but the grid
  // and the last-price line.
  for (int y = kChartTop + 2; y < kSplit; ++y) {
    if (y == PriceRow(190)) continue;
    const bool gridRow = (y - reference) % 50 == 0;
    for (int x = 116; x < 124; ++x) {
      const bool dash = (x - kChartLeft) % 4 < 2;
      EXPECT_EQ(image.At(x, y), gridRow && dash ? kGridPen : kBlack) << x << "," << y;
    }
  }
  const auto leftLabel = [&](int y, bool (*colour)(uint32_t)) {
    return CountPixels(image, 0, y - 25, kChartLeft - 5, y + 25, colour);
  };
  const auto rightLabel = [&](int y, bool (*colour)(uint32_t)) {
    return CountPixels(image, kChartRight + 5, y - 25, kWidth, y + 25, colour);
  };
  EXPECT_GT(leftLabel(reference, Whitish), 0);
  EXPECT_GT(rightLabel(reference, Whitish), 0);
  for (int y = reference - 50; y > kChartTop; y -= 50) {
    EXPECT_GT(leftLabel(y, Reddish), 0) << y;
    EXPECT_EQ(leftLabel(y, Greenish), 0) << y;
  }
  for (int y = reference + 50; y < kSplit; y += 50) {
    EXPECT_GT(leftLabel(y, Greenish), 0) << y;
    EXPECT_EQ(leftLabel(y, Reddish), 0) << y;
    EXPECT_GT(rightLabel(y, Greenish), 0) << y;
  }
}

TEST(CLumivexPaintTest, GridKeepsThePhaseOfAReferenceFarBelowThePane) {
  // Thousands of rows below the pane, and about 2.5e12 rows below it (a walk
  // from the reference row to the pane would never end).
  for (const double reference : {-2000.0, -1e12}) {
    SCOPED_TRACE(reference);
    ChartHost host;
    host.SetData(TenBars(), reference, 190);
    const RgbImage image = host.Paint();
    const double referenceRow = RowOf(reference, kChartTop, kSplit, kPriceMin, kPriceMax);
    ASSERT_GT(referenceRow, kSplit + 5000);
    const int phase = static_cast<int>(std::fmod(referenceRow, 50));
    int lines = 0;
    for (int y = kChartTop + 2; y < kSplit; ++y) {
      if (y == PriceRow(190)) continue;
      const bool gridRow = y % 50 == phase;
      EXPECT_EQ(image.At(116, y), gridRow ? kGridPen : kBlack) << y;
      if (!gridRow) continue;
      ++lines;
      // Every line is above the reference: red labels.
      EXPECT_GT(CountPixels(image, 0, y - 25, kChartLeft - 5, y + 25, Reddish), 0) << y;
      EXPECT_EQ(CountPixels(image, 0, y - 25, kChartLeft - 5, y + 25, Greenish), 0) << y;
    }
    EXPECT_GE(lines, 5);
  }
}

TEST(CLumivexPaintTest, ZeroReferenceShowsWhiteDashesInsteadOfPercentages) {
  ChartHost host;
  host.SetData(TenBars(), 0, 190);
  const RgbImage image = host.Paint();
  // With the reference at 0 its row lies far below the pane: every grid line
  // is red on the left, and its change label on the right is "--" in white.
  const double referenceRow = RowOf(0, kChartTop, kSplit, kPriceMin, kPriceMax);
  const int phase = static_cast<int>(std::fmod(referenceRow, 50));
  for (int y = kChartTop + 1; y < kSplit; ++y) {
    if (y % 50 != phase || y - 25 < 0) continue;
    EXPECT_GT(CountPixels(image, 0, y - 25, kChartLeft - 5, y + 25, Reddish), 0) << y;
    EXPECT_EQ(CountPixels(image, kChartRight + 5, y - 25, kWidth, y + 25, Reddish), 0) << y;
    EXPECT_GT(CountPixels(image, kChartRight + 5, y - 25, kWidth, y + 25, Whitish), 0) << y;
  }

  // The crosshair's change box and the panel's change row say "--" in white
  // too, where a price above 0 would otherwise be red.
  GdiplusSession gdiplus;
  const int pointerY = 200;
  host.DoubleClickAt(CentreOf(6), pointerY);
  const RgbImage crosshair = host.Paint();
  const auto whiteOnly = [&](int left, int top, int right, int bottom) {
    EXPECT_GT(CountPixels(crosshair, left, top, right, bottom, LightInk), 0);
    EXPECT_EQ(CountPixels(crosshair, left, top, right, bottom, Reddish), 0);
    EXPECT_EQ(CountPixels(crosshair, left, top, right, bottom, Greenish), 0);
  };
  whiteOnly(kChartRight, pointerY - 20, kWidth, pointerY + 20);
  EXPECT_GT(CountPixels(crosshair, 0, pointerY - 20, kChartLeft, pointerY + 20, Reddish), 0);
  // Panel row 17 of 19 (16 pixels each, from 2 below the panel's top).
  const int rowTop = kChartTop + 2 + 16 * 16;
  whiteOnly(kChartLeft + 2, rowTop, kChartLeft + 78, rowTop + 16);
}

TEST(CLumivexPaintTest, CrosshairInvertsAndLeavesTheCrossingPixel) {
  GdiplusSession gdiplus;
  ChartHost host;
  host.SetData(TenBars(), 150, 190);
  // The pointer over bar 6, off its centre: the vertical line follows the
  // bar's centre, the horizontal one the pointer.
  const int pointerX = CentreOf(6) + 7;
  const int pointerY = 200;
  InjectMouseMove(host.window(), pointerX, pointerY);
  const RgbImage before = host.Paint();
  host.DoubleClickAt(pointerX, pointerY);
  const RgbImage after = host.Paint();
  const int anchor = CentreOf(6);
  const auto inverted = [](uint32_t p) { return ~p & 0xFFFFFF; };
  // The panel covers the top left corner (60..140 × 10..318).
  for (int y = kChartTop; y < kChartBottom; ++y) {
    if (y == pointerY) continue;
    EXPECT_EQ(after.At(anchor, y), inverted(before.At(anchor, y))) << y;
  }
  for (int x = 141; x < kChartRight; ++x) {
    if (x == anchor) continue;
    EXPECT_EQ(after.At(x, pointerY), inverted(before.At(x, pointerY))) << x;
  }
  EXPECT_EQ(after.At(anchor, pointerY), before.At(anchor, pointerY));
  // The value boxes beside the chart and the time box below it.
  EXPECT_EQ(after.At(5, pointerY - 18), Rgb(0, 0, 132));
  EXPECT_EQ(after.At(kWidth - 2, pointerY + 18), Rgb(0, 0, 132));
  EXPECT_EQ(after.At(anchor - 78, kChartBottom + 28), Rgb(0, 0, 132));
}

TEST(CLumivexPaintTest, InfoPanelSideFollowsTheAnchorAndItsFrameNeedsGdiplus) {
  struct Case {
    int bar;
    bool gdiplus;
    int panelLeft;
  };
  // Bar 0's centre (90) is within 80 pixels of the chart's left edge: the
  // panel moves to the right corner.
  for (const Case& c :
       {Case{6, true, kChartLeft}, Case{0, true, kChartRight - 80}, Case{6, false, kChartLeft}}) {
    SCOPED_TRACE(testing::Message() << "bar " << c.bar << " gdiplus " << c.gdiplus);
    std::unique_ptr<GdiplusSession> gdiplus(c.gdiplus ? new GdiplusSession : nullptr);
    ChartHost host;
    host.SetData(TenBars(), 150, 190);
    host.DoubleClickAt(CentreOf(c.bar), 200);
    const RgbImage image = host.Paint();
    const int left = c.panelLeft;
    const int right = left + 80;
    const int bottom = kChartTop + 308;
    const uint32_t border = c.gdiplus ? kPanelFrame : kBlack;
    EXPECT_EQ(image.At(left, kChartTop + 100), border);
    EXPECT_EQ(image.At(right - 1, kChartTop + 100), border);
    EXPECT_EQ(image.At(left + 40, kChartTop), border);
    EXPECT_EQ(image.At(left + 40, bottom - 1), border);
    // Rows of text on black inside.
    EXPECT_EQ(image.At(left + 1, kChartTop + 1), kBlack);
    EXPECT_GT(CountPixels(image, left + 2, kChartTop + 2, right - 2, bottom - 2,
                          [](uint32_t p) { return p != kBlack; }),
              200);
    // The volume row in cyan (80, 255, 255) near the bottom.
    EXPECT_GT(CountPixels(image, left + 2, bottom - 18, right - 2, bottom - 2,
                          [](uint32_t p) { return Green(p) > 200 && Blue(p) > 200 && Red(p) < 120; }),
              0);
  }
}

TEST(CLumivexPaintTest, LiveObjectsStaySteadyAndReturnToTheBaseline) {
  GdiplusSession gdiplus;
  const ObjectKind kinds[] = {ObjectKind::kWindow,          ObjectKind::kDeviceContext, ObjectKind::kPen,
                              ObjectKind::kBrush,           ObjectKind::kFont,          ObjectKind::kBitmap,
                              ObjectKind::kGdiplusGraphics, ObjectKind::kGdiplusPen};
  const auto counts = [&] {
    std::vector<long> result;
    for (ObjectKind kind : kinds) result.push_back(GetLiveObjectCount(kind));
    return result;
  };
  const std::vector<long> baseline = counts();
  std::vector<long> afterFirst;
  {
    ChartHost host;
    host.SetData(TenBars(), 150, 190);
    host.view().SetPositionLine(kContract, 0, 140, 3);
    host.view().SetPositionLine(kContract, 1, 170, 2);
    host.DoubleClickAt(CentreOf(6), 200);
    host.Paint();
    afterFirst = counts();
    for (int i = 0; i < 100; ++i) host.Paint();
    EXPECT_EQ(counts(), afterFirst);
  }
  EXPECT_EQ(counts(), baseline);
}

// Reviewed pictures of whole charts with the test machine's pinned fonts
// (Liberation Sans for "Arial", the set-up's Chinese face for "宋体"),
// compared with a tolerance for anti-aliasing. LUMIVEX_GOLDEN_UPDATE=1
// rewrites them; a mismatch leaves the picture drawn beside the test program
// for review.
class GoldenImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HFONT arial = CreateFontW(15, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, L"Arial");
    HFONT song = CreateFontW(15, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, L"宋体");
    std::string latin;
    std::string chinese;
    GetFontFamily(arial, &latin);
    GetFontFamily(song, &chinese);
    DeleteObject(arial);
    DeleteObject(song);
    ASSERT_EQ(latin, "Liberation Sans") << "the pictures were drawn with the fonts tools/setup.sh installs";
    ASSERT_EQ(chinese, kChineseFamily) << "the pictures were drawn with the fonts tools/setup.sh installs";
  }

  // A pixel differs when a channel is off by more than kChannelTolerance
  // (anti-aliasing); at most kDifferingShare of the pixels (63 of the
  // fixture's) may differ, fewer than one candle drawn with a wrong pen.
  void ExpectMatchesGolden(const RgbImage& image, const std::string& name) {
    const std::string path = std::string(LUMIVEX_GOLDEN_DIR) + "/" + name + ".png";
    if (const char* update = std::getenv("LUMIVEX_GOLDEN_UPDATE"); update != nullptr && *update == '1') {
      ASSERT_TRUE(SaveImagePng(image, path));
      return;
    }
    RgbImage golden;
    ASSERT_TRUE(LoadImagePng(path, &golden)) << path;
    ASSERT_EQ(golden.width, image.width);
    ASSERT_EQ(golden.height, image.height);
    size_t differing = 0;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      const uint32_t a = image.pixels[i];
      const uint32_t b = golden.pixels[i];
      const auto off = [](uint32_t x, uint32_t y) { return x > y ? x - y : y - x; };
      if (off(Red(a), Red(b)) > kChannelTolerance || off(Green(a), Green(b)) > kChannelTolerance ||
          off(Blue(a), Blue(b)) > kChannelTolerance) {
        ++differing;
      }
    }
    const double share = static_cast<double>(differing) / static_cast<double>(image.pixels.size());
    if (share > kDifferingShare) SaveImagePng(image, name + "_drawn.png");
    EXPECT_LE(share, kDifferingShare)
        << differing << " pixels differ from " << path << "; drawn: " << name << "_drawn.png";
  }

  static constexpr const char* kChineseFamily = "WenQuanYi Zen Hei";
  static constexpr uint32_t kChannelTolerance = 48;
  static constexpr double kDifferingShare = 0.0002;
};

// 120 bars of a slow wave with a faster ripple: rising, falling and flat
// candles, volumes from small to large.
std::vector<schema::KlineDataField> WaveBars(uint32_t periodSeconds) {
  std::vector<schema::KlineDataField> bars;
  double close = 3650;
  for (uint64_t i = 0; i < 120; ++i) {
    const double open = close;
    close = std::round(3650 + 40 * std::sin(i / 15.0) + 9 * std::sin(i * 1.7));
    const double high = std::max(open, close) + static_cast<double>(i % 4);
    const double low = std::min(open, close) - static_cast<double>((i + 2) % 5);
    schema::KlineDataField bar = Bar(0, open, close, high, low, 300 + static_cast<double>((i * 7919) % 2500));
    bar.set_time_flag(kBarTime - (119 - i) * periodSeconds);
    bars.push_back(bar);
  }
  return bars;
}

TEST_F(GoldenImageTest, MinuteBarsWithCrosshairPanelAndPositionLines) {
  GdiplusSession gdiplus;
  ChartHost host;
  host.SetData(WaveBars(60), 3650, 3662, 0, 1);
  host.view().SetPositionLine(kContract, 0, 3628, 3);
  host.view().SetPositionLine(kContract, 1, 3676, 2);
  host.DoubleClickAt(400, 150);
  ExpectMatchesGolden(host.Paint(), "minute_bars_crosshair");
}

TEST_F(GoldenImageTest, DayBarsWithAZeroReference) {
  ChartHost host;
  host.SetData(WaveBars(86400), 0, 3662, 1, 9);
  ExpectMatchesGolden(host.Paint(), "day_bars_zero_reference");
}

}  // namespace
