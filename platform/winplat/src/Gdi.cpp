// GDI objects, device contexts and the pixel-exact drawing of lines, fills,
// frames, inversions and block transfers.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "GdiInternal.h"

namespace winplat {
namespace detail {
namespace {

// Keeps one process-wide table of pens, brushes, fonts, bitmaps and device contexts behind a
// single mutex, and implements Win32-style drawing on 32-bit pixel surfaces. Each public call
// takes GdiLock(), resolves its handles through FindDcLocked or FindObjectLocked, and then calls
// the *Locked helpers, which assume the lock is already held. A window DC draws into the surface
// it was given, and a memory DC draws into the surface of whichever bitmap was last selected into
// it. Every coordinate is clipped in 64 bits before a pixel is touched. Window DCs notify their
// window only after the lock has been released.
constexpr std::uint32_t kPixelMask = 0x00FFFFFF;
// Size of the stock array; GetStockObject rejects indices outside [0, 18), and slots that State()
// never fills keep the value 0.
constexpr int kStockCount = 18;
constexpr int kLogicalDpi = 96;
constexpr int kBitsPerPixel = 32;
// Under the LOGFONT convention, a positive height asks for a cell height and a negative one for a
// character height, so the two stock fonts are sized in different ways.
constexpr int kStockSystemFontHeight = 16;
constexpr int kStockGuiFontHeight = -11;

// All GDI state: the handle table owns every object, stock maps stock indices to their handles,
// and stock_bitmap is a surfaceless bitmap that each new memory DC starts with.
struct GdiState {
  HandleTable<GdiObject> table;
  std::array<std::uint64_t, kStockCount> stock{};
  std::uint64_t stock_bitmap = 0;
};

// Marks the object as stock, so that DeleteObject reports success without removing it and
// SelectObject keeps no selected_into claim on it. It inserts straight into the table instead of
// going through InsertObjectLocked, so stock objects are never passed to CountCreated.
std::uint64_t InsertStock(GdiState& state, std::unique_ptr<GdiObject> object) {
  object->stock = true;
  const Tag tag = object->tag;
  return state.table.Insert(tag, std::move(object));
}

std::unique_ptr<GdiObject> MakeStockBrush(COLORREF color, UINT style = BS_SOLID) {
  auto object = std::make_unique<GdiObject>();
  object->tag = Tag::kBrush;
  object->brush = BrushData{style, color};
  return object;
}

// Stock pens are always one pixel wide.
std::unique_ptr<GdiObject> MakeStockPen(COLORREF color, int style = PS_SOLID) {
  auto object = std::make_unique<GdiObject>();
  object->tag = Tag::kPen;
  object->pen = PenData{style, 1, color};
  return object;
}

std::unique_ptr<GdiObject> MakeStockFont(int height, int weight) {
  auto object = std::make_unique<GdiObject>();
  object->tag = Tag::kFont;
  object->font = std::make_shared<FontData>();
  object->font->logfont.lfHeight = height;
  object->font->logfont.lfWeight = weight;
  return object;  // an empty face name asks for the default sans-serif face
}

// Built once on first use by a function-local static, and never destroyed, so the table stays
// usable while the process exits. NewDcLocked reads the BLACK_PEN, WHITE_BRUSH and SYSTEM_FONT
// slots, so those slots must be filled here.
GdiState& State() {
  static GdiState* state = [] {
    auto* s = new GdiState();
    s->stock[WHITE_BRUSH] = InsertStock(*s, MakeStockBrush(RGB(255, 255, 255)));
    s->stock[LTGRAY_BRUSH] = InsertStock(*s, MakeStockBrush(RGB(192, 192, 192)));
    s->stock[GRAY_BRUSH] = InsertStock(*s, MakeStockBrush(RGB(128, 128, 128)));
    s->stock[DKGRAY_BRUSH] = InsertStock(*s, MakeStockBrush(RGB(64, 64, 64)));
    s->stock[BLACK_BRUSH] = InsertStock(*s, MakeStockBrush(RGB(0, 0, 0)));
    s->stock[NULL_BRUSH] = InsertStock(*s, MakeStockBrush(0, BS_NULL));
    s->stock[WHITE_PEN] = InsertStock(*s, MakeStockPen(RGB(255, 255, 255)));
    s->stock[BLACK_PEN] = InsertStock(*s, MakeStockPen(RGB(0, 0, 0)));
    s->stock[NULL_PEN] = InsertStock(*s, MakeStockPen(0, PS_NULL));
    s->stock[SYSTEM_FONT] = InsertStock(*s, MakeStockFont(kStockSystemFontHeight, FW_BOLD));
    s->stock[DEFAULT_GUI_FONT] = InsertStock(*s, MakeStockFont(kStockGuiFontHeight, FW_NORMAL));
    // The stock bitmap has no surface: a memory DC holding it draws nothing, and GetObjectW
    // reports it as 1x1 at 1 bit per pixel.
    auto bitmap = std::make_unique<GdiObject>();
    bitmap->tag = Tag::kBitmap;
    s->stock_bitmap = InsertStock(*s, std::move(bitmap));
    return s;
  }();
  return *state;
}

// Maps a tag to the kind used by the create/delete counters; any tag not listed counts as a
// window.
ObjectKind KindOf(Tag tag) {
  switch (tag) {
    case Tag::kDc:
      return ObjectKind::kDeviceContext;
    case Tag::kPen:
      return ObjectKind::kPen;
    case Tag::kBrush:
      return ObjectKind::kBrush;
    case Tag::kFont:
      return ObjectKind::kFont;
    case Tag::kBitmap:
      return ObjectKind::kBitmap;
    case Tag::kGpGraphics:
      return ObjectKind::kGdiplusGraphics;
    case Tag::kGpPen:
      return ObjectKind::kGdiplusPen;
    default:
      return ObjectKind::kWindow;
  }
}

// Caller holds GdiLock(). Every new DC starts with the black pen, the white brush and the system
// font. A memory DC also starts with the stock bitmap, while a window DC has bitmap handle 0. If
// the insert fails the value is 0, so the error is set and the handle built from 0 is returned.
HDC NewDcLocked(bool memory, std::uint64_t window, std::shared_ptr<Surface> surface) {
  GdiState& state = State();
  auto object = std::make_unique<GdiObject>();
  object->tag = Tag::kDc;
  object->dc = std::make_unique<DcData>();
  DcData& dc = *object->dc;
  dc.memory = memory;
  dc.window = window;
  dc.surface = std::move(surface);
  dc.pen_handle = state.stock[BLACK_PEN];
  dc.pen = state.table.Find(dc.pen_handle)->pen;
  dc.brush_handle = state.stock[WHITE_BRUSH];
  dc.brush = state.table.Find(dc.brush_handle)->brush;
  dc.font_handle = state.stock[SYSTEM_FONT];
  dc.font = state.table.Find(dc.font_handle)->font;
  dc.bitmap_handle = memory ? state.stock_bitmap : 0;
  const std::uint64_t value = InsertObjectLocked(std::move(object), ObjectKind::kDeviceContext);
  if (value == 0) SetError(ERROR_NOT_ENOUGH_MEMORY);
  return FromValue<HDC>(value);
}

// Frees a DC; returns the window of a window DC (0 otherwise) through window.
bool RemoveDcLocked(HDC hdc, std::uint64_t* window, bool* memory) {
  // FindDcLocked checks the handle's tag first, so a handle of another kind fails here and the
  // caller reports an invalid handle.
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr) return false;
  // The claim is cleared only if it still names this DC. Afterwards the bitmap can be selected
  // elsewhere or deleted, because DeleteObject refuses only while selected_into names a live DC.
  if (dc->memory && dc->bitmap_handle != 0) {
    GdiObject* bitmap = FindObjectLocked(dc->bitmap_handle, Tag::kBitmap);
    if (bitmap != nullptr && bitmap->bitmap.selected_into == ToValue(hdc)) bitmap->bitmap.selected_into = 0;
  }
  *window = dc->window;
  *memory = dc->memory;
  // The window and memory flags are read out first, because dc points into the table entry that
  // Remove frees.
  State().table.Remove(ToValue(hdc));
  CountDeleted(ObjectKind::kDeviceContext);
  return true;
}

// --- raster operations ------------------------------------------------------

// Binary raster operation (R2_*): the four bits of mode - 1 give the result
// for (pen, destination) = (1,1), (1,0), (0,1), (0,0).
inline std::uint32_t Rop2(int mode, std::uint32_t pen, std::uint32_t dst) {
  // Worked values: R2_COPYPEN (13) gives k = 12 = 8|4, so the result is pen&dst | pen&~dst, which
  // is pen. R2_NOT (6) gives k = 5, so the result is ~dst. R2_XORPEN (7) gives k = 6, so the
  // result is pen ^ dst. R2_BLACK (1) gives 0.
  const int k = mode - 1;
  std::uint32_t result = 0;
  if (k & 8) result |= pen & dst;
  if (k & 4) result |= pen & ~dst;
  if (k & 2) result |= ~pen & dst;
  if (k & 1) result |= ~pen & ~dst;
  // The mask drops the top byte, which the complemented terms would otherwise set.
  return result & kPixelMask;
}

// Ternary raster operation: bit (p << 2 | s << 1 | d) of the code gives the result.
inline std::uint32_t Rop3(unsigned code, std::uint32_t pattern, std::uint32_t source, std::uint32_t dst) {
  // Example: SRCCOPY is code 0xCC, whose set bits 2, 3, 6 and 7 are exactly the indices with the
  // source bit on, so the result is source. PATCOPY is code 0xF0, whose bits 4 to 7 give pattern.
  // Each pixel costs up to eight AND terms.
  std::uint32_t result = 0;
  for (unsigned bit = 0; bit < 8; ++bit) {
    if ((code & (1u << bit)) == 0) continue;
    result |= ((bit & 4) ? pattern : ~pattern) & ((bit & 2) ? source : ~source) & ((bit & 1) ? dst : ~dst);
  }
  return result & kPixelMask;
}

// Coordinates arrive as any int (the view computes rows of far-away prices);
// all arithmetic on them is done in 64 bits and clipped to the image before
// a pixel is touched, so no extreme value overflows or loops for long.
using Coord = std::int64_t;

// Writes pixels [x0, x1) of row y with a pen colour and a mix mode.
void HorizontalSpan(Surface& surface, Coord y, Coord x0, Coord x1, std::uint32_t pixel, int mode) {
  // Rows off the image are dropped whole, and the x range is clamped. Example: on a 100-wide
  // image, x0 = -5 and x1 = 10^12 become [0, 100), which then fits in int.
  if (y < 0 || y >= surface.height) return;
  x0 = std::max<Coord>(x0, 0);
  x1 = std::min<Coord>(x1, surface.width);
  if (x0 >= x1) return;
  std::uint32_t* row = surface.Row(static_cast<int>(y));
  const int from = static_cast<int>(x0);
  const int to = static_cast<int>(x1);
  // COPYPEN, NOT and NOP have direct loops; every other mode goes through Rop2 one pixel at a
  // time.
  switch (mode) {
    case R2_COPYPEN:
      StorePixels(row + from, static_cast<std::size_t>(to - from), pixel);
      break;
    case R2_NOT:
      for (int x = from; x < to; ++x) row[x] ^= kPixelMask;
      break;
    case R2_NOP:
      break;
    default:
      for (int x = from; x < to; ++x) row[x] = Rop2(mode, pixel, row[x]);
      break;
  }
}

// Writes pixels [y0, y1) of column x.
void VerticalSpan(Surface& surface, Coord x, Coord y0, Coord y1, std::uint32_t pixel, int mode) {
  // Same clipping as HorizontalSpan, but it walks one column by adding stride to a pointer for
  // each row.
  if (x < 0 || x >= surface.width) return;
  y0 = std::max<Coord>(y0, 0);
  y1 = std::min<Coord>(y1, surface.height);
  if (y0 >= y1) return;
  const std::size_t stride = static_cast<std::size_t>(surface.stride);
  std::uint32_t* p =
      surface.pixels.get() + static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x);
  const int from = static_cast<int>(y0);
  const int to = static_cast<int>(y1);
  switch (mode) {
    case R2_COPYPEN:
      for (int y = from; y < to; ++y, p += stride) *p = pixel;
      break;
    case R2_NOT:
      for (int y = from; y < to; ++y, p += stride) *p ^= kPixelMask;
      break;
    case R2_NOP:
      break;
    default:
      for (int y = from; y < to; ++y, p += stride) *p = Rop2(mode, pixel, *p);
      break;
  }
}

// RECT holds LONG values, so no 64-bit step is needed. Example: rect {-10, 5, 50, 200} on a 40x100
// image fills [0, 40) x [5, 100). An inverted or off-image rect ends with left >= right or top >=
// bottom, and FillPixelRows then does nothing.
void FillLocked(Surface& surface, RECT rect, std::uint32_t pixel) {
  const int left = std::max<int>(rect.left, 0);
  const int right = std::min<int>(rect.right, surface.width);
  const int top = std::max<int>(rect.top, 0);
  const int bottom = std::min<int>(rect.bottom, surface.height);
  FillPixelRows(surface, left, top, right, bottom, pixel);
}

// Clips the segment (x0, y0)-(x1, y1) to the box [low, high] on both axes
// (Liang-Barsky); false when nothing of it is inside.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, double low_x, double low_y, double high_x,
                 double high_y) {
  // The segment is x0 + t*dx for t in [0, 1]. Each box edge gives a (p, q) pair: edges where p < 0
  // are entered and raise t0, and edges where p > 0 are left and lower t1. A segment parallel to
  // an edge (p == 0) and outside it (q < 0) is rejected. Example: (-10, 0)-(10, 0) against [0, 5]
  // gives t0 = 0.5 and t1 = 0.75, so the result is (0, 0)-(5, 0).
  double t0 = 0.0;
  double t1 = 1.0;
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - low_x, high_x - x0, y0 - low_y, high_y - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  // The original start is saved because x0 and y0 are overwritten before x1 and y1 are computed
  // from it.
  const double sx = x0;
  const double sy = y0;
  x0 = sx + t0 * dx;
  y0 = sy + t0 * dy;
  x1 = sx + t1 * dx;
  y1 = sy + t1 * dy;
  return true;
}

