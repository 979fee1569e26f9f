// The MFC-named classes. Objects that own a handle are found again by it
// through one process-wide map; other handles get temporary wrappers kept
// per thread, dropped when their handle is released or found stale.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "winplat/winplat.h"

namespace winplat {
namespace {

// Temporaries are checked for staleness whenever a map has grown by this many.
constexpr std::size_t kTemporaryPruneStep = 64;

// Maps each handle to the wrapper that owns it: Attach adds the entry and Detach removes it. The
// map is shared by all threads, and the one mutex guards both maps.
struct PermanentMaps {
  std::mutex mutex;
  std::unordered_map<HGDIOBJ, CGdiObject*> objects;
  std::unordered_map<HDC, CDC*> dcs;
};

// The map is heap-allocated and never freed, so it is still usable while static objects are
// destroyed at exit and their Detach calls look it up.
PermanentMaps& Permanent() {
  static auto* maps = new PermanentMaps();
  return *maps;
}

// Owns the temporary wrappers for one kind of handle. prune_at is the size at which the next
// staleness sweep runs.
template <typename Handle, typename Object>
struct TemporaryMap {
  std::unordered_map<Handle, std::unique_ptr<Object>> entries;
  std::size_t prune_at = kTemporaryPruneStep;
};

// Temporary wrappers never own their handles: they are detached before they
// are destroyed.
struct TemporaryMaps {
  TemporaryMap<HGDIOBJ, CGdiObject> objects;
  TemporaryMap<HDC, CDC> dcs;
  TemporaryMap<HWND, CWnd> windows;

