// Placeholder bodies: every declared function fails cleanly until its real
// implementation lands.
#include "winplat/winplat.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace winplat {
// Every function from here through the Gdiplus namespace returns a value-initialized result and
// ignores its arguments. That result is 0 for numbers, FALSE for BOOL, null for handles and
// pointers, and zero for structs. SetLastError stores nothing, so GetLastError reads 0 whatever
// was set before.
DWORD GetLastError() { return {}; }
void SetLastError(DWORD error) {}
// Every thread gets id 0 and the tick count stays at 0, so code that keys state by thread id sees
// one thread, and message timestamps never advance.
DWORD GetCurrentThreadId() { return {}; }
DWORD GetTickCount() { return {}; }
ATOM RegisterClassW(const WNDCLASSW* window_class) { return {}; }
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance) { return {}; }
// A null HWND comes back, so window calls fed from it all receive null.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return {};
}
BOOL DestroyWindow(HWND hwnd) { return {}; }
BOOL IsWindow(HWND hwnd) { return {}; }
BOOL ShowWindow(HWND hwnd, int command) { return {}; }
BOOL IsWindowVisible(HWND hwnd) { return {}; }
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) { return {}; }
BOOL GetClientRect(HWND hwnd, LPRECT rect) { return {}; }
BOOL GetWindowRect(HWND hwnd, LPRECT rect) { return {}; }
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) { return {}; }
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max_count) { return {}; }
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) { return {}; }
BOOL EnumWindows(WNDENUMPROC callback, LPARAM param) { return {}; }
LONG_PTR GetWindowLongW(HWND hwnd, int index) { return {}; }
LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value) { return {}; }
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return {}; }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) { return {}; }
UINT GetClassStyle(HWND hwnd) { return {}; }
// The procedure is never invoked, and the result is 0 for every message.
LRESULT CallWindowProcW(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return {};
}
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) { return {}; }
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) { return {}; }
BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) { return {}; }
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) { return {}; }
void PostQuitMessage(int exit_code) {}
// A loop of the form while (GetMessageW(...)) ends at once, because the 0 result reads as WM_QUIT
// and msg is never written.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT min_filter, UINT max_filter) { return {}; }
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT min_filter, UINT max_filter, UINT remove) { return {}; }
// WaitMessage returns FALSE immediately and never blocks.
BOOL WaitMessage() { return {}; }
LRESULT DispatchMessageW(const MSG* msg) { return {}; }
BOOL TranslateMessage(const MSG* msg) { return {}; }
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) { return {}; }
BOOL ValidateRect(HWND hwnd, const RECT* rect) { return {}; }
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) { return {}; }
BOOL UpdateWindow(HWND hwnd) { return {}; }
// BeginPaint returns a null HDC and leaves the PAINTSTRUCT untouched; EndPaint accepts it and
// returns FALSE.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) { return {}; }
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) { return {}; }
HWND SetFocus(HWND hwnd) { return {}; }
HWND GetFocus() { return {}; }
// GetCursorPos never writes point, so a caller that zero-initializes it reads (0,0).
BOOL GetCursorPos(LPPOINT point) { return {}; }
BOOL ScreenToClient(HWND hwnd, LPPOINT point) { return {}; }
BOOL ClientToScreen(HWND hwnd, LPPOINT point) { return {}; }
SHORT GetKeyState(int virtual_key) { return {}; }
UINT GetDoubleClickTime() { return {}; }
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) { return {}; }
BOOL _TrackMouseEvent(LPTRACKMOUSEEVENT track) { return {}; }
// None of the rectangle helpers writes its output. For example, SetRect(&r, 1, 2, 3, 4) leaves r
// unchanged and returns FALSE, and IsRectEmpty returns FALSE even for an empty rectangle.
BOOL PtInRect(const RECT* rect, POINT point) { return {}; }
BOOL OffsetRect(LPRECT rect, int dx, int dy) { return {}; }
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) { return {}; }
BOOL SetRectEmpty(LPRECT rect) { return {}; }
BOOL IsRectEmpty(const RECT* rect) { return {}; }
BOOL InflateRect(LPRECT rect, int dx, int dy) { return {}; }
BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b) { return {}; }
BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b) { return {}; }
BOOL EqualRect(const RECT* a, const RECT* b) { return {}; }
BOOL CopyRect(LPRECT out, const RECT* in) { return {}; }
// Every DC, pen, brush, font and bitmap request yields null. CPen and CBrush below depend on that
// result from CreatePen and CreateSolidBrush.
HDC GetDC(HWND hwnd) { return {}; }
int ReleaseDC(HWND hwnd, HDC hdc) { return {}; }
HDC CreateCompatibleDC(HDC hdc) { return {}; }
BOOL DeleteDC(HDC hdc) { return {}; }
int GetDeviceCaps(HDC hdc, int index) { return {}; }
HPEN CreatePen(int style, int width, COLORREF color) { return {}; }
HBRUSH CreateSolidBrush(COLORREF color) { return {}; }
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision,
                  DWORD quality, DWORD pitch_and_family, LPCWSTR face_name) {
  return {};
}
HFONT CreateFontIndirectW(const LOGFONTW* font) { return {}; }
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) { return {}; }
HGDIOBJ GetStockObject(int index) { return {}; }
BOOL DeleteObject(HGDIOBJ object) { return {}; }
DWORD GetObjectType(HGDIOBJ object) { return {}; }
int GetObjectW(HGDIOBJ object, int size, LPVOID out) { return {}; }
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) { return {}; }
HGDIOBJ GetCurrentObject(HDC hdc, UINT kind) { return {}; }
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) { return {}; }
BOOL LineTo(HDC hdc, int x, int y) { return {}; }
BOOL GetCurrentPositionEx(HDC hdc, LPPOINT point) { return {}; }
int SetROP2(HDC hdc, int mode) { return {}; }
int GetROP2(HDC hdc) { return {}; }
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) { return {}; }
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) { return {}; }
BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
            DWORD rop) {
  return {};
}
// These colour calls return 0 rather than CLR_INVALID, unlike the CDC methods further down.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) { return {}; }
COLORREF GetPixel(HDC hdc, int x, int y) { return {}; }
COLORREF SetTextColor(HDC hdc, COLORREF color) { return {}; }
COLORREF GetTextColor(HDC hdc) { return {}; }
COLORREF SetBkColor(HDC hdc, COLORREF color) { return {}; }
COLORREF GetBkColor(HDC hdc) { return {}; }
int SetBkMode(HDC hdc, int mode) { return {}; }
int GetBkMode(HDC hdc) { return {}; }
UINT SetTextAlign(HDC hdc, UINT align) { return {}; }
UINT GetTextAlign(HDC hdc) { return {}; }
int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format) { return {}; }
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) { return {}; }
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) { return {}; }
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* metrics) { return {}; }
// Injected input is dropped, and each call reports FALSE.
BOOL InjectMouseMove(HWND hwnd, int x, int y, InjectTime time) { return {}; }
BOOL InjectMouseButton(HWND hwnd, int x, int y, MouseButton button, bool down, InjectTime time) { return {}; }
BOOL InjectMouseWheel(HWND hwnd, int x, int y, int delta, InjectTime time) { return {}; }
BOOL InjectMouseLeave(HWND hwnd, InjectTime time) { return {}; }
BOOL InjectKey(UINT virtual_key, bool down, InjectTime time) { return {}; }
// Returns 0 and creates no descriptor; WaitMessageTimeout returns FALSE without waiting.
int GetMessageQueueFd() { return {}; }
BOOL WaitMessageTimeout(DWORD timeout_ms) { return {}; }
// The observer is not stored and id 0 is returned; RemoveWindowObserver ignores any id.
int AddWindowObserver(WindowObserver observer) { return {}; }
void RemoveWindowObserver(int id) {}
// The pixel and PNG calls return FALSE and leave out and any file untouched.
BOOL CopyWindowPixels(HWND hwnd, RgbImage* out) { return {}; }
BOOL CopyBitmapPixels(HBITMAP bitmap, RgbImage* out) { return {}; }
BOOL SaveWindowPng(HWND hwnd, const std::string& path) { return {}; }
BOOL SaveImagePng(const RgbImage& image, const std::string& path) { return {}; }
BOOL LoadImagePng(const std::string& path, RgbImage* out) { return {}; }
// Reports 0 live objects for every kind.
long GetLiveObjectCount(ObjectKind kind) { return {}; }
BOOL GetFontFamily(HFONT font, std::string* family) { return {}; }
BOOL FontCoversText(HFONT font, LPCWSTR text) { return {}; }
namespace Gdiplus {
// token and output are not written, so a caller must not rely on them after this call;
// GdiplusShutdown accepts any token.
GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  return GdiplusNotInitialized;
}
void GdiplusShutdown(ULONG_PTR token) {}
namespace DllExports {
// Each flat entry point returns GdiplusNotInitialized without writing its out parameter, so
// graphics and pen pointers should start null to be tested afterwards.
GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) { return GdiplusNotInitialized; }
}  // namespace DllExports
namespace DllExports {
GpStatus GdipDeleteGraphics(GpGraphics* graphics) { return GdiplusNotInitialized; }
}  // namespace DllExports
namespace DllExports {
GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) { return GdiplusNotInitialized; }
}  // namespace DllExports
namespace DllExports {
GpStatus GdipDeletePen(GpPen* pen) { return GdiplusNotInitialized; }
}  // namespace DllExports
namespace DllExports {
GpStatus GdipSetPenMode(GpPen* pen, PenAlignment alignment) { return GdiplusNotInitialized; }
}  // namespace DllExports
namespace DllExports {
GpStatus GdipSetPenDashStyle(GpPen* pen, DashStyle style) { return GdiplusNotInitialized; }
}  // namespace DllExports
namespace DllExports {
GpStatus GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height) {
  return GdiplusNotInitialized;
}
}  // namespace DllExports
namespace DllExports {
GpStatus GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height) {
  return GdiplusNotInitialized;
}
}  // namespace DllExports
}  // namespace Gdiplus
}  // namespace winplat

