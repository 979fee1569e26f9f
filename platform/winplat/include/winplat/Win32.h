// Windows, messages and GDI drawing of the window and drawing layer.
//
// The layer stands in for the small part of the desktop windowing and
// drawing interface that the candlestick view and its host programs use.
// Everything lives in namespace winplat under the names and with the values
// that code written for that interface expects, so that code reads as it
// would there after `using namespace winplat;`.
//
// Headless: a window is an entry in one process-wide table with a client
// image in memory (32-bit pixels 0x00RRGGBB); a presentation backend shows
// it (winplat/Host.h). All handles carry a generation: a handle of a
// destroyed window or deleted object stays invalid for good, every call
// with it fails cleanly, and its value is never handed out again.
//
// Differences a caller may notice:
// - WCHAR is wchar_t (32 bits on this system); every wide text is a
//   sequence of Unicode code points.
// - LONG is 32 bits as there, but the window slots read and written by
//   GetWindowLongW/SetWindowLongW are pointer-sized (LONG_PTR), so a
//   procedure or an object address fits in GWL_WNDPROC and GWL_USERDATA.
// - Windows have no parent/child hierarchy and no non-client area: the
//   client area is the whole window.
// - Posted and injected input messages share one bounded queue per thread.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(WINPLAT_BUILDING)
#define WINPLAT_API __attribute__((visibility("default")))
#else
#define WINPLAT_API
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif

namespace winplat {

static_assert(sizeof(void*) == 8, "the layer packs a generation into pointer-sized handles");

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------
using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ATOM = WORD;
using COLORREF = DWORD;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using TCHAR = wchar_t;
using LPTSTR = wchar_t*;
using LPCTSTR = const wchar_t*;
using LPVOID = void*;
using LPDWORD = DWORD*;

// Handles: distinct pointer types that are never dereferenced.
struct HWND__;
struct HDC__;
struct HPEN__;
struct HBRUSH__;
struct HFONT__;
struct HBITMAP__;
struct HINSTANCE__;
struct HMENU__;
struct HICON__;
using HWND = HWND__*;
using HDC = HDC__*;
using HGDIOBJ = void*;
using HPEN = HPEN__*;
using HBRUSH = HBRUSH__*;
using HFONT = HFONT__*;
using HBITMAP = HBITMAP__*;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE__*;
using HMENU = HMENU__*;
using HICON = HICON__*;
using HCURSOR = HICON__*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;

struct SIZE {
  LONG cx;
  LONG cy;
};
using LPSIZE = SIZE*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;  // filled by BeginPaint when the update region asks for erasing
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

// lParam of WM_CREATE.
struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct TRACKMOUSEEVENT {
  DWORD cbSize;  // must be sizeof(TRACKMOUSEEVENT)
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
using LPTRACKMOUSEEVENT = TRACKMOUSEEVENT*;

constexpr int LF_FACESIZE = 32;

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
};

// ---------------------------------------------------------------------------
// Helpers that are macros there
// ---------------------------------------------------------------------------
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<DWORD>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(int low, int high) {
  return static_cast<WPARAM>(static_cast<DWORD>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lp))); }
constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lp))); }
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM wp) { return static_cast<SHORT>(HIWORD(wp)); }
constexpr int GET_KEYSTATE_WPARAM(WPARAM wp) { return LOWORD(wp); }

// ---------------------------------------------------------------------------
// Constants (the values of the platform)
// ---------------------------------------------------------------------------
// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Key state flags in the wParam of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

constexpr int WHEEL_DELTA = 120;

// Virtual keys ('0'..'9' and 'A'..'Z' are their ASCII codes).
constexpr UINT VK_LBUTTON = 0x01;
constexpr UINT VK_RBUTTON = 0x02;
constexpr UINT VK_MBUTTON = 0x04;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_ADD = 0x6B;
constexpr UINT VK_SUBTRACT = 0x6D;
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F12 = 0x7B;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;

