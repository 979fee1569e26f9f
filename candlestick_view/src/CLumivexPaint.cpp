// The drawing steps of a paint: last-price line and label, grid, volume
// axis, candles and volume bars, time labels, position lines, crosshair and
// information panel. Each draws into the memory device context of
// CLumivex::Paint; all but the frame run with the chart mutex held, after
// Layout has placed the visible bars (m_visible, CentreX), the selection
// (m_selectedIndex, m_anchorX) and the ranges (PriceRow, VolumeRow).
#include "CLumivex.h"

void CLumivex::DrawLastPrice(CDC&) {}

void CLumivex::DrawChart(CDC&) {}

void CLumivex::DrawCrosshair(CDC&) {}

void CLumivex::DrawInfoPanel(CDC&) {}

void CLumivex::DrawDashedLine(CDC&, int, int, int, int) {}

std::string CLumivex::FormatTime(std::int64_t) { return std::string(); }