// A line from (x0, y0) to (x1, y1), end pixel excluded. A pen of width w
// covers offsets -(w-1)/2 .. w/2 across the line.
void DrawLineLocked(Surface& surface, const PenData& pen, int mode, Coord x0, Coord y0, Coord x1, Coord y1) {
  // Offsets worked out: a width of 3 gives low = -1 and covers -1..1, while a width of 4 gives low
  // = -1 and covers -1..2. Leaving out the end pixel means a joint shared by consecutive lines is
  // drawn once, so with R2_XORPEN a vertex is not cancelled by a second pass.
  if (pen.style == PS_NULL || mode == R2_NOP) return;
  const std::uint32_t pixel = ToPixel(pen.color);
  const Coord width = std::max(pen.width, 1);
  const Coord low = -((width - 1) / 2);
  // Horizontal and vertical lines become spans, one per row or column of the pen's breadth; a
  // zero-length line draws nothing.
  if (y0 == y1 || x0 == x1) {
    if (x0 == x1 && y0 == y1) return;
    const bool horizontal = y0 == y1;
    const Coord a = horizontal ? x0 : y0;
    const Coord b = horizontal ? x1 : y1;
    // These bounds cover the start and leave out the end, in either direction. Example: a = 10 and
    // b = 3 give [4, 11), which is pixels 10 down to 4.
    const Coord from = a < b ? a : b + 1;
    const Coord to = a < b ? b : a + 1;
    const Coord across = horizontal ? y0 : x0;
    const Coord limit = horizontal ? surface.height : surface.width;
    // Only the rows (columns) of the pen's breadth that lie in the image.
    const Coord first = std::max<Coord>(across + low, 0);
    const Coord last = std::min<Coord>(across + low + width, limit);
    for (Coord k = first; k < last; ++k) {
      if (horizontal) {
        HorizontalSpan(surface, k, from, to, pixel, mode);
      } else {
        VerticalSpan(surface, k, from, to, pixel, mode);
      }
    }
    return;
  }
  // Any other direction: clipped to the image (with a margin wider than the
  // pen, so that a clipped end never shows), then Bresenham, each step a
  // width x width block.
  const Coord breadth = std::min<Coord>(width, kMaxBitmapSide);
  const double margin = static_cast<double>(breadth) + 2;
  double fx0 = static_cast<double>(x0);
  double fy0 = static_cast<double>(y0);
  double fx1 = static_cast<double>(x1);
  double fy1 = static_cast<double>(y1);
  // The clip box reaches breadth + 2 beyond each edge, so an end moved by clipping lies outside
  // the visible image and its rounding cannot show.
  if (!ClipSegment(fx0, fy0, fx1, fy1, -margin, -margin, surface.width + margin, surface.height + margin))
    return;
  // An end left alone by clipping keeps its exact integer, so the excluded end pixel stays exact;
  // only moved ends are rounded with llround.
  const bool start_clipped = fx0 != static_cast<double>(x0) || fy0 != static_cast<double>(y0);
  const bool end_clipped = fx1 != static_cast<double>(x1) || fy1 != static_cast<double>(y1);
  const Coord cx0 = start_clipped ? std::llround(fx0) : x0;
  const Coord cy0 = start_clipped ? std::llround(fy0) : y0;
  const Coord cx1 = end_clipped ? std::llround(fx1) : x1;
  const Coord cy1 = end_clipped ? std::llround(fy1) : y1;
  // This is Bresenham with dy held negative and error = dx + dy. The loop stops on reaching (cx1,
  // cy1) without drawing it, and the clip bounds the number of steps, max(dx, -dy).
  const Coord dx = cx1 > cx0 ? cx1 - cx0 : cx0 - cx1;
  const Coord dy = -(cy1 > cy0 ? cy1 - cy0 : cy0 - cy1);
  const Coord sx = cx0 < cx1 ? 1 : -1;
  const Coord sy = cy0 < cy1 ? 1 : -1;
  CountSlantedLineSteps(static_cast<std::uint64_t>(std::max(dx, -dy)));
  Coord error = dx + dy;
  Coord x = cx0;
  Coord y = cy0;
  while (x != cx1 || y != cy1) {
    // Only the block rows that fall inside [0, height) are passed on; HorizontalSpan clips the
    // columns.
    const Coord first = std::max<Coord>(0, -(y + low));
    const Coord last = std::min<Coord>(breadth, surface.height - (y + low));
    for (Coord k = first; k < last; ++k)
      HorizontalSpan(surface, y + low + k, x + low, x + low + breadth, pixel, mode);
    // Trace from (0,0) to (3,1), where dx = 3, dy = -1 and error = 2: the loop draws (0,0) and
    // steps x; draws (1,0) and steps x and y; draws (2,1) and steps x; reaches (3,1) and stops.
    const Coord twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x += sx;
    }
    if (twice <= dx) {
      error += dx;
      y += sy;
    }
  }
}

}  // namespace