// Window styles (stored and returned; only WS_VISIBLE has an effect).
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Window slots of GetWindowLongW / SetWindowLongW (pointer-sized here).
constexpr int GWL_WNDPROC = -4;
constexpr int GWL_HINSTANCE = -6;
constexpr int GWL_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_USERDATA = -21;
constexpr int GWLP_WNDPROC = GWL_WNDPROC;
constexpr int GWLP_USERDATA = GWL_USERDATA;

// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// WM_SIZE wParam.
constexpr WPARAM SIZE_RESTORED = 0;

// PeekMessageW.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// _TrackMouseEvent.
constexpr DWORD TME_HOVER = 0x00000001;
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_NONCLIENT = 0x00000010;
constexpr DWORD TME_QUERY = 0x40000000;
constexpr DWORD TME_CANCEL = 0x80000000;
constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;

// DrawTextW formats.
constexpr UINT DT_TOP = 0x00000000;
constexpr UINT DT_LEFT = 0x00000000;
constexpr UINT DT_CENTER = 0x00000001;
constexpr UINT DT_RIGHT = 0x00000002;
constexpr UINT DT_VCENTER = 0x00000004;
constexpr UINT DT_BOTTOM = 0x00000008;
constexpr UINT DT_WORDBREAK = 0x00000010;
constexpr UINT DT_SINGLELINE = 0x00000020;
constexpr UINT DT_EXPANDTABS = 0x00000040;
constexpr UINT DT_NOCLIP = 0x00000100;
constexpr UINT DT_CALCRECT = 0x00000400;
constexpr UINT DT_NOPREFIX = 0x00000800;

// SetTextAlign (used by TextOutW).
constexpr UINT TA_NOUPDATECP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Binary raster operations of lines (SetROP2).
constexpr int R2_BLACK = 1;
constexpr int R2_NOTMERGEPEN = 2;
constexpr int R2_MASKNOTPEN = 3;
constexpr int R2_NOTCOPYPEN = 4;
constexpr int R2_MASKPENNOT = 5;
constexpr int R2_NOT = 6;
constexpr int R2_XORPEN = 7;
constexpr int R2_NOTMASKPEN = 8;
constexpr int R2_MASKPEN = 9;
constexpr int R2_NOTXORPEN = 10;
constexpr int R2_NOP = 11;
constexpr int R2_MERGENOTPEN = 12;
constexpr int R2_COPYPEN = 13;
constexpr int R2_MERGEPENNOT = 14;
constexpr int R2_MERGEPEN = 15;
constexpr int R2_WHITE = 16;

// Ternary raster operations of BitBlt (every one of the 256 is evaluated).
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD NOTSRCERASE = 0x001100A6;
constexpr DWORD MERGEPAINT = 0x00BB0226;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// GetDeviceCaps.
constexpr int TECHNOLOGY = 2;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int DT_RASDISPLAY = 1;
constexpr int RC_BITBLT = 0x0001;
constexpr int RC_BITMAP64 = 0x0008;
constexpr int RC_DI_BITMAP = 0x0080;

// Pens and brushes.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;  // drawn solid
constexpr int PS_DOT = 2;   // drawn solid
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;  // drawn solid
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;

// Fonts.
constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SHIFTJIS_CHARSET = 128;
constexpr BYTE HANGUL_CHARSET = 129;
constexpr BYTE GB2312_CHARSET = 134;
constexpr BYTE CHINESEBIG5_CHARSET = 136;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE NONANTIALIASED_QUALITY = 3;
constexpr BYTE ANTIALIASED_QUALITY = 4;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FF_DONTCARE = 0;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// GetObjectType / GetCurrentObject.
constexpr DWORD OBJ_PEN = 1;
constexpr DWORD OBJ_BRUSH = 2;
constexpr DWORD OBJ_DC = 3;
constexpr DWORD OBJ_FONT = 6;
constexpr DWORD OBJ_BITMAP = 7;
constexpr DWORD OBJ_MEMDC = 10;

