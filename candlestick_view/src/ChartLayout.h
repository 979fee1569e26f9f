// The candlestick view's geometry as plain arithmetic: panes from the client
// size, the visible bars of a content strip, bar centres, the selection
// under the pointer, price and volume ranges, rows, zoom and pan limits.
//
// Nothing here touches a window, a device context or a lock: CLumivex feeds
// it the members it holds and keeps the results. Horizontal positions and
// bar indexes are 64-bit throughout, so a history of millions of bars on a
// wide strip neither wraps nor overflows; the first and end visible bar are
// computed directly instead of by walking the bars.
#ifndef LUMIVEX_CHART_LAYOUT_H
#define LUMIVEX_CHART_LAYOUT_H

#include <cstdint>
#include <limits>

namespace lumivex {

// Margins of the chart area inside the client area, for the labels.
constexpr int kChartMarginLeft = 60;
constexpr int kChartMarginTop = 10;
constexpr int kChartMarginRight = 60;
constexpr int kChartMarginBottom = 30;
// A client area must be wider and higher than this to get a chart.
constexpr int kMinClientWidth = 120;
constexpr int kMinClientHeight = 40;
// The price pane's share of the chart area's height.
constexpr double kPricePaneShare = 0.7;
constexpr int kInfoPanelWidth = 80;
// A relayout places this many of the newest bars across the chart area.
constexpr std::uint64_t kRelayoutBarCount = 50;
// Zooming in stops once no more than this many bar slots fit the chart width.
constexpr std::int64_t kMinVisibleSlots = 10;
// Zooming in never stretches the strip wider than this (about 2^50 pixels),
// so the strip stays exact in a double and far from the ends of int64.
constexpr std::int64_t kMaxStripWidth = std::int64_t{1} << 50;
// The selected index when no bar is selected (all bits set).
constexpr std::uint64_t kNoSelection = std::numeric_limits<std::uint64_t>::max();
// Position lines are shown, and widen the price range, above this quantity.
constexpr double kMinPositionQuantity = 1e-10;
// Price and volume formats take at most this many decimals, whatever dot_size
// the server sent.
constexpr int kMaxPricePrecision = 17;
// Rows are clamped this far outside their pane: far enough that every line
// that crosses the pane is drawn the same, near enough for any int arithmetic.
constexpr int kRowOverscan = 4096;

struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The division of a client area into chart area, price pane, volume pane and
// the default place of the information panel.
struct ChartPanes {
  bool valid = false;  // false: the client area is too small for a chart
  PixelRect chart;
  PixelRect pricePane;
  PixelRect volumePane;
  PixelRect infoPanel;  // 80 px wide at the chart's top left; height set when drawn
};
ChartPanes ComputePanes(int clientWidth, int clientHeight);

// The virtual strip over which all bars are spread evenly. Only its left and
// right edges are used; panning shifts it, zooming stretches it.
struct StripEdges {
  std::int64_t left = 0;
  std::int64_t right = 0;
};

// The strip of a relayout: the newest 50 bars fill the chart width; with
// fewer bars all of them share it.
StripEdges RelayoutStrip(std::int64_t chartLeft, std::int64_t chartRight, std::uint64_t barCount);

// Which bars of a strip fall into the chart area, and where they sit.
struct VisibleBars {
  std::uint64_t barCount = 0;
  std::int64_t spacing = 1;   // distance between bar centres, at least 1
  std::int64_t halfBody = 1;  // half the candle body width, at least 1
  std::uint64_t first = 0;    // first visible index
  std::uint64_t end = 0;      // one past the last visible index
  std::int64_t firstCentreX = 0;
  std::int64_t lastCentreX = 0;