// Never freed, so it stays valid at exit. It is not recursive: a function that holds it must not
// call any public function here, such as FillRect, that takes it again.
std::mutex& GdiLock() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// Zero sizes pass; CreateCompatibleBitmap rejects them on its own. The product is formed in 64
// bits so that two large sides cannot overflow int.
bool SizeAllowed(int width, int height) {
  return width >= 0 && height >= 0 && width <= kMaxBitmapSide && height <= kMaxBitmapSide &&
         static_cast<std::int64_t>(width) * height <= kMaxBitmapPixels;
}

// Rounds the width up to whole 64-byte lines of 16 pixels each, then forces the line count to be
// odd. Examples: a width of 100 gives 7 lines and a stride of 112; a width of 64 gives 4, raised
// to 5, so 80; a width of 0 gives 1 line, so 16.
int StrideFor(int width) {
  constexpr int kPixelsPerCacheLine = 64 / static_cast<int>(sizeof(std::uint32_t));
  int lines = (std::max(width, 0) + kPixelsPerCacheLine - 1) / kPixelsPerCacheLine;
  if (lines % 2 == 0) ++lines;
  return lines * kPixelsPerCacheLine;
}

std::shared_ptr<Surface> MakeSurface(int width, int height) {
  if (!SizeAllowed(width, height)) return nullptr;
  auto surface = std::make_shared<Surface>();
  const int stride = StrideFor(width);
  const std::size_t count = static_cast<std::size_t>(stride) * height;
  // The trailing () zero-fills the buffer, so a new surface starts black. At least one element is
  // allocated, so a null pointer can only mean the nothrow allocation failed.
  surface->pixels.reset(new (std::nothrow) std::uint32_t[count == 0 ? 1 : count]());
  if (!surface->pixels) return nullptr;
  surface->width = width;
  surface->height = height;
  surface->stride = stride;
  return surface;
}

