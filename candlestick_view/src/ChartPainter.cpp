/*
 * Paints the candlestick view from a ChartScene: DrawChart draws the price grid, volume axis, bars
 * with their time labels and the two position lines, while DrawLastPrice, DrawCrosshair and
 * DrawInfoPanel are separate entry points. Every row comes from RowOf or ValueAtRow over the
 * scene's panes and ranges, and every bar's x comes from VisibleBars::CentreX, so the drawing
 * lines up with the layout arithmetic. Pens, fonts and brushes come either from CGdiObjectCache or
 * are made for one paint. DrawChart puts the DC's pen, font, background mode and text colour back
 * before it returns. A relaxed atomic counts the grid rows looked at, and PriceGridRowsConsidered
 * reads it.
 */
#include "ChartPainter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

#include "ChartLabels.h"
#include "CGdiObjectCache.h"
#include "winplat/GdiPlus.h"

namespace lumivex {

using namespace winplat;

namespace {

// Colours of the chart.
constexpr COLORREF kLastPriceLineColour = RGB(89, 88, 88);
constexpr COLORREF kLastPriceTextColour = RGB(198, 195, 198);
constexpr COLORREF kLastPriceFillColour = RGB(1, 29, 170);
constexpr COLORREF kLastPriceFrameColour = RGB(71, 71, 71);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kGridPenColour = RGB(139, 0, 0);
constexpr COLORREF kGridAboveColour = RGB(255, 60, 56);
constexpr COLORREF kGridBelowColour = RGB(0, 231, 0);
constexpr COLORREF kRisingColour = RGB(255, 0, 0);
constexpr COLORREF kFallingColour = RGB(39, 169, 227);
constexpr COLORREF kFlatColour = RGB(235, 235, 235);
constexpr COLORREF kPositionColour = RGB(235, 235, 235);
constexpr COLORREF kCrosshairColour = RGB(192, 0, 0);
constexpr COLORREF kCrosshairBoxColour = RGB(0, 0, 132);
constexpr COLORREF kCrosshairAboveColour = RGB(255, 0, 0);
constexpr COLORREF kCrosshairBelowColour = RGB(0, 255, 0);
constexpr COLORREF kPanelUpColour = RGB(255, 50, 50);
constexpr COLORREF kPanelDownColour = RGB(0, 230, 0);
constexpr COLORREF kPanelVolumeColour = RGB(80, 255, 255);
constexpr Gdiplus::ARGB kPanelFrameColour = Gdiplus::MakeARGB(255, 99, 98, 98);

// Fonts of the chart.
constexpr const wchar_t* kLatinFace = L"Arial";
constexpr const wchar_t* kChineseFace = L"宋体";
constexpr int kSmallFontHeight = 12;
constexpr int kLargeFontHeight = 15;
constexpr int kFontWeight = FW_NORMAL;

// Sizes, in pixels.
constexpr int kLastPriceHalfHeight = 15;
constexpr int kLastPriceLabelGap = 2;
constexpr int kGridStep = 50;
constexpr int kGridLabelHalfHeight = 25;
constexpr int kGridLabelGap = 5;
constexpr int kVolumeAxisTopMargin = 25;
constexpr int kTimeLabelMinDistance = 100;
constexpr int kTimeLabelHalfWidth = 50;
constexpr int kTimeLabelHeight = 20;
constexpr int kPositionDashLength = 5;
constexpr int kPositionDashStep = 10;
constexpr int kPositionLabelLeft = 4;
constexpr int kPositionLabelTop = 2;
constexpr int kCrosshairTimeHalfWidth = 80;
constexpr int kCrosshairTimeHeight = 30;
constexpr int kCrosshairValueHalfHeight = 20;
constexpr int kPanelRowHeight = 16;
constexpr int kPanelPadding = 2;
constexpr int kPanelRows = 19;
// Four pixels of padding plus 19 rows of 16 pixels gives 308 pixels.
constexpr int kPanelHeight = 4 + kPanelRowHeight * kPanelRows;

// Dashed lines.
constexpr int kDashLength = 2;
constexpr int kDashStep = 4;
constexpr int kPrintDashLength = 4;
constexpr int kPrintDashStep = 8;
// Dashed lines longer than this are skipped, so the dash loop always stays bounded.
constexpr long long kLongestDashedLine = 100000000;

// Values within this of the reference count as unchanged in the panel.
constexpr double kPanelChangeEpsilon = 1e-5;

constexpr UINT kLabelFormat = DT_SINGLELINE | DT_VCENTER;

// Each char becomes one wchar_t with the same value and no code page conversion is done, so this
// suits only single-byte ASCII text.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The length is passed explicitly, so the string needs no terminator. The box is taken by value
// because DrawText takes a writable RECT pointer.
void DrawLabel(CDC& dc, const std::wstring& text, RECT box, UINT format) {
  dc.DrawText(text.c_str(), static_cast<int>(text.size()), &box, format);
}
void DrawLabel(CDC& dc, const std::string& text, RECT box, UINT format) {
  DrawLabel(dc, Widen(text), box, format);
}

// Horizontal positions of visible bars fit an int; a strip stretched beyond
// that is clamped rather than wrapped.
int ToPixel(std::int64_t x) {
  // Clamping to ±2^30 (about ±1.07e9) leaves room to add half bodies and label widths in int
  // without overflow. A centre at 5e12 becomes 1073741824.
  return static_cast<int>(std::clamp<std::int64_t>(x, -(std::int64_t{1} << 30), std::int64_t{1} << 30));
}

// Selects a pen for the lifetime of the object and puts the previous one back.
class PenSelection {
 public:
  // SelectObject returns the pen that was selected before. A null result means nothing is put back
  // in the destructor.
  PenSelection(CDC& dc, CPen* pen) : dc_(dc), previous_(dc.SelectObject(pen)) {}
  ~PenSelection() {
    if (previous_ != nullptr) dc_.SelectObject(previous_);
  }
  PenSelection(const PenSelection&) = delete;
  PenSelection& operator=(const PenSelection&) = delete;