  bool Empty() const { return first >= end; }
  std::uint64_t Count() const { return Empty() ? 0 : end - first; }
  // Span over which the visible centres are spread: last − first centre +
  // spacing; never negative.
  std::int64_t Span() const;
  // Centre x of bar `index`; every drawing step places bars with it. Exact
  // for visible bars; indexes outside the visible range are clamped into it.
  std::int64_t CentreX(std::uint64_t index) const;
  // The visible bar whose slot holds `pointerX`: the last one whose centre c
  // has |x − c| < |x − c + spacing|. False when the pointer is left of the
  // first visible bar's slot (or nothing is visible).
  bool BarUnderPointer(std::int64_t pointerX, std::uint64_t* index) const;
};

// Spacing, half body and the first and end visible bar of `barCount` bars
// spread over `strip`, seen through the chart area's horizontal extent.
// The result equals walking the slots one by one (slot i's left edge
// strip.left + width × i / N, its right edge strip.right − width × (N−1−i) /
// N), but takes constant time.
VisibleBars ComputeVisibleBars(StripEdges strip, std::int64_t chartLeft, std::int64_t chartRight,
                               std::uint64_t barCount);

// The selection after a layout pass: a bar that was selected stays selected
// (clamped into the visible range, so zooming never leaves it outside), and
// the anchor is its centre; with no selection the bar under the pointer is
// selected, or the first visible bar with the anchor at the strip's left edge
// when the pointer is left of every bar.
struct Selection {
  std::uint64_t index = kNoSelection;
  std::int64_t anchorX = 0;
};
Selection ResolveSelection(const VisibleBars& visible, StripEdges strip, std::uint64_t selected,
                           std::int64_t pointerX);

struct ValueRange {
  double minimum = 0;
  double maximum = 1;
};

// Builds the vertical range of the price pane. Non-finite prices are left
// out (their rows land off the pane); position lines take part only while
// their quantity is above kMinPositionQuantity.
class PriceRangeBuilder {
 public:
  void Add(double low, double high);
  void AddPositionLine(double price, double quantity);
  // Margin = max(highest − lowest, 20 × tick) / 20 on both sides. A range
  // that would still have no height (all prices equal and no usable tick)
  // is widened so that rows never divide by zero.
  ValueRange Finish(double tickSize) const;

 private:
  bool m_any = false;
  double m_lowest = 0;
  double m_highest = 0;
};

// Builds the vertical range of the volume pane: 0 to 1.1 × the highest
// finite volume, or 0 to 1.0 when that is below 1e-10.
class VolumeRangeBuilder {
 public:
  void Add(double volume);
  ValueRange Finish() const;

 private:
  bool m_any = false;
  double m_highest = 0;
};

// The row of value v in a pane from `top` to `bottom` showing `range`:
// trunc(bottom − (bottom − top) × (v − min) / (max − min) + 0.5), computed in
// double. Values above the range go up, below it down; NaN results (a NaN
// value, an empty range) go below the pane; everything is clamped to
// kRowOverscan pixels around the pane before it becomes an int.
int RowOf(double value, int top, int bottom, const ValueRange& range);

// The value at row y, the inverse of RowOf (without its rounding).
double ValueAtRow(int row, int top, int bottom, const ValueRange& range);

// The number of decimals for prices: the commodity's dot_size, at most 17.
int ClampPricePrecision(std::uint64_t dotSize);

// Zoom and pan of the content strip.
bool CanZoomIn(std::int64_t chartWidth, std::int64_t spacing);
// Each edge moves away from the anchor by a quarter of its distance to it
// (an anchor outside the strip counts as the nearer edge, so the strip never
// shrinks). The strip stays as it is when it would grow beyond kMaxStripWidth.
StripEdges ZoomInStrip(StripEdges strip, std::int64_t anchorX);
// Each edge moves toward the anchor by a fifth of its distance, never inside
// the pane's edges.
StripEdges ZoomOutStrip(StripEdges strip, std::int64_t anchorX, std::int64_t paneLeft,
                        std::int64_t paneRight);
// The part of a horizontal drag that keeps the strip covering the pane.
std::int64_t LimitPanShift(std::int64_t shift, StripEdges strip, std::int64_t paneLeft,
                           std::int64_t paneRight);

}  // namespace lumivex

#endif  // LUMIVEX_CHART_LAYOUT_H