// Keeps the overlapping top-left area and leaves new area zeroed. Example: going from 100x50 to
// 80x60 copies 50 rows of 80 pixels. On failure the surface is left as it was. The surface is
// changed in place, so every holder of it sees the new size.
bool ResizeSurface(Surface& surface, int width, int height) {
  std::shared_ptr<Surface> fresh = MakeSurface(width, height);
  if (!fresh) return false;
  const int rows = std::min(height, surface.height);
  const int columns = std::min(width, surface.width);
  for (int y = 0; y < rows; ++y) std::memcpy(fresh->Row(y), surface.Row(y), columns * sizeof(std::uint32_t));
  surface.pixels = std::move(fresh->pixels);
  surface.width = width;
  surface.height = height;
  surface.stride = fresh->stride;
  return true;
}

// Expects bounds already clipped to the surface. Only the first row is stored pixel by pixel;
// wider later rows are copied from it.
void FillPixelRows(Surface& surface, int left, int top, int right, int bottom, std::uint32_t pixel) {
  if (left >= right || top >= bottom) return;
  const std::size_t columns = static_cast<std::size_t>(right - left);
  const std::uint32_t* first = surface.Row(top) + left;
  StorePixels(surface.Row(top) + left, columns, pixel);
  // A copy is a few wide moves per row; a narrow one is cheaper stored again.
  constexpr std::size_t kCopyFrom = 16;
  for (int y = top + 1; y < bottom; ++y) {
    if (columns >= kCopyFrom) {
      std::memcpy(surface.Row(y) + left, first, columns * sizeof(std::uint32_t));
    } else {
      StorePixels(surface.Row(y) + left, columns, pixel);
    }
  }
}

HandleTable<GdiObject>& GdiTable() { return State().table; }

// A handle whose embedded tag does not match is refused before the table is searched.
GdiObject* FindObjectLocked(std::uint64_t handle, Tag tag) {
  if (TagOf(handle) != tag) return nullptr;
  return State().table.Find(handle);
}

DcData* FindDcLocked(HDC hdc) {
  GdiObject* object = FindObjectLocked(ToValue(hdc), Tag::kDc);
  return object == nullptr ? nullptr : object->dc.get();
}

// Only an insert that succeeds, with a non-zero value, is counted.
std::uint64_t InsertObjectLocked(std::unique_ptr<GdiObject> object, ObjectKind kind) {
  const Tag tag = object->tag;
  const std::uint64_t value = State().table.Insert(tag, std::move(object));
  if (value != 0) CountCreated(kind);
  return value;
}

HDC CreateWindowDc(HWND hwnd, std::shared_ptr<Surface> surface) {
  std::lock_guard<std::mutex> lock(GdiLock());
  return NewDcLocked(false, ToValue(hwnd), std::move(surface));
}

// Takes the lock inside FillRect, so the caller must not hold GdiLock().
void FillWithBrush(HDC hdc, const RECT& rect, HBRUSH brush) { FillRect(hdc, &rect, brush); }

