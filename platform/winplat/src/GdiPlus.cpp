// The flat GDI+ rectangle: start-up state, pens, graphics objects on a DC,
// and DrawRectangle as exact pixel writes with alpha blending.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "GdiInternal.h"

namespace winplat {
namespace Gdiplus {
namespace {

using detail::GdiLock;
using detail::GdiObject;
using detail::Tag;

// Outstanding start-up tokens; GDI+ is started while any is.
struct StartupState {
  // Guards tokens and next. Started releases it before GdiLock is taken, so the two locks never
  // nest.
  std::mutex mutex;
  std::set<ULONG_PTR> tokens;
  // Tokens start at 1 and only grow, so each GdiplusStartup call gets a token not yet in the set.
  ULONG_PTR next = 1;
};

// The state is allocated once and never destroyed, so calls made while the process exits still
// find it.
StartupState& Startup() {
  static auto* state = new StartupState();
  return *state;
}

// True while at least one token is outstanding. For example, after two startups and one shutdown,
// GDI+ is still started.
bool Started() {
  std::lock_guard<std::mutex> lock(Startup().mutex);
  return !Startup().tokens.empty();
}

GpGraphics* ToGraphics(std::uint64_t value) { return detail::FromValue<GpGraphics*>(value); }
GpPen* ToPen(std::uint64_t value) { return detail::FromValue<GpPen*>(value); }

}  // namespace

// Both pointers are checked and only version 1 is accepted before any state changes. On failure no
// token is written and none is recorded.
GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (token == nullptr || input == nullptr) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  if (output != nullptr) *output = GdiplusStartupOutput{};
  std::lock_guard<std::mutex> lock(Startup().mutex);
  *token = Startup().next++;
  Startup().tokens.insert(*token);
  return Ok;
}

// A token that was never handed out, or was already shut down, erases nothing. Objects still in
// the GDI table stay there, but every call on them returns GdiplusNotInitialized until another
// startup.
void GdiplusShutdown(ULONG_PTR token) {
  std::lock_guard<std::mutex> lock(Startup().mutex);
  Startup().tokens.erase(token);
}

namespace DllExports {

// The graphics object keeps the DC's handle value, not the DC itself. Each draw looks the DC up
// again, so drawing after the DC is deleted returns InvalidParameter.
GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
  if (!Started()) return GdiplusNotInitialized;
  if (graphics == nullptr) return InvalidParameter;
  std::lock_guard<std::mutex> lock(GdiLock());
  if (detail::FindDcLocked(hdc) == nullptr) return InvalidParameter;
  auto object = std::make_unique<GdiObject>();
  object->tag = Tag::kGpGraphics;
  object->graphics.hdc = detail::ToValue(hdc);
  const std::uint64_t value = detail::InsertObjectLocked(std::move(object), ObjectKind::kGdiplusGraphics);
  // The table is full: *graphics is left unchanged.
  if (value == 0) return OutOfMemory;
  *graphics = ToGraphics(value);
  return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
  if (!Started()) return GdiplusNotInitialized;
  std::lock_guard<std::mutex> lock(GdiLock());
  // The tag check comes first because Remove accepts any live handle. Without it, a pen or DC
  // handle passed here would be removed as if it were a graphics object.
  if (detail::TagOf(detail::ToValue(graphics)) != Tag::kGpGraphics ||
      !detail::GdiTable().Remove(detail::ToValue(graphics))) {
    return InvalidParameter;
  }
  // Only a successful removal is counted.
  detail::CountDeleted(ObjectKind::kGdiplusGraphics);
  return Ok;
}

GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) {
  if (!Started()) return GdiplusNotInitialized;
  // Writing !(width >= 0) also rejects NaN, which a plain width < 0 test would let through.
  if (pen == nullptr || !(width >= 0) || (unit != UnitWorld && unit != UnitPixel && unit != UnitDisplay)) {
    return InvalidParameter;
  }
  auto object = std::make_unique<GdiObject>();
  object->tag = Tag::kGpPen;
  object->gp_pen.argb = color;
  object->gp_pen.width = width;
  // The object is built before the lock is taken, so GdiLock is held only for the insert.
  std::lock_guard<std::mutex> lock(GdiLock());
  const std::uint64_t value = detail::InsertObjectLocked(std::move(object), ObjectKind::kGdiplusPen);
  if (value == 0) return OutOfMemory;
  *pen = ToPen(value);
  return Ok;
}

GpStatus GdipDeletePen(GpPen* pen) {
  if (!Started()) return GdiplusNotInitialized;
  std::lock_guard<std::mutex> lock(GdiLock());
  if (detail::TagOf(detail::ToValue(pen)) != Tag::kGpPen ||
      !detail::GdiTable().Remove(detail::ToValue(pen))) {
    return InvalidParameter;
  }
  detail::CountDeleted(ObjectKind::kGdiplusPen);
  return Ok;
}