// GetLastError codes the layer sets.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// Capacity of one thread's message queue (posted and injected messages);
// a post to a full queue fails with ERROR_NOT_ENOUGH_QUOTA.
constexpr std::size_t kMessageQueueCapacity = 10000;

// Largest bitmap the layer creates: each side at most 32767 pixels (the
// 16-bit coordinate range of mouse messages) and at most 2^26 pixels.
constexpr int kMaxBitmapSide = 32767;
constexpr std::int64_t kMaxBitmapPixels = std::int64_t{1} << 26;

// ---------------------------------------------------------------------------
// Errors and threads
// ---------------------------------------------------------------------------
WINPLAT_API DWORD GetLastError();
WINPLAT_API void SetLastError(DWORD error);
// The calling thread's id (the kernel's thread id).
WINPLAT_API DWORD GetCurrentThreadId();
// Milliseconds of a monotonic clock; wraps after 49.7 days as there.
WINPLAT_API DWORD GetTickCount();

// ---------------------------------------------------------------------------
// Window classes and windows
// ---------------------------------------------------------------------------
// Registers a class by name (process-wide); 0 when the name is taken or empty.
WINPLAT_API ATOM RegisterClassW(const WNDCLASSW* window_class);
WINPLAT_API BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);

// Creates a window owned by the calling thread: its messages go to this
// thread's queue and only this thread destroys it. x and y place the window
// on the virtual screen (CW_USEDEFAULT: 0), width and height are its client
// size (CW_USEDEFAULT: 640 x 480). The procedure receives WM_CREATE (a return
// of -1 fails the creation) and then WM_SIZE, both on this thread; the whole
// window starts invalid, so the first GetMessageW yields WM_PAINT. NULL when
// the class is unknown or the size is beyond kMaxBitmapSide/kMaxBitmapPixels.
// The parent, menu and instance are stored only.
WINPLAT_API HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                                 int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                 LPVOID param);
// Sends WM_DESTROY and WM_NCDESTROY to the procedure, then invalidates the
// handle; messages still queued for it are dropped. Only the owner thread may
// destroy a window (FALSE, ERROR_ACCESS_DENIED otherwise).
WINPLAT_API BOOL DestroyWindow(HWND hwnd);
// TRUE while the handle names a live window.
WINPLAT_API BOOL IsWindow(HWND hwnd);
WINPLAT_API BOOL ShowWindow(HWND hwnd, int command);
WINPLAT_API BOOL IsWindowVisible(HWND hwnd);
// Moves and resizes; a new size keeps the overlapping pixels, blackens the
// rest and invalidates the whole window. WM_SIZE (and WM_MOVE) are sent when
// called on the owner thread and posted otherwise.
WINPLAT_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
WINPLAT_API BOOL GetClientRect(HWND hwnd, LPRECT rect);
WINPLAT_API BOOL GetWindowRect(HWND hwnd, LPRECT rect);
WINPLAT_API BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
// Copies at most max_count - 1 characters and a terminator; returns the count copied.
WINPLAT_API int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max_count);
WINPLAT_API DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id);
// Calls the callback for every live window (a snapshot taken first; the
// callback runs without any layer lock); stops when it returns FALSE.
WINPLAT_API BOOL EnumWindows(WNDENUMPROC callback, LPARAM param);

// Window slots (GWL_WNDPROC, GWL_USERDATA, GWL_STYLE, GWL_EXSTYLE, GWL_ID,
// GWL_HINSTANCE). SetWindowLongW returns the previous value; both return 0
// with ERROR_INVALID_WINDOW_HANDLE for a stale handle.
WINPLAT_API LONG_PTR GetWindowLongW(HWND hwnd, int index);
WINPLAT_API LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value);
WINPLAT_API LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
WINPLAT_API LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
// The style of the window's class (CS_*).
WINPLAT_API UINT GetClassStyle(HWND hwnd);