 private:
  CDC& dc_;
  CPen* previous_;
};

// In GDI, LineTo stops one pixel short of its end point, so each segment covers from (x1,y1) up to
// (x2,y2) but not the end pixel.
void Line(CDC& dc, int x1, int y1, int x2, int y2) {
  dc.MoveTo(x1, y1);
  dc.LineTo(x2, y2);
}

int PriceRow(const ChartScene& scene, double price) {
  return RowOf(price, scene.panes.pricePane.top, scene.panes.pricePane.bottom, scene.price);
}
int VolumeRow(const ChartScene& scene, double volume) {
  return RowOf(volume, scene.panes.volumePane.top, scene.panes.volumePane.bottom, scene.volume);
}
double PriceAt(const ChartScene& scene, int row) {
  return ValueAtRow(row, scene.panes.pricePane.top, scene.panes.pricePane.bottom, scene.price);
}
// Goes through TruncateVolume, so the axis and crosshair show whole volumes.
std::int64_t VolumeAt(const ChartScene& scene, int row) {
  return TruncateVolume(
      ValueAtRow(row, scene.panes.volumePane.top, scene.panes.volumePane.bottom, scene.volume));
}

RECT ToRect(const PixelRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }
// PtInRect leaves out the right and bottom edges, so a pointer on a pane's bottom row is outside
// it.
bool Contains(const PixelRect& r, POINT p) {
  const RECT rect = ToRect(r);
  return PtInRect(&rect, p) != FALSE;
}

// Rejects a null bar list and kNoSelection. With all bits set, kNoSelection is never below a size.
bool HasBar(const ChartScene& scene, std::uint64_t index) {
  return scene.bars != nullptr && index < scene.bars->size();
}

// The row of the reference price before it is clamped to the pane, as a
// whole number in double: the grid keeps its phase (rows that differ from it
// by a multiple of the grid step) however far away the reference lies.
double UnclampedReferenceRow(const ChartScene& scene) {
  // Uses the same formula as RowOf but skips the clamp to kRowOverscan, so the result can be huge,
  // or not finite when the range or the reference is. Example: pane 10..310, range 100..200,
  // reference 150 gives 310 − 300×0.5 + 0.5 = 160.5, which truncates to 160.
  const PixelRect& pane = scene.panes.pricePane;
  const double row = pane.bottom -
                     (pane.bottom - pane.top) * (scene.referencePrice - scene.price.minimum) /
                         (scene.price.maximum - scene.price.minimum) +
                     0.5;
  return std::trunc(row);
}

// Counts every call to DrawGridLine, including rows that are then rejected.
std::atomic<std::uint64_t> g_priceGridRowsConsidered{0};

void DrawGridLine(CDC& dc, const ChartScene& scene, int y, COLORREF colour) {
  g_priceGridRowsConsidered.fetch_add(1, std::memory_order_relaxed);
  const PixelRect& pane = scene.panes.pricePane;
  // Rows on the pane's edges are refused too. This is why the grid walks use strict comparisons.
  if (y <= pane.top || y >= pane.bottom) return;
  const double price = PriceAt(scene, y);
  DrawDashedLine(dc, pane.left, y, pane.right, y);
  dc.SetTextColor(colour);
  DrawLabel(
      dc, FormatPrice(price, scene.pricePrecision),
      RECT{scene.client.left, y - kGridLabelHalfHeight, pane.left - kGridLabelGap, y + kGridLabelHalfHeight},
      kLabelFormat | DT_RIGHT);
  // When ChangePercent has no value, the percent label is drawn in white instead of the grid
  // colour.
  const bool hasChange = ChangePercent(price, scene.referencePrice).has_value();
  dc.SetTextColor(hasChange ? colour : kWhite);
  DrawLabel(dc, FormatChangePercent(price, scene.referencePrice),
            RECT{pane.right + kGridLabelGap, y - kGridLabelHalfHeight, scene.client.right,
                 y + kGridLabelHalfHeight},
            kLabelFormat | DT_LEFT);
}

// Grid lines every kGridStep rows in the phase of the reference row: white on
// the reference, red above it, green below it, only strictly inside the pane.
// The walks start at the first line inside the pane, so a reference far off
// the pane costs nothing.
void DrawPriceGrid(CDC& dc, const ChartScene& scene) {
  const PixelRect& pane = scene.panes.pricePane;
  const double reference = UnclampedReferenceRow(scene);
  if (!std::isfinite(reference)) return;
  // The rows of the grid are those congruent to the reference row modulo the
  // step; fmod is exact for whole numbers.
  double remainder = std::fmod(reference, kGridStep);
  // fmod keeps the sign of the dividend. A reference of −1030 gives −30, which is corrected to 20.
  if (remainder < 0) remainder += kGridStep;
  const int phase = static_cast<int>(remainder);
  // C++ % rounds toward zero, so the added step makes the result non-negative. The inputs are pane
  // coordinates, so nothing overflows.
  const auto positiveModulo = [](int value) { return (value % kGridStep + kGridStep) % kGridStep; };
  // Example: top 10, bottom 310, phase 10. The highest row is 11 + (−1 mod 50 = 49) = 60, and the
  // lowest row is 309 − (299 mod 50 = 49) = 260.
  const int highestInPane = pane.top + 1 + positiveModulo(phase - (pane.top + 1));
  const int lowestInPane = pane.bottom - 1 - positiveModulo(pane.bottom - 1 - phase);
  // A reference on the pane's edge counts as outside. So the reference is cast to int only when it
  // lies strictly inside the pane, where the cast is in range.
  const bool referenceAbovePane = reference <= pane.top;
  const bool referenceBelowPane = reference >= pane.bottom;

  if (!referenceAbovePane && !referenceBelowPane)
    DrawGridLine(dc, scene, static_cast<int>(reference), kWhite);
  // Above the reference, upward from the nearest line in the pane.
  if (!referenceAbovePane) {
    // With the reference inside the pane, rows 160, 110 and 60 are drawn for the example pane. The
    // walk stops at 10 because that row is the top edge.
    const int start = referenceBelowPane ? lowestInPane : static_cast<int>(reference) - kGridStep;
    for (int y = start; y > pane.top; y -= kGridStep) DrawGridLine(dc, scene, y, kGridAboveColour);
  }
  // Below the reference, downward from the nearest line in the pane.
  if (!referenceBelowPane) {
    // With the reference above the pane, drawing starts at the first in-phase row below the top.
    // No grid row ever walks through the gap between the reference and the pane.
    const int start = referenceAbovePane ? highestInPane : static_cast<int>(reference) + kGridStep;
    for (int y = start; y < pane.bottom; y += kGridStep) DrawGridLine(dc, scene, y, kGridBelowColour);
  }
}

// Walks upward from the pane's bottom every 50 rows and stops 25 rows short of the top, so the
// highest label stays clear of the price pane.
void DrawVolumeAxis(CDC& dc, const ChartScene& scene) {
  const PixelRect& pane = scene.panes.volumePane;
  dc.SetTextColor(kWhite);
  for (int y = pane.bottom; y > pane.top + kVolumeAxisTopMargin; y -= kGridStep) {
    const std::int64_t volume = VolumeAt(scene, y);
    // The bottom row maps to the range minimum of 0, so the baseline gets a label but no dashed
    // line.
    if (volume != 0) DrawDashedLine(dc, pane.left, y, pane.right, y);
    const std::string text = FormatVolume(volume);
    DrawLabel(dc, text,
              RECT{scene.client.left, y - kGridLabelHalfHeight, pane.left - kGridLabelGap,
                   y + kGridLabelHalfHeight},
              kLabelFormat | DT_RIGHT);
    // The same volume text is drawn on both sides of the pane.
    DrawLabel(dc, text,
              RECT{pane.right + kGridLabelGap, y - kGridLabelHalfHeight, scene.client.right,
                   y + kGridLabelHalfHeight},
              kLabelFormat | DT_LEFT);
  }
}

// The paint's own pens and brush. Select() skips selecting the pen that is
// already in the DC: thousands of bars share a handful of pens.
struct ChartPens {
  // current must always name the pen that is really in the DC. DrawChart sets it right after
  // selecting the grid pen, and all bar, label and position drawing changes pens only through
  // Select.
  explicit ChartPens(CDC& target) : dc(target) {}
  void Select(CPen* pen) {
    if (pen == current) return;
    dc.SelectObject(pen);
    current = pen;
  }

