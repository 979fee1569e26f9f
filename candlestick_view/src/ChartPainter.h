// The drawing steps of the candlestick view: frame, last-price line, grid,
// volume axis, candles, volume bars, time labels, position lines, crosshair
// and information panel. Each step draws one paint's state (a ChartScene,
// taken while the chart mutex is held) into the paint's memory DC with the
// view's cached pens, fonts and brush. Runs on the window's thread only.
#ifndef LUMIVEX_CHART_PAINTER_H
#define LUMIVEX_CHART_PAINTER_H

#include <cstdint>
#include <vector>

#include "ChartLayout.h"
#include "winplat/Afx.h"
#include "yb.pb.zentrel2.pb.h"

class CGdiObjectCache;

namespace lumivex {

// One position line as the chart shows it; drawn while quantity > 1e-10.
struct PositionLine {
  double price = 0;
  double quantity = 0;
};

// What one paint draws, read from the view while the chart mutex is held.
struct ChartScene {
  winplat::RECT client{};
  ChartPanes panes;
  ValueRange price;
  ValueRange volume;
  VisibleBars visible;
  const std::vector<yb::pb::zentrel2::KlineDataField>* bars = nullptr;
  double referencePrice = 0;  // pre_settle of the last quote
  double lastPrice = 0;
  int pricePrecision = 0;  // clamped dot_size
  int securityType = 0;
  int period = 0;
  PositionLine longLine;
  PositionLine shortLine;
  bool crosshair = false;
  bool keyboardMode = false;
  std::uint64_t selected = kNoSelection;
  std::int64_t anchorX = 0;
  // The pointer in client coordinates, read once per paint.
  winplat::POINT pointer{};
};

void DrawLastPrice(winplat::CDC& dc, CGdiObjectCache& cache, const ChartScene& scene);
void DrawChart(winplat::CDC& dc, CGdiObjectCache& cache, const ChartScene& scene);
void DrawCrosshair(winplat::CDC& dc, CGdiObjectCache& cache, const ChartScene& scene);
// Stores where the panel went in *panelRect (left unchanged when the panel is
// not shown).
void DrawInfoPanel(winplat::CDC& dc, CGdiObjectCache& cache, const ChartScene& scene,
                   winplat::RECT* panelRect);

// A dashed horizontal or vertical line: a 2-pixel dash every 4 pixels (4
// every 8 on a printing DC), from the smaller to the larger coordinate, with
// the selected pen. Slanted lines and lines longer than 100,000,000 pixels
// are not drawn.
void DrawDashedLine(winplat::CDC& dc, int x1, int y1, int x2, int y2);

// The rows the price grid has considered for a line in this process, rows
// outside the pane included. The grid walks start at the first line inside
// the pane, so a paint considers at most the pane's height / 50 + 1 rows,
// however far away the reference price lies.
std::uint64_t PriceGridRowsConsidered();

}  // namespace lumivex

#endif  // LUMIVEX_CHART_PAINTER_H