// Calls procedure (when not null) with the four arguments, on the calling thread.
WINPLAT_API LRESULT CallWindowProcW(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Default handling: WM_PAINT validates the window (BeginPaint/EndPaint),
// WM_ERASEBKGND fills with the class background, WM_CLOSE destroys the
// window; everything else returns 0.
WINPLAT_API LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------
// Queues a message for the window's owner thread. Never blocks, never calls a
// procedure, safe from any thread. FALSE for a NULL or stale window
// (ERROR_INVALID_WINDOW_HANDLE) or a full queue (ERROR_NOT_ENOUGH_QUOTA).
// A message still queued when its window is destroyed is dropped.
WINPLAT_API BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Queues a message with no window for the given thread (which must have a queue).
WINPLAT_API BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
// Calls the window's procedure directly; only on the owner thread (0 and
// ERROR_ACCESS_DENIED elsewhere).
WINPLAT_API LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Makes the next GetMessageW of this thread return 0 with WM_QUIT once the
// queue has no other posted message.
WINPLAT_API void PostQuitMessage(int exit_code);

// Retrieval order: posted and injected messages in arrival order, then
// WM_QUIT, then WM_PAINT for a window of this thread with a non-empty update
// region. hwnd filters by window (NULL: any; (HWND)-1: thread messages only);
// min/max filter by message number (0, 0: all). GetMessageW blocks and
// returns 0 for WM_QUIT, 1 otherwise.
WINPLAT_API BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT min_filter, UINT max_filter);
WINPLAT_API BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT min_filter, UINT max_filter, UINT remove);
// Blocks until this thread's queue has something to retrieve.
WINPLAT_API BOOL WaitMessage();
// Calls the procedure that the message's window has at dispatch time and
// returns its result (0 for a stale window or a thread message).
WINPLAT_API LRESULT DispatchMessageW(const MSG* msg);
// No keyboard translation is done: always FALSE.
WINPLAT_API BOOL TranslateMessage(const MSG* msg);

// ---------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------
// Adds rect (NULL: the whole client area) to the update region (kept as its
// bounding rectangle); safe from any thread; wakes the owner thread.
WINPLAT_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
WINPLAT_API BOOL ValidateRect(HWND hwnd, const RECT* rect);
WINPLAT_API BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
// Sends WM_PAINT at once when the update region is not empty (owner thread only).
WINPLAT_API BOOL UpdateWindow(HWND hwnd);
// Returns a DC on the window's image, fills paint with the update rectangle
// (erasing it with the class background first when asked) and validates the
// window. EndPaint releases the DC and reports the window as painted.
WINPLAT_API HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
WINPLAT_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// ---------------------------------------------------------------------------
// Focus, pointer and mouse tracking
// ---------------------------------------------------------------------------
// One keyboard focus for the process. Sends WM_KILLFOCUS to the old and
// WM_SETFOCUS to the new window (sent on their owner thread, posted to other
// threads). Returns the previous focus window.
WINPLAT_API HWND SetFocus(HWND hwnd);
WINPLAT_API HWND GetFocus();
// The pointer's position on the virtual screen, as the last injected input left it.
WINPLAT_API BOOL GetCursorPos(LPPOINT point);
WINPLAT_API BOOL ScreenToClient(HWND hwnd, LPPOINT point);
WINPLAT_API BOOL ClientToScreen(HWND hwnd, LPPOINT point);
// High bit set while a key or mouse button (VK_*) is held, from injected input.
WINPLAT_API SHORT GetKeyState(int virtual_key);
// Milliseconds within which a second click is a double click (500).
WINPLAT_API UINT GetDoubleClickTime();
// One-shot leave notification: with TME_LEAVE, WM_MOUSELEAVE is posted once
// when the pointer leaves the window's client area, or at once when it is
// already outside; each request yields at most one. TME_CANCEL withdraws a
// request, TME_QUERY fills the structure with the current request. TME_HOVER
// is accepted and stored; no WM_MOUSEHOVER is generated. FALSE for a wrong
// cbSize or a stale window.
WINPLAT_API BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track);
WINPLAT_API BOOL _TrackMouseEvent(LPTRACKMOUSEEVENT track);