  CDC& dc;
  CPen* current = nullptr;
  CPen grid{PS_SOLID, 1, kGridPenColour};
  CPen rising{PS_SOLID, 1, kRisingColour};
  CPen falling{PS_SOLID, 1, kFallingColour};
  CPen flat{PS_SOLID, 1, kFlatColour};
  CPen position{PS_SOLID, 1, kPositionColour};
  // Fills falling bodies and their volume bars. The hollow rising bars need no brush.
  CBrush fallingBrush{kFallingColour};
};

// One bar's lines of one pen, drawn in the order they were added with one
// call to the layer: a 500-bar chart has a few thousand of them.
class BarLines {
 public:
  explicit BarLines(CDC& dc) : dc_(dc) {}
  void Add(std::initializer_list<POINT> points) {
    // No bounds check is done: callers must stay within 13 points and 4 lines between Draw calls.
    // The falling case draws after its outline, so it never goes over 8 points.
    for (const POINT& p : points) points_[pointCount_++] = p;
    counts_[lineCount_++] = static_cast<DWORD>(points.size());
  }
  void Draw() {
    // Each polyline drawn must have at least two points. Draw also empties the buffer so the
    // object can be reused.
    if (lineCount_ != 0) dc_.PolyPolyline(points_, counts_, lineCount_);
    pointCount_ = 0;
    lineCount_ = 0;
  }

