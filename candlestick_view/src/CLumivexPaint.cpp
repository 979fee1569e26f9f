// The drawing steps of a paint: last-price line and label, grid, volume
// axis, candles and volume bars, time labels, position lines, crosshair and
// information panel. Each draws into the memory device context of
// CLumivex::Paint; all but the frame run with the chart mutex held, after
// Layout has placed the visible bars, the selection and the ranges. The
// drawing itself is ChartPainter's, fed with one ChartScene of this paint.
#include "CLumivex.h"
#include "ChartLabels.h"
#include "ChartPainter.h"

namespace {

// The pointer in the window's client coordinates (the origin when it cannot
// be read).
POINT PointerInClient(HWND window) {
  POINT pointer{};
  if (GetCursorPos(&pointer) == FALSE || ScreenToClient(window, &pointer) == FALSE) return POINT{};
  return pointer;
}

lumivex::PixelRect ToPixelRect(const RECT& r) { return lumivex::PixelRect{r.left, r.top, r.right, r.bottom}; }

}  // namespace

lumivex::ChartScene CLumivex::Scene() const {
  lumivex::ChartScene scene;
  scene.client = m_clientRect;
  scene.panes.valid = true;
  scene.panes.chart = ToPixelRect(m_chartArea);
  scene.panes.pricePane = ToPixelRect(m_pricePane);
  scene.panes.volumePane = ToPixelRect(m_volumePane);
  scene.panes.infoPanel = ToPixelRect(m_infoPanelRect);
  scene.price = m_priceRange;
  scene.volume = m_volumeRange;
  scene.visible = m_visible;
  scene.bars = &m_bars;
  scene.referencePrice = ReferencePrice();
  scene.lastPrice = m_lastQuote.last();
  scene.pricePrecision = PricePrecision();
  scene.securityType = m_commodity.security_type();
  scene.period = m_period;
  scene.longLine = lumivex::PositionLine{m_longPrice, m_longQuantity};
  scene.shortLine = lumivex::PositionLine{m_shortPrice, m_shortQuantity};
  scene.crosshair = m_crosshair != 0;
  scene.keyboardMode = m_keyboardMode != 0;
  scene.selected = m_selectedIndex;
  scene.anchorX = m_anchorX;
  scene.pointer = PointerInClient(m_hWnd.load());
  return scene;
}

void CLumivex::DrawLastPrice(CDC& dc) { lumivex::DrawLastPrice(dc, m_gdiCache, Scene()); }

void CLumivex::DrawChart(CDC& dc) { lumivex::DrawChart(dc, m_gdiCache, Scene()); }

void CLumivex::DrawCrosshair(CDC& dc) { lumivex::DrawCrosshair(dc, m_gdiCache, Scene()); }

void CLumivex::DrawInfoPanel(CDC& dc) { lumivex::DrawInfoPanel(dc, m_gdiCache, Scene(), &m_infoPanelRect); }

void CLumivex::DrawDashedLine(CDC& dc, int x1, int y1, int x2, int y2) {
  lumivex::DrawDashedLine(dc, x1, y1, x2, y2);
}

std::string CLumivex::FormatTime(std::int64_t seconds) {
  // Bar times are unsigned in the schema; a negative time is no bar's.
  if (seconds < 0) return std::string();
  return lumivex::FormatTime(static_cast<std::uint64_t>(seconds));
}