GpStatus GdipSetPenMode(GpPen* pen, PenAlignment alignment) {
  if (!Started()) return GdiplusNotInitialized;
  std::lock_guard<std::mutex> lock(GdiLock());
  GdiObject* object = detail::FindObjectLocked(detail::ToValue(pen), Tag::kGpPen);
  // Only center and inset alignment are accepted. Any other value leaves the pen unchanged.
  if (object == nullptr || (alignment != PenAlignmentCenter && alignment != PenAlignmentInset)) {
    return InvalidParameter;
  }
  object->gp_pen.alignment = alignment;
  return Ok;
}

GpStatus GdipSetPenDashStyle(GpPen* pen, DashStyle style) {
  if (!Started()) return GdiplusNotInitialized;
  std::lock_guard<std::mutex> lock(GdiLock());
  GdiObject* object = detail::FindObjectLocked(detail::ToValue(pen), Tag::kGpPen);
  if (object == nullptr) return InvalidParameter;
  object->gp_pen.dash_style = style;
  return Ok;
}

GpStatus GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height) {
  if (!Started()) return GdiplusNotInitialized;
  std::lock_guard<std::mutex> lock(GdiLock());
  GdiObject* g = detail::FindObjectLocked(detail::ToValue(graphics), Tag::kGpGraphics);
  GdiObject* p = detail::FindObjectLocked(detail::ToValue(pen), Tag::kGpPen);
  if (g == nullptr || p == nullptr) return InvalidParameter;
  detail::DcData* dc = detail::FindDcLocked(detail::FromValue<HDC>(g->graphics.hdc));
  if (dc == nullptr) return InvalidParameter;
  // A DC with no surface, or a negative width or height, draws nothing but still reports Ok.
  if (!dc->surface || width < 0 || height < 0) return Ok;
  // The width is capped at kMaxBitmapSide before rounding so llround stays in range. It then
  // rounds to nearest with a minimum of 1, so widths 0 and 0.4 both give 1 and 1.6 gives 2.
  const std::int64_t thickness =
      std::max<std::int64_t>(1, std::llround(std::min<double>(p->gp_pen.width, kMaxBitmapSide)));
  // The outer edge of the stroke; the ring between it and the same rectangle
  // shrunk by the thickness is drawn, each pixel once (64-bit: any INT may come).
  std::int64_t left = x;
  std::int64_t top = y;
  std::int64_t right = std::int64_t{x} + width;
  std::int64_t bottom = std::int64_t{y} + height;
  // A centered stroke straddles the edge, with the extra pixel of an odd thickness on the outer
  // right and bottom. For x=10, width=20, thickness 3: left=9, right=32. An inset stroke starts at
  // x and ends at x+width.
  if (p->gp_pen.alignment == PenAlignmentCenter) {
    left -= thickness / 2;
    top -= thickness / 2;
    right += thickness - thickness / 2;
    bottom += thickness - thickness / 2;
  }
  const std::int64_t inner_left = left + thickness;
  const std::int64_t inner_top = top + thickness;
  const std::int64_t inner_right = right - thickness;
  const std::int64_t inner_bottom = bottom - thickness;
  detail::Surface& surface = *dc->surface;
  const DWORD argb = p->gp_pen.argb;
  // The stroke is too thick to leave a hole, so the whole outer rectangle is blended once.
  if (inner_left >= inner_right || inner_top >= inner_bottom) {
    detail::BlendRectLocked(surface, left, top, right, bottom, argb);
    return Ok;
  }
  // The top and bottom bands span the full width. The side bands cover only the rows between them,
  // so no corner pixel is blended twice, which would darken translucent colours.
  detail::BlendRectLocked(surface, left, top, right, inner_top, argb);
  detail::BlendRectLocked(surface, left, inner_bottom, right, bottom, argb);
  detail::BlendRectLocked(surface, left, inner_top, inner_left, inner_bottom, argb);
  detail::BlendRectLocked(surface, inner_right, inner_top, right, inner_bottom, argb);
  return Ok;
}

GpStatus GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height) {
  // Rounded to whole pixels and kept within INT (NaN counts as 0).
  auto whole = [](REAL v) {
    const double limit = static_cast<double>(std::numeric_limits<INT>::max());
    const double value = std::isnan(v) ? 0.0 : std::clamp<double>(v, -limit, limit);
    return static_cast<INT>(std::llround(value));
  };
  return GdipDrawRectangleI(graphics, pen, whole(x), whole(y), whole(width), whole(height));
}

}  // namespace DllExports
}  // namespace Gdiplus
}  // namespace winplat