// The bounds are clamped to the surface in 64 bits. Full alpha takes the fill path. Otherwise each
// channel becomes (s*a + d*(255-a) + 127) / 255. Example: s = 255, d = 0 and a = 128 give 32767 /
// 255 = 128, and a = 0 leaves d unchanged. The result's top byte is always 0.
void BlendRectLocked(Surface& surface, std::int64_t left64, std::int64_t top64, std::int64_t right64,
                     std::int64_t bottom64, DWORD argb) {
  const int left = static_cast<int>(std::clamp<std::int64_t>(left64, 0, surface.width));
  const int top = static_cast<int>(std::clamp<std::int64_t>(top64, 0, surface.height));
  const int right = static_cast<int>(std::clamp<std::int64_t>(right64, 0, surface.width));
  const int bottom = static_cast<int>(std::clamp<std::int64_t>(bottom64, 0, surface.height));
  const std::uint32_t alpha = (argb >> 24) & 0xFF;
  const std::uint32_t color = argb & kPixelMask;
  if (alpha == 0xFF) {
    FillPixelRows(surface, left, top, right, bottom, color);
    return;
  }
  for (int y = top; y < bottom; ++y) {
    std::uint32_t* row = surface.Row(y);
    for (int x = left; x < right; ++x) {
      std::uint32_t out = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const std::uint32_t s = (color >> shift) & 0xFF;
        const std::uint32_t d = (row[x] >> shift) & 0xFF;
        out |= ((s * alpha + d * (0xFF - alpha) + 127) / 0xFF) << shift;
      }
      row[x] = out;
    }
  }
}

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------
// Device contexts
// ---------------------------------------------------------------------------
HDC GetDC(HWND hwnd) {
  // A null hwnd gives a DC with no surface, so drawing on it does nothing and its caps report
  // width and height 0. The surface is looked up before the lock is taken.
  std::shared_ptr<Surface> surface;
  if (hwnd != nullptr) {
    surface = WindowSurface(hwnd);
    if (!surface) {
      SetError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  return CreateWindowDc(hwnd, std::move(surface));
}

// The HWND argument is ignored, and memory DCs are refused. The paint notification is sent after
// the lock scope has closed, so it runs without GdiLock() held.
int ReleaseDC(HWND, HDC hdc) {
  std::uint64_t window = 0;
  {
    std::lock_guard<std::mutex> lock(GdiLock());
    DcData* dc = FindDcLocked(hdc);
    if (dc == nullptr || dc->memory) {
      SetError(ERROR_INVALID_HANDLE);
      return 0;
    }
    bool memory = false;
    RemoveDcLocked(hdc, &window, &memory);
  }
  if (window != 0) Notify(FromValue<HWND>(window), WindowEvent::kPainted);
  return 1;
}

// The given DC is only checked for validity. The new DC has no surface until a bitmap with a
// surface is selected into it.
HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard<std::mutex> lock(GdiLock());
  if (hdc != nullptr && FindDcLocked(hdc) == nullptr) {
    SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return NewDcLocked(true, 0, nullptr);
}

// Frees both kinds of DC, but only a window DC's window gets the paint notification.
BOOL DeleteDC(HDC hdc) {
  std::uint64_t window = 0;
  bool memory = false;
  {
    std::lock_guard<std::mutex> lock(GdiLock());
    if (!RemoveDcLocked(hdc, &window, &memory)) {
      SetError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  if (!memory && window != 0) Notify(FromValue<HWND>(window), WindowEvent::kPainted);
  return TRUE;
}

// HORZRES and VERTRES report the current surface, which for a memory DC is its selected bitmap and
// is 0 when there is none.
int GetDeviceCaps(HDC hdc, int index) {
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr) return 0;
  switch (index) {
    case TECHNOLOGY:
      return DT_RASDISPLAY;
    case HORZRES:
      return dc->surface ? dc->surface->width : 0;
    case VERTRES:
      return dc->surface ? dc->surface->height : 0;
    case BITSPIXEL:
      return kBitsPerPixel;
    case PLANES:
      return 1;
    case NUMCOLORS:
      return -1;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return kLogicalDpi;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------
HPEN CreatePen(int style, int width, COLORREF color) {
  auto object = std::make_unique<GdiObject>();
  object->tag = Tag::kPen;
  // The width is raised to at least 1 and the colour's top byte is dropped; the style is stored as
  // given.
  object->pen = PenData{style, std::max(width, 1), color & kPixelMask};
  std::lock_guard<std::mutex> lock(GdiLock());
  return FromValue<HPEN>(InsertObjectLocked(std::move(object), ObjectKind::kPen));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto object = std::make_unique<GdiObject>();
  object->tag = Tag::kBrush;
  object->brush = BrushData{BS_SOLID, color & kPixelMask};
  std::lock_guard<std::mutex> lock(GdiLock());
  return FromValue<HBRUSH>(InsertObjectLocked(std::move(object), ObjectKind::kBrush));
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (font == nullptr) {
    SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_unique<GdiObject>();
  object->tag = Tag::kFont;
  object->font = std::make_shared<FontData>();
  object->font->logfont = *font;
  // Forces a terminator, so the stored face name always ends within LF_FACESIZE even if the
  // caller's did not.
  object->font->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
  std::lock_guard<std::mutex> lock(GdiLock());
  return FromValue<HFONT>(InsertObjectLocked(std::move(object), ObjectKind::kFont));
}

// Each DWORD flag keeps only its low byte. The face name is cut to LF_FACESIZE - 1 characters, and
// a null name leaves it empty.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision,
                  DWORD quality, DWORD pitch_and_family, LPCWSTR face_name) {
  LOGFONTW font{};
  font.lfHeight = height;
  font.lfWidth = width;
  font.lfEscapement = escapement;
  font.lfOrientation = orientation;
  font.lfWeight = weight;
  font.lfItalic = static_cast<BYTE>(italic);
  font.lfUnderline = static_cast<BYTE>(underline);
  font.lfStrikeOut = static_cast<BYTE>(strike_out);
  font.lfCharSet = static_cast<BYTE>(charset);
  font.lfOutPrecision = static_cast<BYTE>(out_precision);
  font.lfClipPrecision = static_cast<BYTE>(clip_precision);
  font.lfQuality = static_cast<BYTE>(quality);
  font.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
  if (face_name != nullptr) {
    for (int i = 0; i < LF_FACESIZE - 1 && face_name[i] != 0; ++i) font.lfFaceName[i] = face_name[i];
  }
  return CreateFontIndirectW(&font);
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  {
    // The DC is only checked, never used, so the lock is released for the allocation and taken
    // again for the insert.
    std::lock_guard<std::mutex> lock(GdiLock());
    if (FindDcLocked(hdc) == nullptr) {
      SetError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  // Zero and negative sizes are rejected here, although SizeAllowed accepts zero.
  if (width <= 0 || height <= 0 || !SizeAllowed(width, height)) {
    SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<Surface> surface = MakeSurface(width, height);  // allocated outside the lock
  if (!surface) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto object = std::make_unique<GdiObject>();
  object->tag = Tag::kBitmap;
  object->bitmap.surface = std::move(surface);
  std::lock_guard<std::mutex> lock(GdiLock());
  return FromValue<HBITMAP>(InsertObjectLocked(std::move(object), ObjectKind::kBitmap));
}

HGDIOBJ GetStockObject(int index) {
  std::lock_guard<std::mutex> lock(GdiLock());
  // Slots that State() leaves unset return the handle built from 0.
  if (index < 0 || index >= kStockCount) return nullptr;
  return FromValue<HGDIOBJ>(State().stock[index]);
}

BOOL DeleteObject(HGDIOBJ handle) {
  const std::uint64_t value = ToValue(handle);
  const Tag tag = TagOf(value);
  // Only pens, brushes, fonts and bitmaps may be deleted; the tag check runs before the lock is
  // taken.
  if (tag != Tag::kPen && tag != Tag::kBrush && tag != Tag::kFont && tag != Tag::kBitmap) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(GdiLock());
  GdiObject* object = FindObjectLocked(value, tag);
  if (object == nullptr) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A stock object reports success but stays in the table.
  if (object->stock) return TRUE;
  // A bitmap still selected into a live DC is kept and FALSE is returned without setting an error.
  // A claim that names a DC already freed does not block deletion.
  if (tag == Tag::kBitmap && object->bitmap.selected_into != 0 &&
      FindDcLocked(FromValue<HDC>(object->bitmap.selected_into)) != nullptr) {
    return FALSE;
  }
  State().table.Remove(value);
  CountDeleted(KindOf(tag));
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ handle) {
  const std::uint64_t value = ToValue(handle);
  std::lock_guard<std::mutex> lock(GdiLock());
  // Found without a tag check, so any handle in the table is typed by its own tag, and an unknown
  // tag gives 0.
  GdiObject* object = State().table.Find(value);
  if (object == nullptr) return 0;
  switch (object->tag) {
    case Tag::kPen:
      return OBJ_PEN;
    case Tag::kBrush:
      return OBJ_BRUSH;
    case Tag::kFont:
      return OBJ_FONT;
    case Tag::kBitmap:
      return OBJ_BITMAP;
    case Tag::kDc:
      return object->dc->memory ? OBJ_MEMDC : OBJ_DC;
    default:
      return 0;
  }
}

// The buffer must hold the whole structure or nothing is copied. A pen's width is reported in the
// POINT's x field.
int GetObjectW(HGDIOBJ handle, int size, LPVOID out) {
  std::lock_guard<std::mutex> lock(GdiLock());
  GdiObject* object = State().table.Find(ToValue(handle));
  if (object == nullptr || out == nullptr) return 0;
  switch (object->tag) {
    case Tag::kPen: {
      if (size < static_cast<int>(sizeof(LOGPEN))) return 0;
      LOGPEN pen{static_cast<UINT>(object->pen.style), POINT{object->pen.width, 0}, object->pen.color};
      std::memcpy(out, &pen, sizeof pen);
      return sizeof pen;
    }
    case Tag::kBrush: {
      if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
      LOGBRUSH brush{object->brush.style, object->brush.color, 0};
      std::memcpy(out, &brush, sizeof brush);
      return sizeof brush;
    }
    case Tag::kFont: {
      if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
      std::memcpy(out, &object->font->logfont, sizeof(LOGFONTW));
      return sizeof(LOGFONTW);
    }
    case Tag::kBitmap: {
      if (size < static_cast<int>(sizeof(BITMAP))) return 0;
      const Surface* surface = object->bitmap.surface.get();
      BITMAP bitmap{};
      // The surfaceless stock bitmap is reported as 1x1 at 1 bit per pixel, with bmWidthBytes
      // still computed as width * 4.
      bitmap.bmWidth = surface ? surface->width : 1;
      bitmap.bmHeight = surface ? surface->height : 1;
      bitmap.bmWidthBytes = bitmap.bmWidth * 4;
      bitmap.bmPlanes = 1;
      bitmap.bmBitsPixel = surface ? kBitsPerPixel : 1;
      std::memcpy(out, &bitmap, sizeof bitmap);
      return sizeof bitmap;
    }
    default:
      return 0;
  }
}

// Returns the previously selected handle of the same kind. Selecting a bitmap also swaps the DC's
// drawing surface.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
  const std::uint64_t value = ToValue(handle);
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  GdiObject* object = State().table.Find(value);
  if (dc == nullptr || object == nullptr) {
    SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::uint64_t previous = 0;
  switch (object->tag) {
    case Tag::kPen:
      previous = dc->pen_handle;
      dc->pen_handle = value;
      dc->pen = object->pen;
      break;
    case Tag::kBrush:
      previous = dc->brush_handle;
      dc->brush_handle = value;
      dc->brush = object->brush;
      break;
    case Tag::kFont:
      previous = dc->font_handle;
      dc->font_handle = value;
      dc->font = object->font;
      break;
    case Tag::kBitmap: {
      // A window DC cannot take a bitmap; this returns null without setting an error.
      if (!dc->memory) return nullptr;
      const std::uint64_t holder = object->bitmap.selected_into;
      if (!object->stock && holder != 0 && holder != ToValue(hdc) &&
          FindDcLocked(FromValue<HDC>(holder)) != nullptr) {
        return nullptr;  // one bitmap, one DC
      }
      previous = dc->bitmap_handle;
      // Reselecting the same bitmap keeps its claim; otherwise the old bitmap's claim is dropped.
      // The stock bitmap is never claimed, so any number of memory DCs may hold it.
      if (previous != value) {
        GdiObject* old = FindObjectLocked(previous, Tag::kBitmap);
        if (old != nullptr && !old->stock) old->bitmap.selected_into = 0;
      }
      if (!object->stock) object->bitmap.selected_into = ToValue(hdc);
      dc->bitmap_handle = value;
      dc->surface = object->bitmap.surface;
      break;
    }
    default:
      SetError(ERROR_INVALID_HANDLE);
      return nullptr;
  }
  return FromValue<HGDIOBJ>(previous);
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT kind) {
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr) return nullptr;
  switch (kind) {
    case OBJ_PEN:
      return FromValue<HGDIOBJ>(dc->pen_handle);
    case OBJ_BRUSH:
      return FromValue<HGDIOBJ>(dc->brush_handle);
    case OBJ_FONT:
      return FromValue<HGDIOBJ>(dc->font_handle);
    case OBJ_BITMAP:
      return FromValue<HGDIOBJ>(dc->bitmap_handle);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) {
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr) return FALSE;
  if (previous != nullptr) *previous = dc->position;
  dc->position = POINT{x, y};
  return TRUE;
}

// The current position moves to (x, y) even when there is no surface and nothing is drawn.
BOOL LineTo(HDC hdc, int x, int y) {
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr) return FALSE;
  if (dc->surface) DrawLineLocked(*dc->surface, dc->pen, dc->rop2, dc->position.x, dc->position.y, x, y);
  dc->position = POINT{x, y};
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC hdc, LPPOINT point) {
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr || point == nullptr) return FALSE;
  *point = dc->position;
  return TRUE;
}

namespace {
// Lines through points [0, count) of one polyline; caller holds GdiLock().
void DrawPolylineLocked(DcData& dc, const POINT* points, std::size_t count) {
  if (!dc.surface) return;
  for (std::size_t i = 1; i < count; ++i) {
    DrawLineLocked(*dc.surface, dc.pen, dc.rop2, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
  }
}
}  // namespace

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  if (points == nullptr || count < 2) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr) return FALSE;
  DrawPolylineLocked(*dc, points, static_cast<std::size_t>(count));
  return TRUE;
}

// Draws from the current position to points[0] and then through the remaining points, leaving the
// current position at the last point.
BOOL PolylineTo(HDC hdc, const POINT* points, DWORD count) {
  if (points == nullptr || count < 1) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr) return FALSE;
  if (dc->surface)
    DrawLineLocked(*dc->surface, dc->pen, dc->rop2, dc->position.x, dc->position.y, points[0].x, points[0].y);
  DrawPolylineLocked(*dc, points, count);
  dc->position = points[count - 1];
  return TRUE;
}

BOOL PolyPolyline(HDC hdc, const POINT* points, const DWORD* counts, DWORD count) {
  // Every sub-count is checked for at least two points before anything is drawn, so an invalid
  // call draws nothing.
  if (points == nullptr || counts == nullptr || count < 1 ||
      std::any_of(counts, counts + count, [](DWORD n) { return n < 2; })) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr) return FALSE;
  // The points pointer advances past each polyline in turn, so the polylines lie back to back in
  // one array.
  for (DWORD i = 0; i < count; ++i) {
    DrawPolylineLocked(*dc, points, counts[i]);
    points += counts[i];
  }
  return TRUE;
}

int SetROP2(HDC hdc, int mode) {
  // A mode outside 1..16 is refused with 0, the same value returned for a bad DC, since every
  // valid mode is at least 1.
  if (mode < R2_BLACK || mode > R2_WHITE) return 0;
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr) return 0;
  const int previous = dc->rop2;
  dc->rop2 = mode;
  return previous;
}

int GetROP2(HDC hdc) {
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  return dc == nullptr ? 0 : dc->rop2;
}

// Right and bottom edges are exclusive, and the brush colour is always copied with no raster
// operation. A null brush succeeds without drawing.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr) return 0;
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  GdiObject* object = FindObjectLocked(ToValue(brush), Tag::kBrush);
  if (dc == nullptr || object == nullptr) return 0;
  if (dc->surface && object->brush.style != BS_NULL)
    FillLocked(*dc->surface, *rect, ToPixel(object->brush.color));
  return 1;
}