  // This runs when the thread exits. Clearing the handles first means the wrappers' destructors
  // cannot delete handles they never owned. The CGdiObject destructor calls DeleteObject and the
  // CDC destructor calls DeleteDC, and with no handle both do nothing.
  ~TemporaryMaps() {
    for (auto& entry : objects.entries) entry.second->Detach();
    for (auto& entry : dcs.entries) entry.second->Detach();
    for (auto& entry : windows.entries) entry.second->m_hWnd = nullptr;
  }
};

// Because the map is per thread, a wrapper that FromHandle returns on one thread is never found
// from another thread. It stays valid until this thread exits or its entry is released or pruned.
thread_local TemporaryMaps t_temporary;

// The sweep runs only once the map has reached prune_at. For each stale entry, release is called
// before erase, so the wrapper is handleless when the unique_ptr destroys it. Example: with 64
// entries of which 10 are stale, 54 remain and the next sweep happens at 118.
template <typename Handle, typename Object, typename IsStale, typename Release>
void PruneIfGrown(TemporaryMap<Handle, Object>& map, IsStale is_stale, Release release) {
  if (map.entries.size() < map.prune_at) return;
  for (auto it = map.entries.begin(); it != map.entries.end();) {
    if (is_stale(it->first)) {
      release(*it->second);
      it = map.entries.erase(it);
    } else {
      ++it;
    }
  }
  map.prune_at = map.entries.size() + kTemporaryPruneStep;
}

// The class is chosen from the handle's object type, so the static_cast in CPen::FromHandle and
// its siblings gets an object of the matching class. Any other type gets a plain CGdiObject.
std::unique_ptr<CGdiObject> MakeTemporaryObject(HGDIOBJ handle) {
  std::unique_ptr<CGdiObject> object;
  switch (GetObjectType(handle)) {
    case OBJ_PEN:
      object = std::make_unique<CPen>();
      break;
    case OBJ_BRUSH:
      object = std::make_unique<CBrush>();
      break;
    case OBJ_FONT:
      object = std::make_unique<CFont>();
      break;
    case OBJ_BITMAP:
      object = std::make_unique<CBitmap>();
      break;
    default:
      object = std::make_unique<CGdiObject>();
      break;
  }
  object->m_hObject = handle;  // not through Attach: a temporary is not in the permanent map
  return object;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------
CException::~CException() = default;
// Exceptions are thrown as heap pointers, so whoever catches one frees it through Delete.
void CException::Delete() { delete this; }
void AfxThrowResourceException() { throw new CResourceException(); }

// ---------------------------------------------------------------------------
// CGdiObject and its kinds
// ---------------------------------------------------------------------------
CGdiObject::~CGdiObject() { DeleteObject(); }

// Lookup order is the permanent map (under its lock), then this thread's temporaries, and only
// then a new temporary. A null handle yields null. A new temporary is created for any handle, even
// one that is not a live object.
CGdiObject* CGdiObject::FromHandle(HGDIOBJ object) {
  if (object == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> lock(Permanent().mutex);
    auto it = Permanent().objects.find(object);
    if (it != Permanent().objects.end()) return it->second;
  }
  auto& map = t_temporary.objects;
  auto it = map.entries.find(object);
  if (it != map.entries.end()) return it->second.get();
  // The stale test is GetObjectType returning 0. Release clears m_hObject, so ~CGdiObject's
  // DeleteObject returns FALSE without touching the handle.
  PruneIfGrown(
      map, [](HGDIOBJ handle) { return winplat::GetObjectType(handle) == 0; },
      [](CGdiObject& temporary) { temporary.m_hObject = nullptr; });
  auto created = MakeTemporaryObject(object);
  CGdiObject* result = created.get();
  map.entries.emplace(object, std::move(created));
  return result;
}

// Fails if this object already holds a handle, or if the handle is null. That is how a failed
// create surfaces as FALSE. Attaching a handle already in the map replaces the earlier owner's
// entry.
BOOL CGdiObject::Attach(HGDIOBJ object) {
  if (m_hObject != nullptr || object == nullptr) return FALSE;
  m_hObject = object;
  std::lock_guard<std::mutex> lock(Permanent().mutex);
  Permanent().objects[object] = this;
  return TRUE;
}

// The map entry is erased only if it points to this object. A temporary, or an owner replaced by a
// later Attach of the same handle, therefore leaves the current entry alone.
HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ object = m_hObject;
  if (object != nullptr) {
    std::lock_guard<std::mutex> lock(Permanent().mutex);
    auto it = Permanent().objects.find(object);
    if (it != Permanent().objects.end() && it->second == this) Permanent().objects.erase(it);
  }
  m_hObject = nullptr;
  return object;
}

// The object is detached before deletion, so the map never points at an object whose handle has
// been freed.
BOOL CGdiObject::DeleteObject() {
  if (m_hObject == nullptr) return FALSE;
  return winplat::DeleteObject(Detach());
}

int CGdiObject::GetObject(int size, LPVOID out) const { return winplat::GetObjectW(m_hObject, size, out); }
UINT CGdiObject::GetObjectType() const { return winplat::GetObjectType(m_hObject); }

// A creation that fails in the constructor throws, because a constructor has no way to return
// FALSE.
CPen::CPen(int style, int width, COLORREF color) {
  if (!CreatePen(style, width, color)) AfxThrowResourceException();
}
CPen* CPen::FromHandle(HPEN pen) { return static_cast<CPen*>(CGdiObject::FromHandle(pen)); }
BOOL CPen::CreatePen(int style, int width, COLORREF color) {
  return Attach(winplat::CreatePen(style, width, color));
}

CBrush::CBrush(COLORREF color) {
  if (!CreateSolidBrush(color)) AfxThrowResourceException();
}
CBrush* CBrush::FromHandle(HBRUSH brush) { return static_cast<CBrush*>(CGdiObject::FromHandle(brush)); }
BOOL CBrush::CreateSolidBrush(COLORREF color) { return Attach(winplat::CreateSolidBrush(color)); }

CFont* CFont::FromHandle(HFONT font) { return static_cast<CFont*>(CGdiObject::FromHandle(font)); }
BOOL CFont::CreateFontW(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                        BYTE underline, BYTE strike_out, BYTE charset, BYTE out_precision,
                        BYTE clip_precision, BYTE quality, BYTE pitch_and_family, LPCWSTR face_name) {
  return Attach(winplat::CreateFontW(height, width, escapement, orientation, weight, italic, underline,
                                     strike_out, charset, out_precision, clip_precision, quality,
                                     pitch_and_family, face_name));
}
BOOL CFont::CreateFontIndirectW(const LOGFONTW* font) { return Attach(winplat::CreateFontIndirectW(font)); }

CBitmap* CBitmap::FromHandle(HBITMAP bitmap) { return static_cast<CBitmap*>(CGdiObject::FromHandle(bitmap)); }
// A null dc passes a null DC to CreateCompatibleBitmap.
BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(winplat::CreateCompatibleBitmap(dc == nullptr ? nullptr : dc->m_hDC, width, height));
}

// ---------------------------------------------------------------------------
// CDC
// ---------------------------------------------------------------------------
CDC::~CDC() {
  // Only a DC the object still holds is deleted. Temporaries are cleared before they are
  // destroyed, so they skip this.
  if (m_hDC != nullptr) winplat::DeleteDC(Detach());
}

// Same lookup order as CGdiObject::FromHandle. For a temporary CDC, m_hDC and m_hAttribDC are both
// the given handle.
CDC* CDC::FromHandle(HDC hdc) {
  if (hdc == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> lock(Permanent().mutex);
    auto it = Permanent().dcs.find(hdc);
    if (it != Permanent().dcs.end()) return it->second;
  }
  auto& map = t_temporary.dcs;
  auto it = map.entries.find(hdc);
  if (it != map.entries.end()) return it->second.get();
  PruneIfGrown(
      map, [](HDC handle) { return winplat::GetObjectType(handle) == 0; },
      [](CDC& temporary) { temporary.m_hDC = temporary.m_hAttribDC = nullptr; });
  auto created = std::make_unique<CDC>();
  created->m_hDC = created->m_hAttribDC = hdc;
  CDC* result = created.get();
  map.entries.emplace(hdc, std::move(created));
  return result;
}

// Same rules as CGdiObject::Attach, with both DC handles set to hdc.
BOOL CDC::Attach(HDC hdc) {
  if (m_hDC != nullptr || hdc == nullptr) return FALSE;
  m_hDC = m_hAttribDC = hdc;
  std::lock_guard<std::mutex> lock(Permanent().mutex);
  Permanent().dcs[hdc] = this;
  return TRUE;
}

// Same rule as CGdiObject::Detach: the entry is erased only if it is this object's.
HDC CDC::Detach() {
  HDC hdc = m_hDC;
  if (hdc != nullptr) {
    std::lock_guard<std::mutex> lock(Permanent().mutex);
    auto it = Permanent().dcs.find(hdc);
    if (it != Permanent().dcs.end() && it->second == this) Permanent().dcs.erase(it);
  }
  m_hDC = m_hAttribDC = nullptr;
  return hdc;
}

// A null dc passes a null DC to CreateCompatibleDC.
BOOL CDC::CreateCompatibleDC(CDC* dc) {
  return Attach(winplat::CreateCompatibleDC(dc == nullptr ? nullptr : dc->m_hDC));
}

BOOL CDC::DeleteDC() {
  if (m_hDC == nullptr) return FALSE;
  return winplat::DeleteDC(Detach());
}

int CDC::GetDeviceCaps(int index) const { return winplat::GetDeviceCaps(m_hDC, index); }

// Returns a wrapper for the object that was selected before, found through FromHandle. This is
// often a temporary, subject to the per-thread lifetime above. A null argument selects nothing.
CPen* CDC::SelectObject(CPen* pen) {
  if (pen == nullptr) return nullptr;
  return static_cast<CPen*>(CGdiObject::FromHandle(winplat::SelectObject(m_hDC, pen->m_hObject)));
}
CBrush* CDC::SelectObject(CBrush* brush) {
  if (brush == nullptr) return nullptr;
  return static_cast<CBrush*>(CGdiObject::FromHandle(winplat::SelectObject(m_hDC, brush->m_hObject)));
}
CFont* CDC::SelectObject(CFont* font) {
  if (font == nullptr) return nullptr;
  return static_cast<CFont*>(CGdiObject::FromHandle(winplat::SelectObject(m_hDC, font->m_hObject)));
}
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  if (bitmap == nullptr) return nullptr;
  return static_cast<CBitmap*>(CGdiObject::FromHandle(winplat::SelectObject(m_hDC, bitmap->m_hObject)));
}
CGdiObject* CDC::SelectObject(CGdiObject* object) {
  if (object == nullptr) return nullptr;
  return CGdiObject::FromHandle(winplat::SelectObject(m_hDC, object->m_hObject));
}
// An unknown stock index selects nothing and returns null.
CGdiObject* CDC::SelectStockObject(int index) {
  HGDIOBJ stock = winplat::GetStockObject(index);
  if (stock == nullptr) return nullptr;
  return CGdiObject::FromHandle(winplat::SelectObject(m_hDC, stock));
}

