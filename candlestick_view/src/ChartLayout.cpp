#include "ChartLayout.h"

#include <algorithm>
#include <cmath>

namespace lumivex {

namespace {

using Wide = __int128;

// floor(a × b / c) for a, b ≥ 0 and c > 0, exact for any 64-bit operands.
std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
  return static_cast<std::int64_t>(static_cast<Wide>(a) * b / c);
}

// ceil(a × b / c) for a, b ≥ 0 and c > 0.
Wide MulDivCeil(std::int64_t a, std::int64_t b, std::int64_t c) {
  const Wide product = static_cast<Wide>(a) * b;
  return (product + c - 1) / c;
}

// trunc(x) as int64, for values known to lie well inside int64.
std::int64_t Trunc(double x) { return static_cast<std::int64_t>(std::trunc(x)); }

// A strip may be stretched or shifted far, but never so far that a double
// loses its pixels: clamp the edges to ± kMaxStripWidth around the pane.
constexpr double kMaxEdge = static_cast<double>(kMaxStripWidth);

std::int64_t TruncClamped(double x) { return Trunc(std::clamp(x, -kMaxEdge, kMaxEdge)); }

}  // namespace

ChartPanes ComputePanes(int clientWidth, int clientHeight) {
  ChartPanes panes;
  if (clientWidth <= kMinClientWidth || clientHeight <= kMinClientHeight) return panes;
  panes.valid = true;
  panes.chart = {kChartMarginLeft, kChartMarginTop, clientWidth - kChartMarginRight,
                 clientHeight - kChartMarginBottom};
  const PixelRect& c = panes.chart;
  const int split = static_cast<int>((c.bottom - c.top) * kPricePaneShare + c.top);
  panes.pricePane = {c.left, c.top, c.right, split};
  panes.volumePane = {c.left, split, c.right, c.bottom};
  panes.infoPanel = {c.left, c.top, c.left + kInfoPanelWidth, c.top};
  return panes;
}

StripEdges RelayoutStrip(std::int64_t chartLeft, std::int64_t chartRight, std::uint64_t barCount) {
  const double width = static_cast<double>(chartRight - chartLeft);
  const double stretched =
      std::min(static_cast<double>(barCount) / static_cast<double>(kRelayoutBarCount) * width, kMaxEdge);
  StripEdges strip{chartLeft, chartRight};
  strip.left = std::min(chartRight - Trunc(stretched), chartLeft);
  return strip;
}

std::int64_t VisibleBars::Span() const {
  return std::max<std::int64_t>(lastCentreX - firstCentreX + spacing, 0);
}

std::int64_t VisibleBars::CentreX(std::uint64_t index) const {
  if (Empty()) return firstCentreX;
  const std::uint64_t i = std::clamp(index, first, end - 1);
  const Wide offset = static_cast<Wide>(i - first) * Span() / static_cast<Wide>(end - first);
  return firstCentreX + static_cast<std::int64_t>(offset);
}

bool VisibleBars::BarUnderPointer(std::int64_t pointerX, std::uint64_t* index) const {
  // |x − c| < |x − c + s| with s ≥ 1 holds exactly when 2c < 2x + s, and
  // centres never decrease with the index: the wanted bar is the last one
  // that passes, found by bisection.
  if (Empty()) return false;
  const Wide limit = static_cast<Wide>(pointerX) * 2 + spacing;
  auto passes = [&](std::uint64_t i) { return static_cast<Wide>(CentreX(i)) * 2 < limit; };
  if (!passes(first)) return false;
  std::uint64_t good = first;  // passes
  std::uint64_t bad = end;     // first index known not to pass (or end)
  while (bad - good > 1) {
    const std::uint64_t middle = good + (bad - good) / 2;
    if (passes(middle))
      good = middle;
    else
      bad = middle;
  }
  *index = good;
  return true;
}

VisibleBars ComputeVisibleBars(StripEdges strip, std::int64_t chartLeft, std::int64_t chartRight,
                               std::uint64_t barCount) {
  VisibleBars v;
  v.barCount = barCount;
  if (barCount == 0) return v;
  const std::int64_t n = static_cast<std::int64_t>(std::min<std::uint64_t>(barCount, INT64_MAX));
  const std::int64_t width = std::max<std::int64_t>(strip.right - strip.left, 0);
  v.spacing = std::max<std::int64_t>(width / n, 1);
  v.halfBody = std::max<std::int64_t>(v.spacing * 3 / 7, 1);

  // Preset, kept where no slot qualifies.
  v.first = 0;
  v.firstCentreX = strip.left;
  v.end = barCount;
  v.lastCentreX = strip.right;

  // First slot whose left edge left + floor(width·i/N) is at or right of the
  // chart's left edge: floor(width·i/N) ≥ d ⇔ width·i ≥ d·N ⇔ i ≥ ceil(d·N/width).
  const std::int64_t d = chartLeft - strip.left;
  if (d <= 0) {
    v.firstCentreX = strip.left + v.spacing / 2;
  } else if (width > 0) {
    const Wide i = MulDivCeil(d, n, width);
    if (i <= n - 1) {
      v.first = static_cast<std::uint64_t>(i);
      v.firstCentreX = strip.left + MulDiv(width, static_cast<std::int64_t>(i), n) + v.spacing / 2;
    }
  }

  // Last slot whose right edge right − floor(width·k/N), k = N−1−i, is at or
  // left of the chart's right edge: floor(width·k/N) ≥ e ⇔ k ≥ ceil(e·N/width).
  const std::int64_t e = strip.right - chartRight;
  if (e <= 0) {
    v.lastCentreX = strip.right - v.spacing / 2;
  } else if (width > 0) {
    const Wide k = MulDivCeil(e, n, width);
    if (k <= n - 1) {
      v.end = static_cast<std::uint64_t>(n - k);
      v.lastCentreX = strip.right - MulDiv(width, static_cast<std::int64_t>(k), n) - v.spacing / 2;
    }
  }
  return v;
}