// Draws one-pixel edges inside the rect. Example: {0, 0, 4, 3} sets rows 0 and 2 and columns 0 and
// 3. An empty rect succeeds without drawing.
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr) return 0;
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  GdiObject* object = FindObjectLocked(ToValue(brush), Tag::kBrush);
  if (dc == nullptr || object == nullptr) return 0;
  if (!dc->surface || object->brush.style == BS_NULL || IsRectEmpty(rect)) return 1;
  Surface& surface = *dc->surface;
  const std::uint32_t pixel = ToPixel(object->brush.color);
  const Coord left = rect->left;
  const Coord top = rect->top;
  const Coord right = rect->right;
  const Coord bottom = rect->bottom;
  HorizontalSpan(surface, top, left, right, pixel, R2_COPYPEN);
  HorizontalSpan(surface, bottom - 1, left, right, pixel, R2_COPYPEN);
  VerticalSpan(surface, left, top, bottom, pixel, R2_COPYPEN);
  VerticalSpan(surface, right - 1, top, bottom, pixel, R2_COPYPEN);
  return 1;
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
            DWORD rop) {
  // The ternary code is bits 16..23 of rop.
  const unsigned code = (rop >> 16) & 0xFF;
  // The source matters if flipping the s bit (two positions apart in the code) changes some
  // result; the 0x33 mask picks the indices where s = 0. Example: PATCOPY 0xF0 gives (0x3C ^ 0xF0)
  // & 0x33 = 0, so no source is read; SRCCOPY 0xCC gives 0x33.
  const bool uses_source = ((code >> 2) ^ code) & 0x33;
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dst = FindDcLocked(destination);
  DcData* src = uses_source ? FindDcLocked(source) : nullptr;
  if (dst == nullptr || (uses_source && src == nullptr)) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (width < 0 || height < 0) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!dst->surface || (uses_source && !src->surface)) return TRUE;
  Surface& to = *dst->surface;
  // Clip to the destination, and to the source when it is read (in 64 bits:
  // any int may come in).
  Coord left64 = std::max<Coord>(x, 0);
  Coord top64 = std::max<Coord>(y, 0);
  Coord right64 = std::min<Coord>(Coord{x} + width, to.width);
  Coord bottom64 = std::min<Coord>(Coord{y} + height, to.height);
  if (uses_source) {
    // Destination x reads source x + (source_x - x), so the source image's bounds are shifted into
    // destination space. Example: x = 10 and source_x = 0 with a source 50 wide limit right to 60.
    left64 = std::max<Coord>(left64, Coord{x} - source_x);
    top64 = std::max<Coord>(top64, Coord{y} - source_y);
    right64 = std::min<Coord>(right64, Coord{x} - source_x + src->surface->width);
    bottom64 = std::min<Coord>(bottom64, Coord{y} - source_y + src->surface->height);
  }
  if (left64 >= right64 || top64 >= bottom64) return TRUE;
  // Everything is inside both images now, so it fits in int.
  const int left = static_cast<int>(left64);
  const int top = static_cast<int>(top64);
  const int right = static_cast<int>(right64);
  const int bottom = static_cast<int>(bottom64);
  const int columns = right - left;
  const int dx = static_cast<int>(Coord{source_x} - x);
  const int dy = static_cast<int>(Coord{source_y} - y);
  if (code == 0xCC) {  // SRCCOPY
    Surface& from = *src->surface;
    // Within one surface, when the source lies above the destination (dy < 0), rows are copied
    // bottom-up so none is overwritten before it is read. memmove covers overlap inside a row.
    const bool downward = &from != &to || dy >= 0;
    for (int i = 0; i < bottom - top; ++i) {
      const int row = downward ? top + i : bottom - 1 - i;
      std::memmove(to.Row(row) + left, from.Row(row + dy) + left + dx, columns * sizeof(std::uint32_t));
    }
    return TRUE;
  }
  // The pattern is the DC's brush colour used as a solid fill; a null brush gives 0.
  const std::uint32_t pattern = dst->brush.style == BS_NULL ? 0 : ToPixel(dst->brush.color);
  std::vector<std::uint32_t> copy;
  if (uses_source) {
    // Read the source first: it may be the destination itself.
    copy.resize(static_cast<std::size_t>(columns) * (bottom - top));
    for (int row = top; row < bottom; ++row) {
      std::memcpy(copy.data() + static_cast<std::size_t>(row - top) * columns,
                  src->surface->Row(row + dy) + left + dx, columns * sizeof(std::uint32_t));
    }
  }
  for (int row = top; row < bottom; ++row) {
    std::uint32_t* out = to.Row(row) + left;
    const std::uint32_t* in =
        uses_source ? copy.data() + static_cast<std::size_t>(row - top) * columns : nullptr;
    // Without a source, 0 stands in for it, which makes no difference since the code ignores the
    // source bit.
    for (int i = 0; i < columns; ++i) out[i] = Rop3(code, pattern, in ? in[i] : 0, out[i]);
  }
  return TRUE;
}