CPen* CDC::GetCurrentPen() const {
  return static_cast<CPen*>(CGdiObject::FromHandle(winplat::GetCurrentObject(m_hDC, OBJ_PEN)));
}
CBrush* CDC::GetCurrentBrush() const {
  return static_cast<CBrush*>(CGdiObject::FromHandle(winplat::GetCurrentObject(m_hDC, OBJ_BRUSH)));
}
CFont* CDC::GetCurrentFont() const {
  return static_cast<CFont*>(CGdiObject::FromHandle(winplat::GetCurrentObject(m_hDC, OBJ_FONT)));
}
CBitmap* CDC::GetCurrentBitmap() const {
  return static_cast<CBitmap*>(CGdiObject::FromHandle(winplat::GetCurrentObject(m_hDC, OBJ_BITMAP)));
}

// Returns the earlier current position. It stays {0,0} if MoveToEx does not fill it.
POINT CDC::MoveTo(int x, int y) {
  POINT previous{};
  winplat::MoveToEx(m_hDC, x, y, &previous);
  return previous;
}
POINT CDC::MoveTo(POINT point) { return MoveTo(point.x, point.y); }
BOOL CDC::LineTo(int x, int y) { return winplat::LineTo(m_hDC, x, y); }
BOOL CDC::LineTo(POINT point) { return LineTo(point.x, point.y); }
BOOL CDC::Polyline(const POINT* points, int count) { return winplat::Polyline(m_hDC, points, count); }
BOOL CDC::PolylineTo(const POINT* points, int count) {
  // A negative count is rejected before the cast, because the cast would turn -1 into a huge
  // DWORD.
  return count < 0 ? FALSE : winplat::PolylineTo(m_hDC, points, static_cast<DWORD>(count));
}
BOOL CDC::PolyPolyline(const POINT* points, const DWORD* counts, int count) {
  return count < 0 ? FALSE : winplat::PolyPolyline(m_hDC, points, counts, static_cast<DWORD>(count));
}
POINT CDC::GetCurrentPosition() const {
  POINT point{};
  winplat::GetCurrentPositionEx(m_hDC, &point);
  return point;
}
int CDC::SetROP2(int mode) { return winplat::SetROP2(m_hDC, mode); }
int CDC::GetROP2() const { return winplat::GetROP2(m_hDC); }

