// GDI objects and device contexts, shared by the drawing, text and GDI+
// units. Everything here is guarded by GdiLock().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Internal.h"

namespace winplat {
namespace detail {

struct PenData {
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct BrushData {
  UINT style = BS_SOLID;
  COLORREF color = 0;
};

// A font resolved through fontconfig and Cairo (Text.cpp).
struct ResolvedFont;

struct FontData {
  LOGFONTW logfont{};
  std::shared_ptr<ResolvedFont> resolved;  // resolved on first use
  bool resolve_failed = false;
};

struct BitmapData {
  std::shared_ptr<Surface> surface;  // null for the stock bitmap
  std::uint64_t selected_into = 0;   // the memory DC that holds it
};

// A DC keeps copies of its selected pen and brush and a share of its font
// and target, so that deleting a selected object never leaves it dangling.
struct DcData {
  bool memory = false;
  std::uint64_t window = 0;  // the window of a window DC (0: screen)
  std::shared_ptr<Surface> surface;
  std::uint64_t pen_handle = 0;
  std::uint64_t brush_handle = 0;
  std::uint64_t font_handle = 0;
  std::uint64_t bitmap_handle = 0;
  PenData pen;
  BrushData brush;
  std::shared_ptr<FontData> font;
  COLORREF text_color = RGB(0, 0, 0);
  COLORREF bk_color = RGB(255, 255, 255);
  int bk_mode = OPAQUE;
  UINT text_align = TA_LEFT | TA_TOP;
  int rop2 = R2_COPYPEN;
  POINT position{0, 0};
};

struct GpGraphicsData {
  std::uint64_t hdc = 0;
};

struct GpPenData {
  DWORD argb = 0xFF000000;
  float width = 1.0f;
  int alignment = 0;
  int dash_style = 0;
};

struct GdiObject {
  Tag tag = Tag::kPen;
  bool stock = false;
  PenData pen;
  BrushData brush;
  std::shared_ptr<FontData> font;
  BitmapData bitmap;
  std::unique_ptr<DcData> dc;
  GpGraphicsData graphics;
  GpPenData gp_pen;
};

// The GDI table (stock objects made on first use). Caller holds GdiLock().
HandleTable<GdiObject>& GdiTable();
GdiObject* FindObjectLocked(std::uint64_t handle, Tag tag);
DcData* FindDcLocked(HDC hdc);
// Inserts a counted object; 0 when the table is full.
std::uint64_t InsertObjectLocked(std::unique_ptr<GdiObject> object, ObjectKind kind);

// Text (Text.cpp); caller holds GdiLock(). Null when no face can be found.
std::shared_ptr<ResolvedFont> ResolveFontLocked(FontData& font);

// Stores count copies of pixel from out on, four pixels a store: written as
// a plain loop, the build's optimisation level stores one pixel a step, and
// fills are most of what the layer writes.
inline void StorePixels(std::uint32_t* out, std::size_t count, std::uint32_t pixel) {
  using Quad = std::uint32_t __attribute__((vector_size(16)));
  const Quad quad = {pixel, pixel, pixel, pixel};
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::memcpy(out + i, &quad, sizeof quad);
    std::memcpy(out + i + 4, &quad, sizeof quad);
  }
  if (i + 4 <= count) {
    std::memcpy(out + i, &quad, sizeof quad);
    i += 4;
  }
  for (; i < count; ++i) out[i] = pixel;
}

// Sets every pixel of [left, right) x [top, bottom), which lies inside the
// surface (or is empty), to pixel: the first row in bulk stores, every
// other row a copy of it.
void FillPixelRows(Surface& surface, int left, int top, int right, int bottom, std::uint32_t pixel);

// Pixels of a rectangle blended with an ARGB colour, clipped (GDI+).
void BlendRectLocked(Surface& surface, std::int64_t left, std::int64_t top, std::int64_t right,
                     std::int64_t bottom, DWORD argb);

}  // namespace detail
}  // namespace winplat