// ---------------------------------------------------------------------------
// Rectangles
// ---------------------------------------------------------------------------
// Left and top edges inside, right and bottom edges outside.
WINPLAT_API BOOL PtInRect(const RECT* rect, POINT point);
WINPLAT_API BOOL OffsetRect(LPRECT rect, int dx, int dy);
WINPLAT_API BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
WINPLAT_API BOOL SetRectEmpty(LPRECT rect);
WINPLAT_API BOOL IsRectEmpty(const RECT* rect);
WINPLAT_API BOOL InflateRect(LPRECT rect, int dx, int dy);
WINPLAT_API BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b);
WINPLAT_API BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b);
WINPLAT_API BOOL EqualRect(const RECT* a, const RECT* b);
WINPLAT_API BOOL CopyRect(LPRECT out, const RECT* in);

// ---------------------------------------------------------------------------
// Device contexts
// ---------------------------------------------------------------------------
// A DC draws into the image of a window (GetDC, BeginPaint) or into the
// bitmap selected into a memory DC (CreateCompatibleDC). A memory DC starts
// with a 1 x 1 stock bitmap on which drawing does nothing. Defaults: black
// pen, white brush, system font, text colour black, background white and
// OPAQUE, TA_LEFT | TA_TOP, R2_COPYPEN, current position (0, 0).
// A DC is meant for one thread at a time; every call is nevertheless safe
// from any thread, and a stale DC fails.
WINPLAT_API HDC GetDC(HWND hwnd);
// Releases a DC of GetDC and reports the window as painted.
WINPLAT_API int ReleaseDC(HWND hwnd, HDC hdc);
WINPLAT_API HDC CreateCompatibleDC(HDC hdc);
WINPLAT_API BOOL DeleteDC(HDC hdc);
// Raster capabilities: RASTERCAPS is RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP;
// also TECHNOLOGY, HORZRES/VERTRES (the target's size), BITSPIXEL (32),
// PLANES (1), NUMCOLORS (-1), LOGPIXELSX/Y (96); 0 for anything else.
WINPLAT_API int GetDeviceCaps(HDC hdc, int index);

// ---------------------------------------------------------------------------
// GDI objects
// ---------------------------------------------------------------------------
// Pens draw solid whatever their style (PS_NULL draws nothing); width 0 or 1
// is one pixel.
WINPLAT_API HPEN CreatePen(int style, int width, COLORREF color);
WINPLAT_API HBRUSH CreateSolidBrush(COLORREF color);
// Fonts are resolved through fontconfig: the face name is the family asked
// for; a Chinese, Japanese or Korean character set (or a well-known Chinese
// face name) asks for a face that covers that language. A positive height is
// the cell height in pixels, a negative one the character (em) height.
WINPLAT_API HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight,
                              DWORD italic, DWORD underline, DWORD strike_out, DWORD charset,
                              DWORD out_precision, DWORD clip_precision, DWORD quality,
                              DWORD pitch_and_family, LPCWSTR face_name);
WINPLAT_API HFONT CreateFontIndirectW(const LOGFONTW* font);
// A zero-filled bitmap of the given size, 32 bits per pixel. NULL (and
// nothing allocated) for a stale DC, a side of 0 or less, or a size beyond
// kMaxBitmapSide / kMaxBitmapPixels.
WINPLAT_API HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// Stock objects are never deleted (DeleteObject on one succeeds and does nothing).
WINPLAT_API HGDIOBJ GetStockObject(int index);
// Deletes a pen, brush, font or bitmap; the handle is stale from then on. A
// DC that has the object selected keeps drawing with it until it selects
// another. A bitmap selected into a DC is not deleted (FALSE).
WINPLAT_API BOOL DeleteObject(HGDIOBJ object);
// OBJ_PEN, OBJ_BRUSH, OBJ_FONT, OBJ_BITMAP, OBJ_DC, OBJ_MEMDC; 0 when stale.
WINPLAT_API DWORD GetObjectType(HGDIOBJ object);
// Fills LOGPEN, LOGBRUSH, LOGFONTW or BITMAP; returns the bytes written, 0 on failure.
WINPLAT_API int GetObjectW(HGDIOBJ object, int size, LPVOID out);
// Selects a pen, brush, font or (memory DC only) bitmap and returns the
// previous object of that kind; NULL on failure (stale DC or object, a bitmap
// already selected into another DC, a bitmap into a window DC).
WINPLAT_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// The selected object of a kind (OBJ_PEN, OBJ_BRUSH, OBJ_FONT, OBJ_BITMAP).
WINPLAT_API HGDIOBJ GetCurrentObject(HDC hdc, UINT kind);

