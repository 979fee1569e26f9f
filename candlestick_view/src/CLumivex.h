// CLumivex: the only implementation of ILumivex. It keeps copies of the
// host's chart data, subclasses the host's window, lays the chart out and
// paints it.
//
// Threads: the data operations run on any host thread and hold the chart
// mutex for their whole body. Everything else (the window procedure, input,
// zoom, the layout pass and every drawing step) runs on the thread that owns
// the attached window. The layout pass and the drawing of the data run with
// the chart mutex held, so they see the data of one moment; the members
// marked "window thread" are touched only there and need no lock.
#ifndef LUMIVEX_CLUMIVEX_H
#define LUMIVEX_CLUMIVEX_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CGdiObjectCache.h"
#include "ChartLayout.h"
#include "ChartPainter.h"
#include "Lumivex.h"
#include "winplat/Afx.h"

// The view's own sources are written against the window layer's names.
using namespace winplat;

class CLumivex : public ILumivex {
 public:
  CLumivex();
  ~CLumivex() override;
  CLumivex(const CLumivex&) = delete;
  CLumivex& operator=(const CLumivex&) = delete;

  void AttachWindow(HWND window) override;
  void DetachWindow() override;
  void SetData(const yb::pb::zentrel2::CommodityField& commodity, const std::string& contract_code,
               const yb::pb::zentrel2::QuoteDetailField& last_quote, int period,
               const std::vector<yb::pb::zentrel2::KlineDataField>& bars) override;
  void UpdateQuote(const yb::pb::zentrel2::QuoteDetailField& quote) override;
  void SetPositionLine(const std::string& contract_code, int side, double price, double quantity) override;

  // The procedure installed by AttachWindow. Handles the message, then
  // passes it on to the window's previous procedure and returns its result.
  // After passing it on it touches nothing of the view (the host may detach
  // and delete the view there), it never holds the chart mutex while the
  // host's procedure runs, and no exception leaves it.
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  // Window thread: stretch the content strip by a quarter around the anchor
  // (while more than ten slots fit the chart), or shrink it by a fifth
  // (never inside the pane); each posts a repaint.
  void ZoomIn();
  void ZoomOut();

 private:
  // Window thread. The double-buffered paint: layout, frame and the drawing
  // steps into a memory bitmap, then one copy to the window.
  void Paint();
  // Window thread, chart mutex held. Visible bars, selection and ranges of
  // the current data and content strip; false when there is nothing to draw.
  bool Layout();

  // Drawing steps into the memory device context, in paint order. DrawFrame
  // runs without the chart mutex; the others with it held and only after
  // Layout returned true (CLumivexPaint.cpp).
  void DrawFrame(CDC& dc);
  void DrawLastPrice(CDC& dc);
  void DrawChart(CDC& dc);
  void DrawCrosshair(CDC& dc);
  void DrawInfoPanel(CDC& dc);
  // What the drawing steps draw: the layout's results and the chart data of
  // this paint, and the pointer (chart mutex held).
  lumivex::ChartScene Scene() const;
  // A dashed horizontal or vertical line with the selected pen.
  void DrawDashedLine(CDC& dc, int x1, int y1, int x2, int y2);
  // Local time of a bar time (seconds since 1970-01-01 UTC) as
  // "%Y-%m-%d %H:%M:%S".
  static std::string FormatTime(std::int64_t seconds);

  // Input handlers (window thread).
  void HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void OnKeyDown(WPARAM key);
  void OnMouseMove(HWND hwnd, WPARAM wparam, LPARAM lparam);

  // Posts WM_PAINT to the attached window; nothing while detached.
  void RequestRepaint();

  // Helpers for the drawing steps (window thread, after Layout).
  // Centre x of bar `index` (clamped into the visible bars).
  int CentreX(std::uint64_t index) const;
  int PriceRow(double price) const;
  int VolumeRow(double volume) const;
  double PriceAtRow(int row) const;
  double VolumeAtRow(int row) const;
  // Decimals of prices: the commodity's dot_size, at most 17.
  int PricePrecision() const;
  // The reference price: pre_settle of the last quote.
  double ReferencePrice() const { return m_lastQuote.pre_settle(); }

  // --- window --------------------------------------------------------------
  // The attached window, NULL while detached. Atomic because the data
  // operations read it on host threads to post their repaint requests.
  std::atomic<HWND> m_hWnd{nullptr};
  // The window's procedure and user data before AttachWindow.
  WNDPROC m_savedWndProc = nullptr;
  LONG_PTR m_savedUserData = 0;

  // Window thread.
  CGdiObjectCache m_gdiCache;

  // --- chart data, guarded by m_chartMutex ---------------------------------
  yb::pb::zentrel2::CommodityField m_commodity;
  std::string m_contractCode;
  yb::pb::zentrel2::QuoteDetailField m_lastQuote;
  int m_period = 0;
  std::vector<yb::pb::zentrel2::KlineDataField> m_bars;
  double m_longQuantity = 0;
  double m_longPrice = 0;
  double m_shortQuantity = 0;
  double m_shortPrice = 0;
  std::mutex m_chartMutex;
  // The next layout pass places the newest 50 bars and clears the selection.
  bool m_relayout = true;

  // --- layout results (window thread; the layout pass writes them with the
  // chart mutex held) ---------------------------------------------------------
  RECT m_clientRect{};
  RECT m_pricePane{};
  RECT m_volumePane{};
  RECT m_chartArea{};
  // Only its left and right edges are used: panning shifts it, zooming
  // stretches it.
  lumivex::StripEdges m_contentStrip;
  int m_crosshair = 0;     // crosshair and information panel shown
  int m_keyboardMode = 0;  // the selection was last moved by keys or zoom
  RECT m_infoPanelRect{};
  // First and end visible bar, their centres, bar spacing and half body width.
  lumivex::VisibleBars m_visible;
  std::uint64_t m_selectedIndex = lumivex::kNoSelection;
  std::int64_t m_anchorX = 0;  // centre x of the selected bar
  lumivex::ValueRange m_priceRange;
  lumivex::ValueRange m_volumeRange;
  int m_lastMouseX = 0;
  int m_mouseTracking = 0;  // a leave notification has been requested

  friend class CLumivexTestAccess;
};

#endif  // LUMIVEX_CLUMIVEX_H