// Ignores the DC's raster mode, and returns the masked colour that was requested rather than one
// read back.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr || !dc->surface || x < 0 || y < 0 || x >= dc->surface->width ||
      y >= dc->surface->height) {
    return CLR_INVALID;
  }
  dc->surface->Row(y)[x] = ToPixel(color);
  return color & kPixelMask;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr || !dc->surface || x < 0 || y < 0 || x >= dc->surface->width ||
      y >= dc->surface->height) {
    return CLR_INVALID;
  }
  return ToColorRef(dc->surface->Row(y)[x]);
}

// ---------------------------------------------------------------------------
// Text attributes
// ---------------------------------------------------------------------------
namespace {
template <typename T, typename Member>
T Exchange(HDC hdc, Member member, T value, T failure) {
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  if (dc == nullptr) return failure;
  T previous = dc->*member;
  dc->*member = value;
  return previous;
}
template <typename T, typename Member>
T Read(HDC hdc, Member member, T failure) {
  std::lock_guard<std::mutex> lock(GdiLock());
  DcData* dc = FindDcLocked(hdc);
  return dc == nullptr ? failure : dc->*member;
}
}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  // Colours are stored with their top byte dropped, so the Get calls return masked values.
  return Exchange<COLORREF>(hdc, &DcData::text_color, color & kPixelMask, CLR_INVALID);
}
COLORREF GetTextColor(HDC hdc) { return Read<COLORREF>(hdc, &DcData::text_color, CLR_INVALID); }
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return Exchange<COLORREF>(hdc, &DcData::bk_color, color & kPixelMask, CLR_INVALID);
}
COLORREF GetBkColor(HDC hdc) { return Read<COLORREF>(hdc, &DcData::bk_color, CLR_INVALID); }
int SetBkMode(HDC hdc, int mode) {
  // An invalid mode returns 0 and leaves the DC unchanged.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return Exchange<int>(hdc, &DcData::bk_mode, mode, 0);
}
int GetBkMode(HDC hdc) { return Read<int>(hdc, &DcData::bk_mode, 0); }
// The alignment is stored without validation; 0xFFFFFFFF is returned only for a bad DC.
UINT SetTextAlign(HDC hdc, UINT align) { return Exchange<UINT>(hdc, &DcData::text_align, align, 0xFFFFFFFF); }
UINT GetTextAlign(HDC hdc) { return Read<UINT>(hdc, &DcData::text_align, 0xFFFFFFFF); }