 private:
  CDC& dc_;
  // At most: body outline (5), two wicks (2 + 2), volume bar (4).
  POINT points_[13]{};
  DWORD counts_[4]{};
  int pointCount_ = 0;
  int lineCount_ = 0;
};

void DrawBar(CDC& dc, const ChartScene& scene, ChartPens& pens, const yb::pb::zentrel2::KlineDataField& bar,
             int x) {
  // All rows are clamped ints from RowOf, so the corner arithmetic below stays in int range.
  const int h = ToPixel(scene.visible.halfBody);
  const int yOpen = PriceRow(scene, bar.open());
  const int yClose = PriceRow(scene, bar.close());
  const int yHigh = PriceRow(scene, bar.high());
  const int yLow = PriceRow(scene, bar.low());
  const int bottom = scene.panes.volumePane.bottom;
  const int yVolume = VolumeRow(scene, bar.volume());
  // The body outline is a closed path; the volume bar's three sides run up,
  // across and down.
  const std::initializer_list<POINT> outline = {
      {x - h, yOpen}, {x + h, yOpen}, {x + h, yClose}, {x - h, yClose}, {x - h, yOpen}};
  const std::initializer_list<POINT> volume = {
      {x - h, bottom}, {x - h, yVolume}, {x + h, yVolume}, {x + h, bottom}};
  BarLines lines(dc);
  // Rising, falling and flat are told apart by rows, not prices.
  if (yClose < yOpen) {
    pens.Select(&pens.rising);
    lines.Add(outline);
    lines.Add({{x, yClose}, {x, yHigh}});
    lines.Add({{x, yOpen}, {x, yLow}});
    lines.Add(volume);  // the rising pen again
    lines.Draw();
  } else if (yOpen < yClose) {
    // The outline is drawn before the fill. The wicks and volume outline then go on after the body
    // fill, in the same pen.
    pens.Select(&pens.falling);
    lines.Add(outline);
    lines.Draw();
    // For a falling bar, yOpen is the body's top row and yClose its bottom row. The wicks leave
    // from those ends.
    const RECT body{x - h, yOpen, x + h, yClose};
    dc.FillRect(&body, &pens.fallingBrush);
    lines.Add({{x, yOpen}, {x, yHigh}});
    lines.Add({{x, yClose}, {x, yLow}});
    lines.Add(volume);  // the falling pen again
    lines.Draw();
    const RECT volumeBody{x - h, yVolume, x + h, bottom};
    dc.FillRect(&volumeBody, &pens.fallingBrush);
  } else {
    // When open and close share a row, the bar is a single horizontal tick with one wick from high
    // to low. Its volume bar uses the rising pen.
    pens.Select(&pens.flat);
    lines.Add({{x - h, yOpen}, {x + h, yOpen}});
    lines.Add({{x, yHigh}, {x, yLow}});
    lines.Draw();
    pens.Select(&pens.rising);
    lines.Add(volume);
    lines.Draw();
  }
}

void DrawTimeLabel(CDC& dc, const ChartScene& scene, ChartPens& pens,
                   const yb::pb::zentrel2::KlineDataField& bar, int x) {
  const PixelRect& chart = scene.panes.chart;
  dc.SetTextColor(kWhite);
  // Switches to the grid pen through pens, so the next DrawBar selects its own pen again instead
  // of drawing in the grid colour.
  pens.Select(&pens.grid);
  DrawLabel(
      dc, FormatAxisTime(bar.time_flag(), scene.period),
      RECT{x - kTimeLabelHalfWidth, chart.bottom, x + kTimeLabelHalfWidth, chart.bottom + kTimeLabelHeight},
      kLabelFormat | DT_CENTER);
  DrawDashedLine(dc, x, chart.top, x, chart.bottom);
}

void DrawBars(CDC& dc, const ChartScene& scene, ChartPens& pens) {
  const VisibleBars& visible = scene.visible;
  if (scene.bars == nullptr || visible.Empty()) return;
  // Clamps to the real bar count in case the visible range was computed for more bars than the
  // list now holds.
  const std::uint64_t end = std::min<std::uint64_t>(visible.end, scene.bars->size());
  // Count is at least 1 here because Empty was checked, so the division is safe. slot is the
  // average distance between visible centres.
  const std::int64_t slot = visible.Span() / static_cast<std::int64_t>(visible.Count());
  // Starts half a slot left of the chart. Example: chart.left 60 and slot 20 give 50, so the first
  // labelled bar is the first one whose centre is at 150 or beyond.
  std::int64_t previousLabelX = scene.panes.chart.left - slot / 2;
  for (std::uint64_t i = visible.first; i < end; ++i) {
    const auto& bar = (*scene.bars)[i];
    const std::int64_t centre = visible.CentreX(i);
    const int x = ToPixel(centre);
    DrawBar(dc, scene, pens, bar, x);
    // Measured in 64 bits between centres, so labels stay at least 100 pixels apart even when
    // ToPixel clamps positions.
    if (centre - previousLabelX >= kTimeLabelMinDistance) {
      DrawTimeLabel(dc, scene, pens, bar, x);
      previousLabelX = centre;
    }
  }
}

void DrawPositionLine(CDC& dc, CGdiObjectCache& cache, const ChartScene& scene, ChartPens& pens,
                      const PositionLine& line, const wchar_t* side) {
  // The negated comparison also rejects a NaN quantity.
  if (!(line.quantity > kMinPositionQuantity)) return;
  const PixelRect& pane = scene.panes.pricePane;
  const int y = PriceRow(scene, line.price);
  pens.Select(&pens.position);
  // Draws 5-pixel dashes every 10 pixels at the position's row.
  for (int x = pane.left; x < pane.right; x += kPositionDashStep) Line(dc, x, y, x + kPositionDashLength, y);
  dc.SetTextColor(kWhite);
  dc.SelectObject(cache.GetFont(kLargeFontHeight, kFontWeight, GB2312_CHARSET, kChineseFace));
  // The label is the side text, then the formatted quantity, then a fixed suffix. It is placed
  // just below the line.
  const std::wstring text = side + Widen(FormatQuantity(line.quantity)) + L"手";
  DrawLabel(dc, text, RECT{pane.left + kPositionLabelLeft, y + kPositionLabelTop, pane.right, pane.bottom},
            DT_SINGLELINE | DT_LEFT | DT_TOP);
}

COLORREF PanelColourByChange(double change) {
  // A NaN change fails both tests and gives white.
  if (change > kPanelChangeEpsilon) return kPanelUpColour;
  if (change < -kPanelChangeEpsilon) return kPanelDownColour;
  return kWhite;
}

}  // namespace

std::uint64_t PriceGridRowsConsidered() { return g_priceGridRowsConsidered.load(); }

// Only horizontal or vertical lines are drawn; any other line draws nothing. Two equal points draw
// nothing either, because from equals to. The last dash may run past the end by up to its length
// minus one.
void DrawDashedLine(CDC& dc, int x1, int y1, int x2, int y2) {
  // Printing uses dashes twice as long and twice as far apart as the screen.
  const int length = dc.IsPrinting() ? kPrintDashLength : kDashLength;
  const int step = dc.IsPrinting() ? kPrintDashStep : kDashStep;
  if (x1 == x2) {
    const int from = std::min(y1, y2);
    const int to = std::max(y1, y2);
    if (static_cast<long long>(to) - from > kLongestDashedLine) return;
    for (int y = from; y < to; y += step) Line(dc, x1, y, x1, y + length);
  } else if (y1 == y2) {
    const int from = std::min(x1, x2);
    const int to = std::max(x1, x2);
    if (static_cast<long long>(to) - from > kLongestDashedLine) return;
    for (int x = from; x < to; x += step) Line(dc, x, y1, x + length, y1);
  }
}

void DrawLastPrice(CDC& dc, CGdiObjectCache& cache, const ChartScene& scene) {
  const PixelRect& pane = scene.panes.pricePane;
  // The row is clamped by RowOf, so a last price far outside the range still gives a box near the
  // pane instead of overflowing.
  const int y = PriceRow(scene, scene.lastPrice);
  {
    // The block scope ends the PenSelection, so the cached pen leaves the DC before the labels are
    // drawn.
    PenSelection selection(dc, cache.GetPen(1, kLastPriceLineColour));
    Line(dc, pane.left, y, pane.right, y);
  }
  dc.SetTextColor(kLastPriceTextColour);
  dc.SelectObject(cache.GetFont(kSmallFontHeight, kFontWeight, ANSI_CHARSET, kLatinFace));
  const RECT box{pane.right + kLastPriceLabelGap, y - kLastPriceHalfHeight, scene.client.right,
                 y + kLastPriceHalfHeight};
  // A paint-own brush: filling through the background colour would hide
  // whether the labels are drawn with a transparent background.
  CBrush fill(kLastPriceFillColour);
  dc.FillRect(&box, &fill);
  dc.FrameRect(&box, cache.GetBrush(kLastPriceFrameColour));
  // Example: row 100 gives a box from 85 to 115 with its middle at 100. The price fills the upper
  // half and the change fills the lower half.
  const int middle = box.top + (box.bottom - box.top) / 2;
  DrawLabel(dc, FormatPrice(scene.lastPrice, scene.pricePrecision),
            RECT{box.left, box.top, box.right, middle}, kLabelFormat | DT_LEFT);
  // The change text stays in the label colour and turns white only when ChangePercent has no
  // value.
  if (!ChangePercent(scene.lastPrice, scene.referencePrice)) dc.SetTextColor(kWhite);
  DrawLabel(dc, FormatChangePercent(scene.lastPrice, scene.referencePrice),
            RECT{box.left, middle, box.right, box.bottom}, kLabelFormat | DT_LEFT);
}

// Draws in a fixed order: grid, then volume axis, then bars, then position lines. Each layer
// covers the ones before it.
void DrawChart(CDC& dc, CGdiObjectCache& cache, const ChartScene& scene) {
  const COLORREF savedTextColour = dc.SetTextColor(kWhite);
  const int savedBkMode = dc.SetBkMode(TRANSPARENT);
  CFont* savedFont = dc.SelectObject(cache.GetFont(kLargeFontHeight, kFontWeight, ANSI_CHARSET, kLatinFace));
  ChartPens pens(dc);
  CPen* savedPen = dc.SelectObject(&pens.grid);
  // The grid pen is already selected, so recording it lets the first Select of the grid pen be
  // skipped.
  pens.current = &pens.grid;

  DrawPriceGrid(dc, scene);
  DrawVolumeAxis(dc, scene);
  DrawBars(dc, scene, pens);
  DrawPositionLine(dc, cache, scene, pens, scene.longLine, L"多");
  DrawPositionLine(dc, cache, scene, pens, scene.shortLine, L"空");

  // The paint's own pens go out of the DC before they are deleted.
  if (savedPen != nullptr) dc.SelectObject(savedPen);
  if (savedFont != nullptr) dc.SelectObject(savedFont);
  dc.SetBkMode(savedBkMode);
  dc.SetTextColor(savedTextColour);
}

void DrawCrosshair(CDC& dc, CGdiObjectCache& cache, const ChartScene& scene) {
  if (!scene.crosshair) return;
  const PixelRect& chart = scene.panes.chart;
  if (!Contains(chart, scene.pointer)) return;
  POINT point = scene.pointer;
  // In keyboard mode the horizontal line snaps to the selected bar's close row. Otherwise it
  // follows the pointer.
  if (scene.keyboardMode && HasBar(scene, scene.selected)) {
    point = POINT{ToPixel(scene.anchorX), PriceRow(scene, (*scene.bars)[scene.selected].close())};
  }
  // The vertical line always sits at the selection anchor, not at the pointer's x, so it matches
  // the selected bar.
  const int anchorX = ToPixel(scene.anchorX);
  {
    PenSelection selection(dc, cache.GetPen(1, kCrosshairColour));
    // Inverting lines: the crossing pixel is inverted twice and keeps its colour.
    const int savedMix = dc.GetDeviceCaps(RASTERCAPS) != 0 ? dc.SetROP2(R2_NOT) : 0;
    Line(dc, anchorX, chart.top, anchorX, chart.bottom);
    Line(dc, chart.left, point.y, chart.right, point.y);
    if (savedMix != 0) dc.SetROP2(savedMix);
  }
  dc.SetTextAlign(TA_LEFT | TA_TOP);
  dc.SetTextColor(kWhite);
  dc.SelectObject(cache.GetFont(kLargeFontHeight, kFontWeight, ANSI_CHARSET, kLatinFace));

  CBrush boxFill(kCrosshairBoxColour);
  const RECT timeBox{anchorX - kCrosshairTimeHalfWidth, chart.bottom, anchorX + kCrosshairTimeHalfWidth,
                     chart.bottom + kCrosshairTimeHeight};
  // The time box is filled even with no selection. Its text is drawn only when a bar is selected.
  dc.FillRect(&timeBox, &boxFill);
  if (HasBar(scene, scene.selected)) {
    DrawLabel(dc, FormatTime((*scene.bars)[scene.selected].time_flag()), timeBox, kLabelFormat | DT_CENTER);
  }

  const int y = point.y;
  const RECT leftBox{scene.client.left, y - kCrosshairValueHalfHeight, chart.left,
                     y + kCrosshairValueHalfHeight};
  const RECT rightBox{chart.right, y - kCrosshairValueHalfHeight, scene.client.right,
                      y + kCrosshairValueHalfHeight};
  dc.FillRect(&leftBox, &boxFill);
  dc.FillRect(&rightBox, &boxFill);
  if (Contains(scene.panes.pricePane, point)) {
    const double price = PriceAt(scene, y);
    // A price equal to the reference gets the below colour.
    dc.SetTextColor(price > scene.referencePrice ? kCrosshairAboveColour : kCrosshairBelowColour);
    DrawLabel(dc, FormatPrice(price, scene.pricePrecision), leftBox, kLabelFormat | DT_CENTER);
    if (!ChangePercent(price, scene.referencePrice)) dc.SetTextColor(kWhite);
    DrawLabel(dc, FormatChangePercent(price, scene.referencePrice), rightBox, kLabelFormat | DT_CENTER);
  } else if (Contains(scene.panes.volumePane, point)) {
    dc.SetTextColor(kWhite);
    const std::string text = FormatVolume(VolumeAt(scene, y));
    DrawLabel(dc, text, leftBox, kLabelFormat | DT_CENTER);
    DrawLabel(dc, text, rightBox, kLabelFormat | DT_CENTER);
  }
}

void DrawInfoPanel(CDC& dc, CGdiObjectCache& cache, const ChartScene& scene, RECT* panelRect) {
  // Draws only while the crosshair is on, a real bar is selected and the pointer is inside the
  // chart area.
  if (!scene.crosshair || !HasBar(scene, scene.selected) || !Contains(scene.panes.chart, scene.pointer))
    return;
  const auto& bar = (*scene.bars)[scene.selected];
  const double reference = scene.referencePrice;
  const int precision = scene.pricePrecision;
  // A value shows as up or down only when it differs from the reference by more than 1e-5;
  // otherwise it is white.
  const auto byValue = [reference](double value) { return PanelColourByChange(value - reference); };
  const std::optional<double> changePercent = ChangePercent(bar.close(), reference);

  struct Row {
    std::wstring text;
    UINT alignment;
    COLORREF colour;
  };
  // Rows are drawn in array order, each 16 pixels below the one before. The list must have exactly
  // kPanelRows entries to fit the panel height.
  const Row rows[kPanelRows] = {
      {L"时  间", DT_LEFT, kWhite},
      {Widen(FormatPanelDate(bar.time_flag())), DT_RIGHT, kWhite},
      {Widen(FormatPanelClock(bar.time_flag())), DT_RIGHT, kWhite},
      {L"价  格", DT_LEFT, kWhite},
      {Widen(FormatPrice(bar.close(), precision)), DT_RIGHT, byValue(bar.close())},
      {L"开盘价", DT_LEFT, kWhite},
      {Widen(FormatPrice(bar.open(), precision)), DT_RIGHT, byValue(bar.open())},
      {L"最高价", DT_LEFT, kWhite},
      {Widen(FormatPrice(bar.high(), precision)), DT_RIGHT, byValue(bar.high())},
      {L"最低价", DT_LEFT, kWhite},
      {Widen(FormatPrice(bar.low(), precision)), DT_RIGHT, byValue(bar.low())},
      {L"收盘价", DT_LEFT, kWhite},
      {Widen(FormatPrice(bar.close(), precision)), DT_RIGHT, byValue(bar.close())},
      {L"涨  跌", DT_LEFT, kWhite},
      {Widen(FormatPrice(bar.close() - reference, precision)), DT_RIGHT,
       PanelColourByChange(bar.close() - reference)},
      {L"涨跌幅", DT_LEFT, kWhite},
      {Widen(FormatChangePercent(bar.close(), reference)), DT_RIGHT,
       changePercent ? PanelColourByChange(*changePercent) : kWhite},
      {L"成交量", DT_LEFT, kWhite},
      {Widen(FormatPanelVolume(bar.volume(), scene.securityType)), DT_RIGHT, kPanelVolumeColour},
  };

  const PixelRect& chart = scene.panes.chart;
  // The panel moves to the right edge when the anchor is within 80 pixels of the chart's left.
  // Example: chart.left 60 and anchor 130 give 130 ≤ 140, so the panel sits at chart.right − 80.
  const int left = scene.anchorX <= chart.left + kInfoPanelWidth ? chart.right - kInfoPanelWidth : chart.left;
  const RECT panel{left, chart.top, left + kInfoPanelWidth, chart.top + kPanelHeight};
  // The caller gets the panel's rectangle only when it passes somewhere to store it.
  if (panelRect != nullptr) *panelRect = panel;

  CBrush black(kBlack);
  dc.FillRect(&panel, &black);
  // The frame needs GDI+, which the host starts; without it every call
  // fails and the panel has no frame.
  Gdiplus::GpGraphics* graphics = nullptr;
  Gdiplus::GpPen* pen = nullptr;
  if (Gdiplus::DllExports::GdipCreateFromHDC(dc.GetSafeHdc(), &graphics) == Gdiplus::Ok &&
      Gdiplus::DllExports::GdipCreatePen1(kPanelFrameColour, 1.0f, Gdiplus::UnitWorld, &pen) == Gdiplus::Ok) {
    // Inset alignment keeps the one-pixel frame inside the filled rectangle.
    Gdiplus::DllExports::GdipSetPenMode(pen, Gdiplus::PenAlignmentInset);
    Gdiplus::DllExports::GdipSetPenDashStyle(pen, Gdiplus::DashStyleSolid);
    Gdiplus::DllExports::GdipDrawRectangleI(graphics, pen, panel.left, panel.top, panel.right - panel.left,
                                            panel.bottom - panel.top);
  }
  // Cleanup runs whichever creation step failed, so a graphics object made before a failed pen
  // creation is still deleted.
  if (pen != nullptr) Gdiplus::DllExports::GdipDeletePen(pen);
  if (graphics != nullptr) Gdiplus::DllExports::GdipDeleteGraphics(graphics);

  CFont* font = cache.GetFont(kSmallFontHeight, kFontWeight, GB2312_CHARSET, kChineseFace);
  RECT box{panel.left + kPanelPadding, panel.top + kPanelPadding, panel.right - kPanelPadding,
           panel.top + kPanelPadding + kPanelRowHeight};
  for (const Row& row : rows) {
    dc.SetTextColor(row.colour);
    // The font is selected again for every row, which is harmless.
    dc.SelectObject(font);
    DrawLabel(dc, row.text, box, kLabelFormat | row.alignment);
    OffsetRect(&box, 0, kPanelRowHeight);
  }
}

}  // namespace lumivex