namespace winplat {
CException::~CException() = default;
// Delete frees this with delete, so it fits only heap objects. AfxThrowResourceException throws a
// pointer made by new, so handlers catch CException-derived pointers and call Delete.
void CException::Delete() { delete this; }
void AfxThrowResourceException() { throw new CResourceException(); }

// The destructor frees only a handle still attached; after Detach nothing is freed.
CGdiObject::~CGdiObject() { DeleteObject(); }
// Returns null for every handle, and no wrapper objects are kept.
CGdiObject* CGdiObject::FromHandle(HGDIOBJ) { return nullptr; }
// Attach refuses a null handle, and also refuses when a handle is already held, returning FALSE
// and keeping the old one.
BOOL CGdiObject::Attach(HGDIOBJ object) {
  if (m_hObject != nullptr || object == nullptr) return FALSE;
  m_hObject = object;
  return TRUE;
}
HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ object = m_hObject;
  m_hObject = nullptr;
  return object;
}
// The member is cleared before the free call, so m_hObject is null even if freeing reports
// failure; the free call's result is returned.
BOOL CGdiObject::DeleteObject() {
  if (m_hObject == nullptr) return FALSE;
  return winplat::DeleteObject(Detach());
}
// These calls forward whatever handle is held, including null.
int CGdiObject::GetObject(int size, LPVOID out) const { return winplat::GetObjectW(m_hObject, size, out); }
UINT CGdiObject::GetObjectType() const { return winplat::GetObjectType(m_hObject); }

