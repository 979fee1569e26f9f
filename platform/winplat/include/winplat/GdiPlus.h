// The flat GDI+ pieces the candlestick view uses to frame a rectangle: a pen
// with an ARGB colour, a graphics object made from a device context, and
// drawing a rectangle. As there, nothing draws until the host process has
// started GDI+ (GdiplusStartup); before that every call reports
// GdiplusNotInitialized. Lines are exact pixel writes without anti-aliasing;
// the colour's alpha blends over what lies below (255 replaces it).
#pragma once

#include "winplat/Win32.h"

namespace winplat {
namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;

// The status codes of the platform. (Named GpStatus only, so that this header
// can meet X11's `Status` macro in one translation unit.)
enum GpStatus {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2 };
using GpUnit = Unit;

// Centre: the stroke straddles the rectangle's edges (a 1-pixel pen lights
// x .. x + width inclusive). Inset: the stroke lies inside the rectangle (a
// 1-pixel pen lights the border pixels of x .. x + width - 1).
enum PenAlignment { PenAlignmentCenter = 0, PenAlignmentInset = 1 };
// Every style is drawn solid.
enum DashStyle { DashStyleSolid = 0, DashStyleDash = 1, DashStyleDot = 2, DashStyleDashDot = 3 };

constexpr ARGB MakeARGB(int a, int r, int g, int b) {
  return static_cast<ARGB>(((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF));
}

class Color {
 public:
  constexpr Color() : argb_(MakeARGB(255, 0, 0, 0)) {}
  constexpr Color(int a, int r, int g, int b) : argb_(MakeARGB(a, r, g, b)) {}
  constexpr Color(int r, int g, int b) : argb_(MakeARGB(255, r, g, b)) {}
  constexpr explicit Color(ARGB argb) : argb_(argb) {}
  constexpr ARGB GetValue() const { return argb_; }
  static constexpr ARGB MakeARGB(int a, int r, int g, int b) { return Gdiplus::MakeARGB(a, r, g, b); }

 private:
  ARGB argb_;
};

// Opaque objects: pointers that are never dereferenced; a deleted one fails
// with InvalidParameter.
struct GpGraphics;
struct GpPen;

using DebugEventProc = void (*)(int level, char* message);

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};

struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};

// Starts GDI+ for the process (calls nest; each returns a token for its
// GdiplusShutdown). Version 1 only; output may be NULL.
WINPLAT_API GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                                    GdiplusStartupOutput* output);
WINPLAT_API void GdiplusShutdown(ULONG_PTR token);

namespace DllExports {

// A graphics object draws into whatever the DC targets at the time of each call.
WINPLAT_API GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
WINPLAT_API GpStatus GdipDeleteGraphics(GpGraphics* graphics);
WINPLAT_API GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen);
WINPLAT_API GpStatus GdipDeletePen(GpPen* pen);
WINPLAT_API GpStatus GdipSetPenMode(GpPen* pen, PenAlignment alignment);
WINPLAT_API GpStatus GdipSetPenDashStyle(GpPen* pen, DashStyle style);
WINPLAT_API GpStatus GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width,
                                        INT height);
// Coordinates are rounded to whole pixels.
WINPLAT_API GpStatus GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width,
                                       REAL height);

}  // namespace DllExports
}  // namespace Gdiplus
}  // namespace winplat
