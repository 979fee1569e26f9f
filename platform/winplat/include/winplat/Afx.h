// The MFC-named classes the candlestick view paints through: CGdiObject with
// CPen, CBrush, CFont and CBitmap, the device context CDC, and CWnd for
// CWnd::FromHandle. Thin wrappers over the functions of winplat/Win32.h with
// the ownership rules of their namesakes:
// - A CGdiObject owns the handle it created or attached; its destructor
//   deletes it. Detach gives the handle up.
// - A CDC owns its DC when it created or attached it; its destructor deletes
//   it (DeleteDC). A CDC from CWnd::GetDC is released with CWnd::ReleaseDC.
// - FromHandle returns the object that owns the handle when there is one,
//   otherwise a temporary wrapper that owns nothing; a temporary belongs to
//   the calling thread and stays valid at least until its handle is deleted
//   or released (CWnd::ReleaseDC frees the temporary CDC at once).
// None of the classes may be copied.
#pragma once

#include "winplat/Win32.h"

namespace winplat {

// Thrown (as a pointer, as there) when a constructor cannot create its handle.
class WINPLAT_API CException {
 public:
  virtual ~CException();
  // Frees the exception object.
  void Delete();
};

class WINPLAT_API CResourceException : public CException {};

[[noreturn]] WINPLAT_API void AfxThrowResourceException();

class WINPLAT_API CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject();
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;

  // The owning object of a handle, or a temporary wrapper of the handle's
  // kind (a CPen for a pen, and so on); NULL for NULL.
  static CGdiObject* FromHandle(HGDIOBJ object);

  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  operator HGDIOBJ() const { return m_hObject; }
  // Takes ownership of a handle; FALSE when this object already holds one or object is NULL.
  BOOL Attach(HGDIOBJ object);
  HGDIOBJ Detach();
  // Deletes the owned handle; FALSE when there is none.
  BOOL DeleteObject();
  int GetObject(int size, LPVOID out) const;
  UINT GetObjectType() const;

  HGDIOBJ m_hObject = nullptr;
};

class WINPLAT_API CPen : public CGdiObject {
 public:
  CPen() = default;
  // Throws CResourceException* when the pen cannot be created.
  CPen(int style, int width, COLORREF color);
  static CPen* FromHandle(HPEN pen);
  BOOL CreatePen(int style, int width, COLORREF color);
  operator HPEN() const { return static_cast<HPEN>(m_hObject); }
};

class WINPLAT_API CBrush : public CGdiObject {
 public:
  CBrush() = default;
  // Throws CResourceException* when the brush cannot be created.
  explicit CBrush(COLORREF color);
  static CBrush* FromHandle(HBRUSH brush);
  BOOL CreateSolidBrush(COLORREF color);
  operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
};

class WINPLAT_API CFont : public CGdiObject {
 public:
  CFont() = default;
  static CFont* FromHandle(HFONT font);
  BOOL CreateFontW(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                   BYTE underline, BYTE strike_out, BYTE charset, BYTE out_precision, BYTE clip_precision,
                   BYTE quality, BYTE pitch_and_family, LPCWSTR face_name);
  BOOL CreateFontIndirectW(const LOGFONTW* font);
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

class CDC;

class WINPLAT_API CBitmap : public CGdiObject {
 public:
  CBitmap() = default;
  static CBitmap* FromHandle(HBITMAP bitmap);
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

class WINPLAT_API CDC {
 public:
  CDC() = default;
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  static CDC* FromHandle(HDC hdc);
  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }
  BOOL Attach(HDC hdc);
  HDC Detach();

  // A memory DC compatible with dc (NULL: with the screen).
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();
  // Always FALSE: nothing prints here.
  BOOL IsPrinting() const { return m_bPrinting; }
  int GetDeviceCaps(int index) const;

  // Each returns the previously selected object of the kind (possibly a
  // temporary), NULL on failure.
  CPen* SelectObject(CPen* pen);
  CBrush* SelectObject(CBrush* brush);
  CFont* SelectObject(CFont* font);
  CBitmap* SelectObject(CBitmap* bitmap);
  CGdiObject* SelectObject(CGdiObject* object);
  CGdiObject* SelectStockObject(int index);
  CPen* GetCurrentPen() const;
  CBrush* GetCurrentBrush() const;
  CFont* GetCurrentFont() const;
  CBitmap* GetCurrentBitmap() const;

  POINT MoveTo(int x, int y);
  POINT MoveTo(POINT point);
  BOOL LineTo(int x, int y);
  BOOL LineTo(POINT point);
  BOOL Polyline(const POINT* points, int count);
  BOOL PolylineTo(const POINT* points, int count);
  BOOL PolyPolyline(const POINT* points, const DWORD* counts, int count);
  POINT GetCurrentPosition() const;
  int SetROP2(int mode);
  int GetROP2() const;

  void FillRect(LPCRECT rect, CBrush* brush);
  // Sets the background colour to color and fills the rectangle with it.
  void FillSolidRect(LPCRECT rect, COLORREF color);
  void FillSolidRect(int x, int y, int width, int height, COLORREF color);
  void FrameRect(LPCRECT rect, CBrush* brush);
  BOOL BitBlt(int x, int y, int width, int height, CDC* source, int source_x, int source_y, DWORD rop);
  COLORREF SetPixel(int x, int y, COLORREF color);
  COLORREF GetPixel(int x, int y) const;

  COLORREF SetTextColor(COLORREF color);
  COLORREF GetTextColor() const;
  COLORREF SetBkColor(COLORREF color);
  COLORREF GetBkColor() const;
  int SetBkMode(int mode);
  int GetBkMode() const;
  UINT SetTextAlign(UINT align);
  UINT GetTextAlign() const;
  int DrawText(LPCWSTR text, int count, LPRECT rect, UINT format);
  BOOL TextOut(int x, int y, LPCWSTR text, int count);
  SIZE GetTextExtent(LPCWSTR text, int count) const;

  HDC m_hDC = nullptr;
  HDC m_hAttribDC = nullptr;
  BOOL m_bPrinting = FALSE;
};

class WINPLAT_API CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // A temporary wrapper of the calling thread (owns nothing); NULL for NULL.
  static CWnd* FromHandle(HWND hwnd);
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // A temporary CDC on the window's image; give it back with ReleaseDC.
  CDC* GetDC();
  int ReleaseDC(CDC* dc);
  void GetClientRect(LPRECT rect) const;
  void Invalidate(BOOL erase = TRUE);
  BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  CWnd* SetFocus();

  HWND m_hWnd = nullptr;
};

}  // namespace winplat
