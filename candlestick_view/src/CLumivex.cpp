#include "CLumivex.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "BarTime.h"

namespace pb = yb::pb::zentrel2;
using namespace lumivex;

namespace {

// Frame colours and widths.
constexpr int kFramePenWidth = 2;
constexpr COLORREF kFrameColor = RGB(235, 0, 0);
constexpr COLORREF kSeparatorColor = RGB(192, 0, 0);
constexpr COLORREF kBackgroundColor = RGB(0, 0, 0);
// Hover time of the leave-notification request, in milliseconds.
constexpr DWORD kHoverTimeMs = 1;

// Every view that exists, so that the window procedure acts only on a user
// data value that is a live view attached to that window (after a view is
// gone, a window whose procedure someone else chained to it may still call
// it).
std::mutex& LiveViewsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_set<const void*>& LiveViews() {
  static std::unordered_set<const void*> views;
  return views;
}

RECT ToRect(const PixelRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

int ClampToInt(std::int64_t v) {
  return static_cast<int>(
      std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

CLumivex::CLumivex() {
  m_visible.spacing = 0;
  m_visible.halfBody = 0;
  std::lock_guard<std::mutex> lock(LiveViewsMutex());
  LiveViews().insert(this);
}

CLumivex::~CLumivex() {
  {
    std::lock_guard<std::mutex> lock(LiveViewsMutex());
    LiveViews().erase(this);
  }
  // A host that deletes the view without detaching still gets its window
  // back in a sound state: the user data no longer points here, and the
  // procedure is restored unless someone has subclassed the window since.
  const HWND window = m_hWnd.load();
  if (window == nullptr) return;
  if (GetWindowLongW(window, GWL_USERDATA) == reinterpret_cast<LONG_PTR>(this))
    SetWindowLongW(window, GWL_USERDATA, m_savedUserData);
  if (GetWindowLongW(window, GWL_WNDPROC) == reinterpret_cast<LONG_PTR>(&CLumivex::WindowProc))
    SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(m_savedWndProc));
}

// --- window ------------------------------------------------------------------

void CLumivex::AttachWindow(HWND window) {
  if (m_hWnd.load() != nullptr) DetachWindow();
  m_savedUserData = SetWindowLongW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_savedWndProc = reinterpret_cast<WNDPROC>(GetWindowLongW(window, GWL_WNDPROC));
  SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CLumivex::WindowProc));
  m_hWnd.store(window);
}

void CLumivex::DetachWindow() {
  const HWND window = m_hWnd.exchange(nullptr);
  if (window == nullptr) return;
  SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(m_savedWndProc));
  SetWindowLongW(window, GWL_USERDATA, m_savedUserData);
  m_savedWndProc = nullptr;
  m_savedUserData = 0;
}

void CLumivex::RequestRepaint() {
  const HWND window = m_hWnd.load();
  if (window != nullptr) PostMessageW(window, WM_PAINT, 0, 0);
}

LRESULT CALLBACK CLumivex::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    auto* view = reinterpret_cast<CLumivex*>(GetWindowLongW(hwnd, GWL_USERDATA));
    bool live = false;
    if (view != nullptr) {
      std::lock_guard<std::mutex> lock(LiveViewsMutex());
      live = LiveViews().count(view) != 0;
    }
    if (!live || view->m_hWnd.load() != hwnd) return DefWindowProcW(hwnd, message, wparam, lparam);

    // Read before handling: a handler that gives the focus away lets the
    // host's procedure run, which may delete the view.
    const WNDPROC next = view->m_savedWndProc;
    try {
      view->HandleMessage(hwnd, message, wparam, lparam);
    } catch (CException* e) {
      e->Delete();
    } catch (...) {
      // A failed paint or input step leaves the view as it was.
    }
    // From here on the view may be gone.
    return CallWindowProcW(next, hwnd, message, wparam, lparam);
  } catch (CException* e) {
    e->Delete();
  } catch (...) {
  }
  return 0;
}

void CLumivex::HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      break;
    case WM_KEYDOWN:
      OnKeyDown(wparam);
      break;
    case WM_MOUSEMOVE:
      OnMouseMove(hwnd, wparam, lparam);
      break;
    case WM_LBUTTONDOWN:
      // Last: the focus change runs the host's procedure.
      SetFocus(hwnd);
      break;
    case WM_LBUTTONDBLCLK:
      m_crosshair = !m_crosshair;
      RequestRepaint();
      break;
    case WM_MOUSEWHEEL: {
      // One zoom step per message, whatever the size of the delta.
      const int delta = GET_WHEEL_DELTA_WPARAM(wparam);
      if (delta > 0)
        ZoomIn();
      else if (delta < 0)
        ZoomOut();
      break;
    }
    case WM_MOUSELEAVE:
      m_mouseTracking = 0;
      RequestRepaint();
      break;
    default:
      break;
  }
}