CPen::CPen(int style, int width, COLORREF color) {
  // winplat::CreatePen here returns null, so Attach fails and this constructor throws on every
  // call.
  if (!CreatePen(style, width, color)) AfxThrowResourceException();
}
CPen* CPen::FromHandle(HPEN) { return nullptr; }
// Returns FALSE when this object already holds a handle, since Attach refuses then.
BOOL CPen::CreatePen(int style, int width, COLORREF color) {
  return Attach(winplat::CreatePen(style, width, color));
}
CBrush::CBrush(COLORREF color) {
  // Like CPen: winplat::CreateSolidBrush returns null, so this constructor throws on every call.
  if (!CreateSolidBrush(color)) AfxThrowResourceException();
}
CBrush* CBrush::FromHandle(HBRUSH) { return nullptr; }
BOOL CBrush::CreateSolidBrush(COLORREF color) { return Attach(winplat::CreateSolidBrush(color)); }
CFont* CFont::FromHandle(HFONT) { return nullptr; }
// The font creation methods return FALSE and attach nothing.
BOOL CFont::CreateFontW(int, int, int, int, int, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE, BYTE, LPCWSTR) {
  return FALSE;
}
BOOL CFont::CreateFontIndirectW(const LOGFONTW*) { return FALSE; }
CBitmap* CBitmap::FromHandle(HBITMAP) { return nullptr; }
BOOL CBitmap::CreateCompatibleBitmap(CDC*, int, int) { return FALSE; }