// ---------------------------------------------------------------------------
// Pixels out
// ---------------------------------------------------------------------------
namespace {
// Drops the stride padding, so the output holds exactly width * height pixels. Example: with width
// 100 and stride 112, row y starts at index y * 100.
void CopySurfaceLocked(const Surface& surface, RgbImage* out) {
  out->width = surface.width;
  out->height = surface.height;
  const std::size_t columns = static_cast<std::size_t>(surface.width);
  out->pixels.resize(columns * surface.height);
  for (int y = 0; y < surface.height; ++y)
    std::memcpy(out->pixels.data() + y * columns, surface.Row(y), columns * sizeof(std::uint32_t));
}
}  // namespace

BOOL CopyWindowPixels(HWND hwnd, RgbImage* out) {
  if (out == nullptr) return FALSE;
  // The surface is fetched before the lock is taken; the shared_ptr keeps it alive during the
  // copy.
  std::shared_ptr<Surface> surface = WindowSurface(hwnd);
  if (!surface) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(GdiLock());
  CopySurfaceLocked(*surface, out);
  return TRUE;
}

BOOL CopyBitmapPixels(HBITMAP bitmap, RgbImage* out) {
  if (out == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(GdiLock());
  GdiObject* object = FindObjectLocked(ToValue(bitmap), Tag::kBitmap);
  // The surfaceless stock bitmap is refused here as an invalid handle.
  if (object == nullptr || !object->bitmap.surface) {
    SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  CopySurfaceLocked(*object->bitmap.surface, out);
  return TRUE;
}

}  // namespace winplat