void CLumivex::OnKeyDown(WPARAM key) {
  switch (key) {
    case VK_LEFT: {
      std::lock_guard<std::mutex> lock(m_chartMutex);
      if (m_selectedIndex != kNoSelection && m_selectedIndex > m_visible.first) {
        --m_selectedIndex;
        m_keyboardMode = 1;
        RequestRepaint();
      }
      break;
    }
    case VK_RIGHT: {
      std::lock_guard<std::mutex> lock(m_chartMutex);
      if (m_visible.end > 0 && m_selectedIndex < m_visible.end - 1) {
        ++m_selectedIndex;
        m_keyboardMode = 1;
        RequestRepaint();
      }
      break;
    }
    case VK_UP:
      ZoomIn();
      break;
    case VK_DOWN:
      ZoomOut();
      break;
    default:
      break;
  }
}

void CLumivex::OnMouseMove(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  const int x = LOWORD(static_cast<std::uintptr_t>(lparam));
  if (!m_mouseTracking) {
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    track.dwFlags = TME_HOVER | TME_LEAVE;
    track.hwndTrack = hwnd;
    track.dwHoverTime = kHoverTimeMs;
    if (_TrackMouseEvent(&track)) m_mouseTracking = 1;
  }
  if (x == m_lastMouseX) return;

  std::lock_guard<std::mutex> lock(m_chartMutex);
  if (wparam & MK_LBUTTON) {
    // Pan, but keep the strip covering the pane. A drag that went past the
    // edge moves the chart again only once the pointer has come back past
    // the point where it met the edge, since the last x stays.
    const std::int64_t shift =
        LimitPanShift(x - m_lastMouseX, m_contentStrip, m_pricePane.left, m_pricePane.right);
    if (shift == 0) return;
    m_contentStrip.left += shift;
    m_contentStrip.right += shift;
    // The anchor's bar moves with the strip: a zoom that comes before the
    // next layout pass then still stretches around a point on the strip.
    m_anchorX += shift;
  }
  m_lastMouseX = x;
  m_selectedIndex = kNoSelection;  // the next layout selects the bar under the pointer
  m_keyboardMode = 0;
  RequestRepaint();
}

void CLumivex::ZoomIn() {
  if (!CanZoomIn(m_chartArea.right - m_chartArea.left, m_visible.spacing)) return;
  m_contentStrip = ZoomInStrip(m_contentStrip, m_anchorX);
  m_keyboardMode = 1;
  RequestRepaint();
}

void CLumivex::ZoomOut() {
  m_contentStrip = ZoomOutStrip(m_contentStrip, m_anchorX, m_pricePane.left, m_pricePane.right);
  m_keyboardMode = 1;
  RequestRepaint();
}

// --- data ----------------------------------------------------------------------

void CLumivex::SetData(const pb::CommodityField& commodity, const std::string& contract_code,
                       const pb::QuoteDetailField& last_quote, int period,
                       const std::vector<pb::KlineDataField>& bars) {
  std::lock_guard<std::mutex> lock(m_chartMutex);
  m_commodity.Clear();
  m_commodity.MergeFrom(commodity);
  m_contractCode = contract_code;
  m_lastQuote.Clear();
  m_lastQuote.MergeFrom(last_quote);
  m_period = period;
  m_bars = bars;
  m_relayout = true;
  RequestRepaint();
}

void CLumivex::UpdateQuote(const pb::QuoteDetailField& quote) {
  std::lock_guard<std::mutex> lock(m_chartMutex);
  if (quote.contract_code() != m_contractCode) return;
  m_lastQuote.Clear();
  m_lastQuote.MergeFrom(quote);
  const std::uint64_t barTime = BarTimeOfQuote(quote.time_flag(), m_period);
  const double last = quote.last();
  if (!m_bars.empty() && m_bars.back().time_flag() >= barTime) {
    // Also a quote older than the last bar lands here: it updates the last bar.
    pb::KlineDataField& bar = m_bars.back();
    bar.set_close(last);
    if (last > bar.high()) bar.set_high(last);
    if (last < bar.low()) bar.set_low(last);
    bar.set_volume(bar.volume() + quote.last_vol());
  } else {
    pb::KlineDataField bar;
    bar.set_time_flag(barTime);
    bar.set_open(last);
    bar.set_high(last);
    bar.set_low(last);
    bar.set_close(last);
    bar.set_volume(quote.last_vol());
    m_bars.push_back(std::move(bar));
  }
  RequestRepaint();
}

void CLumivex::SetPositionLine(const std::string& contract_code, int side, double price, double quantity) {
  std::lock_guard<std::mutex> lock(m_chartMutex);
  if (contract_code != m_contractCode) return;
  if (side == 0) {
    m_longQuantity = quantity;
    m_longPrice = price;
  } else {
    m_shortQuantity = quantity;
    m_shortPrice = price;
  }
  RequestRepaint();
}

// --- paint -----------------------------------------------------------------------