// A null brush draws nothing.
void CDC::FillRect(LPCRECT rect, CBrush* brush) {
  if (brush != nullptr) winplat::FillRect(m_hDC, rect, static_cast<HBRUSH>(brush->m_hObject));
}

// Converts edges to a size. Example: {10,20,50,60} becomes x 10, y 20, width 40, height 40.
void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  if (rect == nullptr) return;
  FillSolidRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, color);
}

void CDC::FillSolidRect(int x, int y, int width, int height, COLORREF color) {
  // As its namesake: the background colour is left set to color.
  winplat::SetBkColor(m_hDC, color);
  const RECT rect{x, y, x + width, y + height};
  // A brush is created and deleted on every call.
  HBRUSH brush = winplat::CreateSolidBrush(color);
  winplat::FillRect(m_hDC, &rect, brush);
  winplat::DeleteObject(brush);
}

void CDC::FrameRect(LPCRECT rect, CBrush* brush) {
  if (brush != nullptr) winplat::FrameRect(m_hDC, rect, static_cast<HBRUSH>(brush->m_hObject));
}

// A null source passes a null DC.
BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int source_x, int source_y, DWORD rop) {
  return winplat::BitBlt(m_hDC, x, y, width, height, source == nullptr ? nullptr : source->m_hDC, source_x,
                         source_y, rop);
}