Selection ResolveSelection(const VisibleBars& visible, StripEdges strip, std::uint64_t selected,
                           std::int64_t pointerX) {
  Selection s;
  if (visible.Empty()) return s;
  if (selected == kNoSelection) {
    s.index = visible.first;
    s.anchorX = strip.left;
    std::uint64_t under = 0;
    if (visible.BarUnderPointer(pointerX, &under)) {
      s.index = under;
      s.anchorX = visible.CentreX(under);
    }
    return s;
  }
  s.index = std::clamp(selected, visible.first, visible.end - 1);
  s.anchorX = visible.CentreX(s.index);
  return s;
}

void PriceRangeBuilder::Add(double low, double high) {
  for (double price : {low, high}) {
    if (!std::isfinite(price)) continue;
    if (!m_any) {
      m_lowest = m_highest = price;
      m_any = true;
    } else {
      m_lowest = std::min(m_lowest, price);
      m_highest = std::max(m_highest, price);
    }
  }
}

void PriceRangeBuilder::AddPositionLine(double price, double quantity) {
  if (quantity > kMinPositionQuantity) Add(price, price);
}

ValueRange PriceRangeBuilder::Finish(double tickSize) const {
  const double lowest = m_any ? m_lowest : 0.0;
  const double highest = m_any ? m_highest : 0.0;
  const double tick = std::isfinite(tickSize) && tickSize > 0 ? tickSize : 0.0;
  double margin = std::max(highest - lowest, 20 * tick) / 20;
  ValueRange range{lowest - margin, highest + margin};
  if (!(range.maximum > range.minimum)) {
    // No height: widen by one price unit, or by a small part of the price
    // where one unit is lost in the price's own precision.
    margin = 1.0;
    if (highest + margin == highest) margin = std::fabs(highest) * 1e-6;
    range = {lowest - margin, highest + margin};
  }
  return range;
}

void VolumeRangeBuilder::Add(double volume) {
  if (!std::isfinite(volume)) return;
  m_highest = m_any ? std::max(m_highest, volume) : volume;
  m_any = true;
}

ValueRange VolumeRangeBuilder::Finish() const {
  double maximum = m_any ? m_highest / 10 + m_highest : 0.0;
  if (!(maximum >= 1e-10) || !std::isfinite(maximum)) maximum = 1.0;
  return {0.0, maximum};
}

int RowOf(double value, int top, int bottom, const ValueRange& range) {
  const double row =
      bottom - (bottom - top) * (value - range.minimum) / (range.maximum - range.minimum) + 0.5;
  const double lowest = static_cast<double>(top) - kRowOverscan;
  const double highest = static_cast<double>(bottom) + kRowOverscan;
  if (std::isnan(row)) return static_cast<int>(highest);
  return static_cast<int>(std::trunc(std::clamp(row, lowest, highest)));
}

double ValueAtRow(int row, int top, int bottom, const ValueRange& range) {
  if (bottom == top) return range.minimum;
  return (range.maximum - range.minimum) * (bottom - row) / (bottom - top) + range.minimum;
}

int ClampPricePrecision(std::uint64_t dotSize) {
  return static_cast<int>(std::min<std::uint64_t>(dotSize, kMaxPricePrecision));
}

bool CanZoomIn(std::int64_t chartWidth, std::int64_t spacing) {
  return spacing > 0 && chartWidth / spacing > kMinVisibleSlots;
}

StripEdges ZoomInStrip(StripEdges strip, std::int64_t anchorX) {
  // An anchor outside the strip would pull an edge inward, off the pane.
  anchorX = std::clamp(anchorX, strip.left, std::max(strip.left, strip.right));
  StripEdges zoomed;
  zoomed.left = strip.left - Trunc(static_cast<double>(strip.left - anchorX) * -0.25);
  zoomed.right = strip.right - Trunc(static_cast<double>(strip.right - anchorX) * -0.25);
  if (zoomed.right - zoomed.left > kMaxStripWidth ||
      std::max(std::abs(zoomed.left), std::abs(zoomed.right)) > kMaxStripWidth)
    return strip;
  return zoomed;
}

StripEdges ZoomOutStrip(StripEdges strip, std::int64_t anchorX, std::int64_t paneLeft,
                        std::int64_t paneRight) {
  StripEdges zoomed;
  zoomed.left =
      std::min(TruncClamped(strip.left - static_cast<double>(strip.left - anchorX) * 0.2), paneLeft);
  zoomed.right =
      std::max(TruncClamped(strip.right - static_cast<double>(strip.right - anchorX) * 0.2), paneRight);
  return zoomed;
}

std::int64_t LimitPanShift(std::int64_t shift, StripEdges strip, std::int64_t paneLeft,
                           std::int64_t paneRight) {
  // A strip that no longer covers the pane (it always should) is not moved
  // further away from it.
  if (shift < 0) return std::max(shift, std::min<std::int64_t>(paneRight - strip.right, 0));
  if (shift > 0) return std::min(shift, std::max<std::int64_t>(paneLeft - strip.left, 0));
  return 0;
}

}  // namespace lumivex