// ---------------------------------------------------------------------------
// Drawing. Pixels follow the platform's rules exactly:
// - a line lights its start pixel and every pixel up to, not including, its
//   end pixel; a 2-pixel pen adds the row below (horizontal) or the column
//   right (vertical) of each pixel;
// - fills cover left..right-1 and top..bottom-1;
// - FrameRect draws the 1-pixel border inside the rectangle.
// Everything is clipped to the target image.
// ---------------------------------------------------------------------------
WINPLAT_API BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous);
WINPLAT_API BOOL LineTo(HDC hdc, int x, int y);
WINPLAT_API BOOL GetCurrentPositionEx(HDC hdc, LPPOINT point);
// Connected lines, each segment drawn as LineTo draws it, in order, in one
// call. Polyline joins count points (at least 2) and leaves the current
// position alone; PolylineTo starts at the current position and moves it to
// the last point; PolyPolyline draws count polylines, the i-th of counts[i]
// points (each at least 2), and leaves the position alone. FALSE, drawing
// nothing, for too few points.
WINPLAT_API BOOL Polyline(HDC hdc, const POINT* points, int count);
WINPLAT_API BOOL PolylineTo(HDC hdc, const POINT* points, DWORD count);
WINPLAT_API BOOL PolyPolyline(HDC hdc, const POINT* points, const DWORD* counts, DWORD count);
WINPLAT_API int SetROP2(HDC hdc, int mode);
WINPLAT_API int GetROP2(HDC hdc);
WINPLAT_API int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
WINPLAT_API int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
WINPLAT_API BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x,
                        int source_y, DWORD rop);
WINPLAT_API COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
// CLR_INVALID outside the image or for a stale DC.
WINPLAT_API COLORREF GetPixel(HDC hdc, int x, int y);
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Text attributes. Each setter returns the previous value.
WINPLAT_API COLORREF SetTextColor(HDC hdc, COLORREF color);
WINPLAT_API COLORREF GetTextColor(HDC hdc);
WINPLAT_API COLORREF SetBkColor(HDC hdc, COLORREF color);
WINPLAT_API COLORREF GetBkColor(HDC hdc);
WINPLAT_API int SetBkMode(HDC hdc, int mode);
WINPLAT_API int GetBkMode(HDC hdc);
WINPLAT_API UINT SetTextAlign(HDC hdc, UINT align);
WINPLAT_API UINT GetTextAlign(HDC hdc);

// Text through Cairo with the selected font, anti-aliased. DrawTextW lays
// out lines (one with DT_SINGLELINE, else split at '\n'), aligns them
// horizontally (DT_LEFT/DT_CENTER/DT_RIGHT) and, single-line, vertically
// (DT_TOP/DT_VCENTER/DT_BOTTOM); clips to the rectangle unless DT_NOCLIP;
// '&' marks a mnemonic unless DT_NOPREFIX ('&&' is one '&'); with
// DT_CALCRECT it only measures (right and bottom set). In OPAQUE mode the
// text's cells are filled with the background colour first. count -1: the
// text ends at its terminator. Returns the text height, 0 on failure.
// Not applied: DT_WORDBREAK, ellipses, underline and strike-out, a font's
// width, escapement and orientation.
WINPLAT_API int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format);
// Draws at a reference point placed by the text alignment (TA_*).
WINPLAT_API BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count);
WINPLAT_API BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size);
WINPLAT_API BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* metrics);

}  // namespace winplat