COLORREF CDC::SetPixel(int x, int y, COLORREF color) { return winplat::SetPixel(m_hDC, x, y, color); }
COLORREF CDC::GetPixel(int x, int y) const { return winplat::GetPixel(m_hDC, x, y); }
COLORREF CDC::SetTextColor(COLORREF color) { return winplat::SetTextColor(m_hDC, color); }
COLORREF CDC::GetTextColor() const { return winplat::GetTextColor(m_hDC); }
COLORREF CDC::SetBkColor(COLORREF color) { return winplat::SetBkColor(m_hDC, color); }
COLORREF CDC::GetBkColor() const { return winplat::GetBkColor(m_hDC); }
int CDC::SetBkMode(int mode) { return winplat::SetBkMode(m_hDC, mode); }
int CDC::GetBkMode() const { return winplat::GetBkMode(m_hDC); }
UINT CDC::SetTextAlign(UINT align) { return winplat::SetTextAlign(m_hDC, align); }
UINT CDC::GetTextAlign() const { return winplat::GetTextAlign(m_hDC); }
int CDC::DrawText(LPCWSTR text, int count, LPRECT rect, UINT format) {
  return winplat::DrawTextW(m_hDC, text, count, rect, format);
}
BOOL CDC::TextOut(int x, int y, LPCWSTR text, int count) {
  return winplat::TextOutW(m_hDC, x, y, text, count);
}
// The size stays {0,0} if the measurement fails.
SIZE CDC::GetTextExtent(LPCWSTR text, int count) const {
  SIZE size{};
  winplat::GetTextExtentPoint32W(m_hDC, text, count, &size);
  return size;
}

// ---------------------------------------------------------------------------
// CWnd
// ---------------------------------------------------------------------------
CWnd::~CWnd() = default;

// Windows have only temporary wrappers, with no permanent map. A wrapper counts as stale once
// IsWindow rejects its handle.
CWnd* CWnd::FromHandle(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  auto& map = t_temporary.windows;
  auto it = map.entries.find(hwnd);
  if (it != map.entries.end()) return it->second.get();
  PruneIfGrown(
      map, [](HWND handle) { return !winplat::IsWindow(handle); },
      [](CWnd& temporary) { temporary.m_hWnd = nullptr; });
  auto created = std::make_unique<CWnd>();
  created->m_hWnd = hwnd;
  CWnd* result = created.get();
  map.entries.emplace(hwnd, std::move(created));
  return result;
}

// The returned CDC is temporary unless its handle is attached to a permanent CDC. Pass it back
// through ReleaseDC on the same thread.
CDC* CWnd::GetDC() {
  HDC hdc = winplat::GetDC(m_hWnd);
  return hdc == nullptr ? nullptr : CDC::FromHandle(hdc);
}

int CWnd::ReleaseDC(CDC* dc) {
  if (dc == nullptr) return 0;
  HDC hdc = dc->m_hDC;
  const int result = winplat::ReleaseDC(m_hWnd, hdc);
  // The temporary wrapper goes with its DC.
  auto& map = t_temporary.dcs;
  auto it = map.entries.find(hdc);
  // The wrapper is erased only if it is the same object as dc. For a temporary, dc is destroyed
  // here and must not be used after the call.
  if (it != map.entries.end() && it->second.get() == dc) {
    dc->m_hDC = dc->m_hAttribDC = nullptr;
    map.entries.erase(it);
  } else if (result != 0 && dc->m_hDC == hdc) {
    dc->Detach();  // an attached CDC: its DC is gone
  }
  return result;
}

void CWnd::GetClientRect(LPRECT rect) const { winplat::GetClientRect(m_hWnd, rect); }
void CWnd::Invalidate(BOOL erase) { winplat::InvalidateRect(m_hWnd, nullptr, erase); }
BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return winplat::PostMessageW(m_hWnd, message, wparam, lparam);
}
// Wraps the window that had the focus before, or returns null if there was none.
CWnd* CWnd::SetFocus() { return FromHandle(winplat::SetFocus(m_hWnd)); }

}  // namespace winplat