// The destructor leaves m_hDC as is, with nothing released.
CDC::~CDC() = default;
CDC* CDC::FromHandle(HDC) { return nullptr; }
// Unlike CGdiObject::Attach, this overwrites both handles with no check for null or an existing DC
// and returns TRUE every time.
BOOL CDC::Attach(HDC hdc) {
  m_hDC = m_hAttribDC = hdc;
  return TRUE;
}
// Detach returns the drawing DC and clears both it and the attribute DC.
HDC CDC::Detach() {
  HDC hdc = m_hDC;
  m_hDC = m_hAttribDC = nullptr;
  return hdc;
}
// The CDC operations below change nothing. Creation and deletion report FALSE, and device caps are
// 0.
BOOL CDC::CreateCompatibleDC(CDC*) { return FALSE; }
BOOL CDC::DeleteDC() { return FALSE; }
int CDC::GetDeviceCaps(int) const { return 0; }
// Each SelectObject overload returns null, so code that saves the previous object to restore later
// gets null back.
CPen* CDC::SelectObject(CPen*) { return nullptr; }
CBrush* CDC::SelectObject(CBrush*) { return nullptr; }
CFont* CDC::SelectObject(CFont*) { return nullptr; }
CBitmap* CDC::SelectObject(CBitmap*) { return nullptr; }
CGdiObject* CDC::SelectObject(CGdiObject*) { return nullptr; }
CGdiObject* CDC::SelectStockObject(int) { return nullptr; }
CPen* CDC::GetCurrentPen() const { return nullptr; }
CBrush* CDC::GetCurrentBrush() const { return nullptr; }
CFont* CDC::GetCurrentFont() const { return nullptr; }
CBitmap* CDC::GetCurrentBitmap() const { return nullptr; }
// MoveTo returns (0,0) as the previous position, and LineTo reports FALSE.
POINT CDC::MoveTo(int, int) { return {}; }
POINT CDC::MoveTo(POINT) { return {}; }
BOOL CDC::LineTo(int, int) { return FALSE; }
BOOL CDC::LineTo(POINT) { return FALSE; }
POINT CDC::GetCurrentPosition() const { return {}; }
int CDC::SetROP2(int) { return 0; }
int CDC::GetROP2() const { return 0; }
void CDC::FillRect(LPCRECT, CBrush*) {}
void CDC::FillSolidRect(LPCRECT, COLORREF) {}
void CDC::FillSolidRect(int, int, int, int, COLORREF) {}
void CDC::FrameRect(LPCRECT, CBrush*) {}
BOOL CDC::BitBlt(int, int, int, int, CDC*, int, int, DWORD) { return FALSE; }
// Pixel calls return CLR_INVALID, while the text and background colour getters and setters return
// 0.
COLORREF CDC::SetPixel(int, int, COLORREF) { return CLR_INVALID; }
COLORREF CDC::GetPixel(int, int) const { return CLR_INVALID; }
COLORREF CDC::SetTextColor(COLORREF) { return 0; }
COLORREF CDC::GetTextColor() const { return 0; }
COLORREF CDC::SetBkColor(COLORREF) { return 0; }
COLORREF CDC::GetBkColor() const { return 0; }
int CDC::SetBkMode(int) { return 0; }
int CDC::GetBkMode() const { return 0; }
UINT CDC::SetTextAlign(UINT) { return 0; }
UINT CDC::GetTextAlign() const { return 0; }
// DrawText reports height 0 and GetTextExtent a zero SIZE, so layout based on them collapses to
// zero size.
int CDC::DrawText(LPCWSTR, int, LPRECT, UINT) { return 0; }
BOOL CDC::TextOut(int, int, LPCWSTR, int) { return FALSE; }
SIZE CDC::GetTextExtent(LPCWSTR, int) const { return {}; }

CWnd::~CWnd() = default;
// FromHandle returns null for every handle, so SetFocus below returns null every time.
CWnd* CWnd::FromHandle(HWND) { return nullptr; }
// No CDC is handed out, and ReleaseDC reports 0.
CDC* CWnd::GetDC() { return nullptr; }
int CWnd::ReleaseDC(CDC*) { return 0; }
// The return value of winplat::GetClientRect is dropped, so rect holds whatever that call left in
// it.
void CWnd::GetClientRect(LPRECT rect) const { winplat::GetClientRect(m_hWnd, rect); }
// A null rectangle marks the whole client area for repaint.
void CWnd::Invalidate(BOOL erase) { winplat::InvalidateRect(m_hWnd, nullptr, erase); }
BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return winplat::PostMessageW(m_hWnd, message, wparam, lparam);
}
CWnd* CWnd::SetFocus() { return FromHandle(winplat::SetFocus(m_hWnd)); }
}  // namespace winplat