void CLumivex::Paint() {
  const HWND window = m_hWnd.load();
  PAINTSTRUCT paint{};
  const HDC windowDc = BeginPaint(window, &paint);
  if (windowDc == nullptr) return;
  // EndPaint also when a step throws.
  struct PaintEnd {
    HWND window;
    PAINTSTRUCT* paint;
    ~PaintEnd() { EndPaint(window, paint); }
  } paintEnd{window, &paint};

  GetClientRect(window, &m_clientRect);
  const int width = m_clientRect.right - m_clientRect.left;
  const int height = m_clientRect.bottom - m_clientRect.top;
  CDC* target = CDC::FromHandle(windowDc);
  CDC memory;
  if (!memory.CreateCompatibleDC(target)) return;
  CBitmap bitmap;
  if (!bitmap.CreateCompatibleBitmap(target, width, height)) return;
  CBitmap* previousBitmap = memory.SelectObject(&bitmap);
  // Select the old bitmap back before the bitmap and the DC go.
  struct BitmapRestore {
    CDC& dc;
    CBitmap* previous;
    ~BitmapRestore() {
      if (previous != nullptr) dc.SelectObject(previous);
    }
  } bitmapRestore{memory, previousBitmap};

  memory.FillSolidRect(&m_clientRect, kBackgroundColor);
  // Every text of the chart is drawn on what lies below it.
  memory.SetBkMode(TRANSPARENT);
  const ChartPanes panes = ComputePanes(width, height);
  if (panes.valid) {
    m_chartArea = ToRect(panes.chart);
    m_pricePane = ToRect(panes.pricePane);
    m_volumePane = ToRect(panes.volumePane);
    m_infoPanelRect = ToRect(panes.infoPanel);
    DrawFrame(memory);
    std::lock_guard<std::mutex> lock(m_chartMutex);
    if (Layout()) {
      DrawLastPrice(memory);
      DrawChart(memory);
      DrawCrosshair(memory);
      DrawInfoPanel(memory);
    }
  }
  target->BitBlt(0, 0, width, height, &memory, 0, 0, SRCCOPY);
}

void CLumivex::DrawFrame(CDC& dc) {
  const RECT& c = m_chartArea;
  CPen* frame = m_gdiCache.GetPen(kFramePenWidth, kFrameColor);
  CPen* previous = dc.SelectObject(frame);
  const POINT corners[] = {{c.left, c.top}, {c.right, c.top}, {c.right, c.bottom}, {c.left, c.bottom}};
  for (int side = 0; side < 4; ++side) {
    dc.MoveTo(corners[side]);
    dc.LineTo(corners[(side + 1) % 4]);
  }
  dc.SelectObject(previous);
  CPen* separator = m_gdiCache.GetPen(kFramePenWidth, kSeparatorColor);
  previous = dc.SelectObject(separator);
  dc.MoveTo(m_pricePane.left, m_pricePane.bottom);
  dc.LineTo(m_pricePane.right, m_pricePane.bottom);
  dc.SelectObject(previous);
}

bool CLumivex::Layout() {
  const std::uint64_t count = m_bars.size();
  if (count == 0) return false;
  if (m_relayout) {
    m_contentStrip = RelayoutStrip(m_chartArea.left, m_chartArea.right, count);
    m_selectedIndex = kNoSelection;
    m_relayout = false;
  }
  m_visible = ComputeVisibleBars(m_contentStrip, m_chartArea.left, m_chartArea.right, count);
  m_anchorX = m_contentStrip.left;
  if (m_visible.Empty()) return false;

  std::int64_t pointerX = 0;
  if (m_selectedIndex == kNoSelection) {
    POINT pointer{};
    GetCursorPos(&pointer);
    ScreenToClient(m_hWnd.load(), &pointer);
    pointerX = pointer.x;
  }
  const Selection selection = ResolveSelection(m_visible, m_contentStrip, m_selectedIndex, pointerX);
  m_selectedIndex = selection.index;
  m_anchorX = selection.anchorX;

  PriceRangeBuilder prices;
  VolumeRangeBuilder volumes;
  for (std::uint64_t i = m_visible.first; i < m_visible.end; ++i) {
    const pb::KlineDataField& bar = m_bars[i];
    prices.Add(bar.low(), bar.high());
    volumes.Add(bar.volume());
  }
  prices.AddPositionLine(m_longPrice, m_longQuantity);
  prices.AddPositionLine(m_shortPrice, m_shortQuantity);
  m_priceRange = prices.Finish(m_commodity.mini_ticker_size());
  m_volumeRange = volumes.Finish();
  return true;
}

// --- helpers for the drawing steps ---------------------------------------------

int CLumivex::CentreX(std::uint64_t index) const { return ClampToInt(m_visible.CentreX(index)); }

int CLumivex::PriceRow(double price) const {
  return RowOf(price, m_pricePane.top, m_pricePane.bottom, m_priceRange);
}

int CLumivex::VolumeRow(double volume) const {
  return RowOf(volume, m_volumePane.top, m_volumePane.bottom, m_volumeRange);
}

double CLumivex::PriceAtRow(int row) const {
  return ValueAtRow(row, m_pricePane.top, m_pricePane.bottom, m_priceRange);
}

double CLumivex::VolumeAtRow(int row) const {
  return ValueAtRow(row, m_volumePane.top, m_volumePane.bottom, m_volumeRange);
}

int CLumivex::PricePrecision() const { return ClampPricePrecision(m_commodity.dot_size()); }
