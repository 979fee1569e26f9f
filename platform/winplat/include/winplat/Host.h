// What hosts, presentation backends and tests use beside the platform
// names: input injection, window observation, access to a window's pixels,
// PNG saving, live-object counters and font diagnostics. Nothing here has a
// namesake on the platform.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "winplat/Win32.h"

namespace winplat {

// ---------------------------------------------------------------------------
// Input injection
// ---------------------------------------------------------------------------
// Each call stands for one event of a real input device and queues the
// messages the platform would produce, shaped as it shapes them, to the
// queue of the window's owner thread. Safe from any thread; no procedure is
// called. Coordinates are client coordinates of hwnd; the pointer's screen
// position (GetCursorPos) follows them. Messages carry:
// - mouse messages: lParam = MAKELPARAM(x, y) with 16-bit coordinates,
//   wParam = the MK_* flags of the buttons and of Shift/Control held (the
//   button of a WM_*BUTTONDOWN is included, that of a WM_*BUTTONUP not);
// - WM_MOUSEWHEEL: wParam = MAKEWPARAM(MK_* flags, delta), lParam = the
//   pointer's screen position;
// - WM_KEYDOWN/WM_KEYUP: wParam = the virtual key, lParam = repeat count 1,
//   bit 30 the previous key state, bit 31 set for WM_KEYUP;
// - MSG::time = the event time, MSG::pt = the pointer's screen position.
// A return of FALSE means a stale window or a full queue (GetLastError).

// The event time in milliseconds (the time base of GetTickCount); kInjectNow
// takes GetTickCount() at the call. Double clicks are judged on these times.
using InjectTime = DWORD;
constexpr InjectTime kInjectNow = 0xFFFFFFFF;

enum class MouseButton { kLeft, kRight, kMiddle };

// The pointer moved to (x, y). Inside the client area the window gets
// WM_MOUSEMOVE; outside it (or over another window) the pointer has left
// the window: a pending leave request of the window it was over yields
// WM_MOUSELEAVE, and nothing else is queued.
WINPLAT_API BOOL InjectMouseMove(HWND hwnd, int x, int y, InjectTime time = kInjectNow);
// A button went down or up at (x, y); when the pointer was elsewhere, the
// move is injected first. A second left, right or middle press on the same
// window within GetDoubleClickTime() and within 2 pixels of the first
// becomes WM_*BUTTONDBLCLK when the window's class has CS_DBLCLKS and
// WM_*BUTTONDOWN otherwise; a third press starts a new pair.
WINPLAT_API BOOL InjectMouseButton(HWND hwnd, int x, int y, MouseButton button, bool down,
                                   InjectTime time = kInjectNow);
// One wheel message carrying delta (WHEEL_DELTA = 120 per notch; a fast
// wheel may report 240 in one message) for the window under the pointer.
WINPLAT_API BOOL InjectMouseWheel(HWND hwnd, int x, int y, int delta, InjectTime time = kInjectNow);
// The pointer left hwnd for a place outside every layer window (a backend's
// leave event): a pending leave request yields WM_MOUSELEAVE, and the
// pointer's position becomes (-1, -1) in hwnd's client coordinates (unless it
// was over another place already).
WINPLAT_API BOOL InjectMouseLeave(HWND hwnd, InjectTime time = kInjectNow);
// A key went down or up; the message goes to the focus window (FALSE and
// ERROR_INVALID_WINDOW_HANDLE when there is none). VK_SHIFT and VK_CONTROL
// also set MK_SHIFT/MK_CONTROL of later mouse messages.
WINPLAT_API BOOL InjectKey(UINT virtual_key, bool down, InjectTime time = kInjectNow);

// ---------------------------------------------------------------------------
// Waking a loop that also waits on other file descriptors
// ---------------------------------------------------------------------------
// A non-blocking eventfd that is readable whenever the calling thread's queue
// may have something to retrieve (a posted or injected message, WM_QUIT or a
// window to paint). Drain the queue with PeekMessageW; when PeekMessageW finds
// nothing, it resets the descriptor. Owned by the layer: do not close it.
// -1 on failure.
WINPLAT_API int GetMessageQueueFd();
// WaitMessage with a limit: TRUE when something is there, FALSE after
// timeout_ms milliseconds.
WINPLAT_API BOOL WaitMessageTimeout(DWORD timeout_ms);

// ---------------------------------------------------------------------------
// Observing windows
// ---------------------------------------------------------------------------
enum class WindowEvent {
  kCreated,      // after WM_CREATE and WM_SIZE, on the creating thread
  kDestroyed,    // after WM_NCDESTROY; the handle is already stale
  kResized,      // the client size changed (MoveWindow)
  kShown,        // ShowWindow made it visible
  kHidden,       // ShowWindow hid it
  kTextChanged,  // SetWindowTextW
  kInvalidated,  // InvalidateRect added to the update region
  kPainted,      // EndPaint or ReleaseDC of a window DC: the image may have changed
};

// Called on the thread that caused the event, with no layer lock held; it may
// call the layer (CopyWindowPixels, PostMessageW, ...), but a call from it that
// causes another event of the same thread reaches observers re-entrantly.
using WindowObserver = std::function<void(HWND hwnd, WindowEvent event)>;

// Returns an id for RemoveWindowObserver (never 0).
WINPLAT_API int AddWindowObserver(WindowObserver observer);
// After it returns, the observer is not running on another thread and is not
// called again (a call from within the observer itself returns at once).
WINPLAT_API void RemoveWindowObserver(int id);

// ---------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------
// An RGB image: pixels row by row, width per row, each 0x00RRGGBB (the byte
// order B, G, R, 0 in memory on this machine, which a 24-bit TrueColor
// display takes as it is).
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Copies the window's current image; safe from any thread, consistent with
// respect to single drawing calls. FALSE for a stale window.
WINPLAT_API BOOL CopyWindowPixels(HWND hwnd, RgbImage* out);
// Copies a bitmap's pixels the same way.
WINPLAT_API BOOL CopyBitmapPixels(HBITMAP bitmap, RgbImage* out);
// Writes the window's image (or an RgbImage) as a PNG file (RGB, 8 bits per
// channel). FALSE when the window is stale, the image empty or the file
// cannot be written.
WINPLAT_API BOOL SaveWindowPng(HWND hwnd, const std::string& path);
WINPLAT_API BOOL SaveImagePng(const RgbImage& image, const std::string& path);
// Reads a PNG file written by SaveImagePng (or any 8-bit RGB/RGBA PNG; alpha
// is dropped). FALSE when it cannot be read.
WINPLAT_API BOOL LoadImagePng(const std::string& path, RgbImage* out);

// ---------------------------------------------------------------------------
// Live objects
// ---------------------------------------------------------------------------
enum class ObjectKind {
  kWindow,
  kDeviceContext,  // window and memory DCs
  kPen,
  kBrush,
  kFont,
  kBitmap,
  kGdiplusGraphics,
  kGdiplusPen,
};
constexpr int kObjectKindCount = 8;

// The number of live handles of a kind (stock objects not counted), kept in
// atomic counters; a create/delete cycle brings it back to where it was.
WINPLAT_API long GetLiveObjectCount(ObjectKind kind);

// The steps that slanted lines have taken in this process, one pen-sized
// block each. A slanted line is clipped to the image (with a margin a little
// wider than its pen) before it is stepped, so its steps are bounded by the
// image, however far away its ends lie.
WINPLAT_API std::uint64_t GetSlantedLineSteps();

// ---------------------------------------------------------------------------
// Fonts
// ---------------------------------------------------------------------------
// The family fontconfig chose for a font, and whether that face has a glyph
// for every character of text. FALSE for a stale font.
WINPLAT_API BOOL GetFontFamily(HFONT font, std::string* family);
WINPLAT_API BOOL FontCoversText(HFONT font, LPCWSTR text);
// Drops the layer's references to resolved faces (fonts resolve again on
// their next use), so that a program about to release fontconfig's and
// Cairo's static data (FcFini, cairo_debug_reset_static_data) holds nothing
// of theirs in the layer. The layer itself never releases that data.
WINPLAT_API void ReleaseFontCaches();

}  // namespace winplat
