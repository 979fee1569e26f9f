// GDI drawing: where pixels land, block transfers, stale objects, bitmaps
// and the live-object counters.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "winplat_test/FontRelease.h"
#include "winplat_test/TestWindow.h"

namespace {

using namespace winplat;
using winplat_test::TestWindow;

// Side of the square Canvas bitmap.
constexpr int kGrid = 8;
// White ink; Picture prints it as '#', and the black background as '.'.
constexpr COLORREF kInk = RGB(255, 255, 255);

// A memory DC with an 8 x 8 black bitmap selected.
class Canvas {
 public:
  // old_ keeps the DC's first bitmap so the destructor can select it back before the drawn bitmap
  // is deleted.
  Canvas() {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(dc_, kGrid, kGrid);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }

  // Rows of '#' (ink) and '.' (black); anything else shows as '?'.
  std::vector<std::string> Picture() const {
    std::vector<std::string> rows;
    for (int y = 0; y < kGrid; ++y) {
      std::string row;
      for (int x = 0; x < kGrid; ++x) {
        const COLORREF c = GetPixel(dc_, x, y);
        row += c == kInk ? '#' : c == 0 ? '.' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

// Makes a pen of the given width in ink and draws one segment. The old pen goes back in before
// DeleteObject, so the new pen is not selected when it is deleted.
void Line(HDC dc, int width, int x0, int y0, int x1, int y1) {
  HPEN pen = CreatePen(PS_SOLID, width, kInk);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// Uses FrameRect when frame is true and FillRect otherwise, each time with a fresh ink brush that
// is deleted afterwards.
void Fill(HDC dc, RECT rect, bool frame) {
  HBRUSH brush = CreateSolidBrush(kInk);
  if (frame) {
    FrameRect(dc, &rect, brush);
  } else {
    FillRect(dc, &rect, brush);
  }
  DeleteObject(brush);
}

// The most steps a slanted line with a pen this wide takes on the canvas: it
// is clipped to the image widened by a margin of the pen's width plus 2 on
// every side (one more step for the rounding of a clipped end).
constexpr std::uint64_t MaxSlantedLineSteps(int penWidth) {
  // Worked: a pen of width 1 gives 8 + 2 * 3 + 1 = 15 steps, and a pen of width 3 gives 8 + 2 * 5
  // + 1 = 19.
  return static_cast<std::uint64_t>(kGrid + 2 * (penWidth + 2) + 1);
}

// A case's name for SCOPED_TRACE, the drawing it does on a fresh canvas, and the Picture rows
// expected afterwards.
struct PixelCase {
  std::string name;
  std::function<void(HDC)> draw;
  std::vector<std::string> expected;
};

TEST(GdiTest, PixelsLandWhereThePlatformPutsThem) {
  const std::vector<PixelCase> cases = {
      {"horizontal line: start lit, end excluded",
       [](HDC dc) { Line(dc, 1, 1, 2, 5, 2); },
       {"........", "........", ".####...", "........", "........", "........", "........", "........"}},
      {"horizontal line drawn leftward",
       [](HDC dc) { Line(dc, 1, 5, 2, 1, 2); },
       {"........", "........", "..####..", "........", "........", "........", "........", "........"}},
      {"vertical line",
       [](HDC dc) { Line(dc, 1, 3, 1, 3, 4); },
       {"........", "...#....", "...#....", "...#....", "........", "........", "........", "........"}},
      {"2-pixel pen adds the row below",
       [](HDC dc) { Line(dc, 2, 1, 2, 5, 2); },
       {"........", "........", ".####...", ".####...", "........", "........", "........", "........"}},
      {"2-pixel pen adds the column right",
       [](HDC dc) { Line(dc, 2, 3, 1, 3, 4); },
       {"........", "...##...", "...##...", "...##...", "........", "........", "........", "........"}},
      {"zero-length line draws nothing",
       [](HDC dc) { Line(dc, 1, 3, 3, 3, 3); },
       {"........", "........", "........", "........", "........", "........", "........", "........"}},
      {"a line is clipped to the image",
       [](HDC dc) { Line(dc, 1, -5, 7, 50, 7); },
       {"........", "........", "........", "........", "........", "........", "........", "########"}},
      {"fill excludes the right and bottom edges",
       [](HDC dc) {
         // RECT{1, 1, 4, 3} fills columns 1 to 3 and rows 1 to 2; right and bottom are excluded.
         Fill(dc, RECT{1, 1, 4, 3}, false);
       },
       {"........", ".###....", ".###....", "........", "........", "........", "........", "........"}},
      {"an inverted rectangle fills nothing",
       [](HDC dc) {
         // left past right and top past bottom makes an empty rectangle, not a swapped one.
         Fill(dc, RECT{4, 3, 1, 1}, false);
       },
       {"........", "........", "........", "........", "........", "........", "........", "........"}},
      {"frame is the border inside the rectangle",
       [](HDC dc) {
         // With right 6 and bottom 5, the one-pixel border covers columns 1 to 5 and rows 1 to 4.
         Fill(dc, RECT{1, 1, 6, 5}, true);
       },
       {"........", ".#####..", ".#...#..", ".#...#..", ".#####..", "........", "........", "........"}},
      {"two inverting lines leave their crossing unchanged",
       [](HDC dc) {
         // R2_NOT inverts the destination instead of painting the pen colour. (4,3) lies on both
         // lines, so it is inverted twice and ends black.
         SetROP2(dc, R2_NOT);
         Line(dc, 1, 0, 3, 8, 3);
         Line(dc, 1, 4, 0, 4, 8);
         SetROP2(dc, R2_COPYPEN);
       },
       {"....#...", "....#...", "....#...", "####.###", "....#...", "....#...", "....#...", "....#..."}},
      {"an inverting line twice restores the image",
       [](HDC dc) {
         // The mode is not reset here because this canvas is thrown away after the case.
         SetROP2(dc, R2_NOT);
         Line(dc, 1, 0, 3, 8, 3);
         Line(dc, 1, 0, 3, 8, 3);
       },
       {"........", "........", "........", "........", "........", "........", "........", "........"}},
      {"FillSolidRect fills and leaves the background colour set",
       [](HDC dc) {
         // The arguments are x, y, width and height, so (2, 2, 2, 2) fills columns and rows 2 to
         // 3; the check below shows that the DC's background colour is left as the fill colour.
         CDC* cdc = CDC::FromHandle(dc);
         cdc->FillSolidRect(2, 2, 2, 2, kInk);
         ASSERT_EQ(GetBkColor(dc), kInk);
       },
       {"........", "........", "..##....", "..##....", "........", "........", "........", "........"}},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new Canvas, so no case sees another case's pixels.
    Canvas canvas;
    c.draw(canvas.dc());
    EXPECT_EQ(canvas.Picture(), c.expected);
  }
}

TEST(GdiTest, InversionFlipsEveryChannelOfAnyColour) {
  Canvas canvas;
  RECT all{0, 0, kGrid, kGrid};
  HBRUSH brush = CreateSolidBrush(RGB(12, 200, 99));
  FillRect(canvas.dc(), &all, brush);
  DeleteObject(brush);
  SetROP2(canvas.dc(), R2_NOT);
  // The segment covers x 0 to 2. (1,0) becomes (243, 55, 156), while (3,0), the excluded end,
  // keeps the fill colour.
  Line(canvas.dc(), 1, 0, 0, 3, 0);
  EXPECT_EQ(GetPixel(canvas.dc(), 1, 0), RGB(255 - 12, 255 - 200, 255 - 99));
  EXPECT_EQ(GetPixel(canvas.dc(), 3, 0), RGB(12, 200, 99));
}

// A colour as a pixel of RgbImage (0x00RRGGBB).
std::uint32_t AsPixel(COLORREF colour) {
  // Worked: RGB(12, 200, 99) becomes 0x0CC863.
  return (static_cast<std::uint32_t>(GetRValue(colour)) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
}

// A memory DC with a black bitmap of any size selected.
class Image {
 public:
  // Like Canvas, but the size is chosen at construction, and Pixels reads the whole bitmap through
  // CopyBitmapPixels.
  Image(int width, int height) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(dc_, width, height);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~Image() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  HDC dc() const { return dc_; }
  RgbImage Pixels() const {
    RgbImage image;
    CopyBitmapPixels(bitmap_, &image);
    return image;
  }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

// Polylines light exactly the pixels of their segments drawn one by one with
// LineTo (an inverting pen shows a joint drawn twice or not at all).
TEST(GdiTest, PolylinesDrawWhatTheirLinesDraw) {
  constexpr int kWidth = 40;
  constexpr int kHeight = 30;
  std::mt19937 random(7);
  // Returns values from -5 to limit + 4, so points fall up to 5 pixels outside the image and
  // clipping is exercised.
  const auto coordinate = [&](int limit) { return static_cast<int>(random() % (limit + 10)) - 5; };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Pen widths cycle 1, 2, 3 while modes alternate, so over 60 rounds every width is drawn in
    // both copy and invert mode.
    const int pen_width = 1 + round % 3;
    const int mode = round % 2 == 0 ? R2_COPYPEN : R2_NOT;
    std::vector<POINT> points;
    // Three strokes, the first of 2 to 5 points, the second of exactly 2 and the third of 2 to 4,
    // are stored one after another in one flat array, as PolyPolyline takes them.
    const std::vector<DWORD> counts = {static_cast<DWORD>(2 + random() % 4), 2,
                                       static_cast<DWORD>(2 + random() % 3)};
    for (DWORD n : counts) {
      for (DWORD i = 0; i < n; ++i) {
        // Mostly horizontal and vertical steps, as charts draw them.
        POINT p{coordinate(kWidth), coordinate(kHeight)};
        // Because i > 0, points.back() is the previous point of the same stroke; the first point
        // of each stroke stays fully random.
        if (i > 0 && random() % 3 != 0)
          (random() % 2 == 0 ? p.x : p.y) = (random() % 2 == 0 ? points.back().x : points.back().y);
        points.push_back(p);
      }
    }
    Image lines(kWidth, kHeight);
    Image polylines(kWidth, kHeight);
    Image polyline_to(kWidth, kHeight);
    // One pen is selected into all three DCs, and it is swapped out for the stock black pen before
    // it is deleted.
    HPEN pen = CreatePen(PS_SOLID, pen_width, RGB(200, 100, 50));
    for (HDC dc : {lines.dc(), polylines.dc(), polyline_to.dc()}) {
      SelectObject(dc, pen);
      SetROP2(dc, mode);
    }
    // Index of the current stroke's first point in points; it ends equal to points.size().
    std::size_t first = 0;
    for (DWORD n : counts) {
      // The reference image draws each stroke segment by segment with MoveToEx and LineTo.
      MoveToEx(lines.dc(), points[first].x, points[first].y, nullptr);
      for (DWORD i = 1; i < n; ++i) LineTo(lines.dc(), points[first + i].x, points[first + i].y);
      MoveToEx(polyline_to.dc(), points[first].x, points[first].y, nullptr);
      // PolylineTo starts at the current position, so MoveToEx first places it on the stroke's
      // first point and only the remaining n - 1 points are passed.
      ASSERT_TRUE(PolylineTo(polyline_to.dc(), points.data() + first + 1, n - 1));
      first += n;
    }
    ASSERT_TRUE(
        PolyPolyline(polylines.dc(), points.data(), counts.data(), static_cast<DWORD>(counts.size())));
    const RgbImage expected = lines.Pixels();
    EXPECT_EQ(polylines.Pixels().pixels, expected.pixels);
    EXPECT_EQ(polyline_to.Pixels().pixels, expected.pixels);
    POINT position{};
    // PolylineTo leaves the current position at its last point, which after the final stroke is
    // points.back().
    GetCurrentPositionEx(polyline_to.dc(), &position);
    EXPECT_EQ(position.x, points.back().x);
    EXPECT_EQ(position.y, points.back().y);
    // A known position of (3,4) set before Polyline shows whether Polyline moves it.
    MoveToEx(polylines.dc(), 3, 4, nullptr);
    ASSERT_TRUE(Polyline(polylines.dc(), points.data(), static_cast<int>(counts[0])));
    GetCurrentPositionEx(polylines.dc(), &position);
    EXPECT_EQ(position.x, 3);  // Polyline and PolyPolyline leave it alone
    EXPECT_EQ(position.y, 4);
    for (HDC dc : {lines.dc(), polylines.dc(), polyline_to.dc()}) SelectObject(dc, GetStockObject(BLACK_PEN));
    DeleteObject(pen);
  }

  // Too few points: nothing drawn, FALSE.
  Canvas canvas;
  HPEN pen = CreatePen(PS_SOLID, 1, kInk);
  SelectObject(canvas.dc(), pen);
  const POINT points[] = {{0, 0}, {5, 0}, {5, 5}};
  const DWORD one_short[] = {3, 1};
  // Polyline needs at least two points and PolylineTo at least one. PolyPolyline fails when any
  // count is below 2, as in {3, 1}, or when there are no strokes.
  EXPECT_FALSE(Polyline(canvas.dc(), points, 1));
  EXPECT_FALSE(PolylineTo(canvas.dc(), points, 0));
  EXPECT_FALSE(PolyPolyline(canvas.dc(), points, one_short, 2));
  EXPECT_FALSE(PolyPolyline(canvas.dc(), points, one_short, 0));
  // Even though the first stroke of one_short is valid, nothing at all is drawn.
  EXPECT_EQ(canvas.Picture(), std::vector<std::string>(kGrid, "........"));
  SelectObject(canvas.dc(), GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

// Rows of images of every width stay apart and come out whole: pixels set
// one by one, a full-height line and fill, and block transfers between
// images of different widths.
TEST(GdiTest, ImagesOfAnyWidthKeepTheirRows) {
  constexpr int kHeight = 5;
  // Gives each pixel its own colour from its position; the moduli keep every channel below 256 and
  // make neighbouring columns differ.
  const auto value = [](int x, int y) { return RGB(x % 251, y, (x * 7 + y) % 253); };
  // Widths on both sides of 16 and 32, plus large odd and even sizes.
  for (const int width : {1, 2, 15, 16, 17, 31, 32, 33, 1280, 1281}) {
    SCOPED_TRACE(width);
    Image image(width, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < width; ++x) SetPixel(image.dc(), x, y, value(x, y));
    }
    RgbImage pixels = image.Pixels();
    ASSERT_EQ(pixels.width, width);
    ASSERT_EQ(pixels.pixels.size(), static_cast<std::size_t>(width) * kHeight);
    bool same = true;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < width; ++x) same = same && pixels.At(x, y) == (AsPixel(value(x, y)));
    }
    EXPECT_TRUE(same);

    // Into an image one pixel wider, shifted one right.
    Image wider(width + 1, kHeight);
    // The copy lands at x = 1, so column 0 of wider stays black and column x + 1 holds source
    // column x.
    ASSERT_TRUE(BitBlt(wider.dc(), 1, 0, width, kHeight, image.dc(), 0, 0, SRCCOPY));
    pixels = wider.Pixels();
    same = true;
    for (int y = 0; y < kHeight; ++y) {
      same = same && pixels.At(0, y) == 0;
      for (int x = 0; x < width; ++x) same = same && pixels.At(x + 1, y) == AsPixel(value(x, y));
    }
    EXPECT_TRUE(same);

    HPEN pen = CreatePen(PS_SOLID, 1, kInk);
    SelectObject(wider.dc(), pen);
    // The end point is excluded, but kHeight is one past the last row, so the line at the last
    // column lights all 5 rows.
    MoveToEx(wider.dc(), width, 0, nullptr);
    LineTo(wider.dc(), width, kHeight);
    SelectObject(wider.dc(), GetStockObject(BLACK_PEN));
    DeleteObject(pen);
    // Rows 1 to 3 and columns 0 to (width + 1) / 2 - 1; for width 1 this is column 0 alone.
    RECT left_half{0, 1, (width + 1) / 2, kHeight - 1};
    HBRUSH brush = CreateSolidBrush(kInk);
    FillRect(wider.dc(), &left_half, brush);
    DeleteObject(brush);
    pixels = wider.Pixels();
    same = true;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x <= width; ++x) {
        const bool inked = x == width || (x < left_half.right && y >= left_half.top && y < left_half.bottom);
        // The last column and the box are ink, the rest of column 0 is black from the shift, and
        // everything else is the shifted source.
        const std::uint32_t expected = inked ? AsPixel(kInk) : x == 0 ? 0 : AsPixel(value(x - 1, y));
        same = same && pixels.At(x, y) == expected;
      }
    }
    EXPECT_TRUE(same);
  }
}

TEST(GdiTest, BitBltCopiesExactlyWithClipping) {
  TestWindow window(64, 48);
  window.Pump();
  HDC window_dc = GetDC(window.hwnd());
  HDC memory = CreateCompatibleDC(window_dc);
  HBITMAP bitmap = CreateCompatibleBitmap(window_dc, 64, 48);
  HGDIOBJ old = SelectObject(memory, bitmap);
  std::mt19937 random(7);
  for (int y = 0; y < 48; ++y) {
    // Masking to 24 bits makes a valid COLORREF, with the top byte zero.
    for (int x = 0; x < 64; ++x) SetPixel(memory, x, y, random() & 0xFFFFFF);
  }
  ASSERT_TRUE(BitBlt(window_dc, 0, 0, 64, 48, memory, 0, 0, SRCCOPY));
  ReleaseDC(window.hwnd(), window_dc);
  RgbImage shown;
  RgbImage drawn;
  ASSERT_TRUE(CopyWindowPixels(window.hwnd(), &shown));
  ASSERT_TRUE(CopyBitmapPixels(bitmap, &drawn));
  // The window shows exactly the bitmap's pixels.
  EXPECT_EQ(shown.pixels, drawn.pixels);

  // An offset copy that runs over the edges, and one within the same image.
  HDC second = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateCompatibleBitmap(second, 20, 20);
  HGDIOBJ second_old = SelectObject(second, target);
  // Destination x -5 takes source x 40, so destination (0,10) holds source (45,30), and (18,17)
  // holds (63,37). (19,17) would need source x 64, one past the edge, and (5,9) is above the first
  // copied row, so both stay black.
  ASSERT_TRUE(BitBlt(second, -5, 10, 30, 30, memory, 40, 30, SRCCOPY));
  EXPECT_EQ(GetPixel(second, 0, 10), GetPixel(memory, 45, 30));
  EXPECT_EQ(GetPixel(second, 18, 17), GetPixel(memory, 63, 37));
  EXPECT_EQ(GetPixel(second, 19, 17), 0u);  // past the source's right edge
  EXPECT_EQ(GetPixel(second, 5, 9), 0u);
  const COLORREF before = GetPixel(memory, 10, 10);
  // This copy overlaps its own source, shifted by (1,1); (11,11) must get what (10,10) held before
  // the copy, not a value already overwritten.
  ASSERT_TRUE(BitBlt(memory, 11, 11, 20, 20, memory, 10, 10, SRCCOPY));
  EXPECT_EQ(GetPixel(memory, 11, 11), before);
  const COLORREF corner = GetPixel(memory, 1, 1);
  // DSTINVERT reads no source, so no source DC is passed; each of the 2 x 2 pixels becomes its
  // bitwise complement in 24 bits.
  ASSERT_TRUE(BitBlt(memory, 0, 0, 2, 2, nullptr, 0, 0, DSTINVERT));
  EXPECT_EQ(GetPixel(memory, 1, 1), ~corner & 0xFFFFFFu);

  SelectObject(second, second_old);
  DeleteObject(target);
  DeleteDC(second);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

TEST(GdiTest, StaleObjectsAndDcsFailAndAreNeverHandedOutAgain) {
  HDC dc = CreateCompatibleDC(nullptr);
  HPEN pen = CreatePen(PS_SOLID, 1, kInk);
  HBRUSH brush = CreateSolidBrush(kInk);
  HFONT font = CreateFontW(15, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Arial");
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 4);
  // For each kind of object, a first delete succeeds; after that the type is 0, a second delete
  // fails and selecting the handle returns nullptr.
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(pen), static_cast<HGDIOBJ>(brush), static_cast<HGDIOBJ>(font),
                         static_cast<HGDIOBJ>(bitmap)}) {
    ASSERT_NE(GetObjectType(object), 0u);
    ASSERT_TRUE(DeleteObject(object));
    EXPECT_EQ(GetObjectType(object), 0u);
    EXPECT_FALSE(DeleteObject(object));
    EXPECT_EQ(SelectObject(dc, object), nullptr);
  }
  RECT rect{0, 0, 2, 2};
  EXPECT_EQ(FillRect(dc, &rect, brush), 0);
  // A pen handle passed as a DC is refused.
  EXPECT_EQ(CreateCompatibleBitmap(reinterpret_cast<HDC>(pen), 4, 4), nullptr);

  ASSERT_TRUE(DeleteDC(dc));
  // After DeleteDC, every call on the handle fails, returning FALSE, nullptr, CLR_INVALID or 0.
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_FALSE(MoveToEx(dc, 0, 0, nullptr));
  EXPECT_FALSE(LineTo(dc, 1, 1));
  EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), nullptr);
  EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
  EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
  EXPECT_EQ(DrawTextW(dc, L"x", 1, &rect, 0), 0);
  EXPECT_EQ(CreateCompatibleDC(dc), nullptr);
  // A handle of one kind is no handle of another.
  EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(GetStockObject(WHITE_BRUSH))));

  // The deleted handles stay in the set, so 500 new pens must never reuse a deleted handle or one
  // another's.
  std::set<HGDIOBJ> seen{pen, brush, font, bitmap};
  for (int i = 0; i < 500; ++i) {
    HPEN fresh = CreatePen(PS_SOLID, 1, 0);
    EXPECT_TRUE(seen.insert(fresh).second);
    DeleteObject(fresh);
  }
}

TEST(GdiTest, ADeletedObjectStillSelectedKeepsDrawing) {
  Canvas canvas;
  HPEN pen = CreatePen(PS_SOLID, 1, kInk);
  HGDIOBJ old = SelectObject(canvas.dc(), pen);
  // Deleting a selected pen reports success, yet the pen keeps drawing: (1,0) lies inside the
  // segment from 0 to 2. SelectObject then hands back the same handle.
  ASSERT_TRUE(DeleteObject(pen));
  MoveToEx(canvas.dc(), 0, 0, nullptr);
  LineTo(canvas.dc(), 2, 0);
  EXPECT_EQ(GetPixel(canvas.dc(), 1, 0), kInk);
  EXPECT_EQ(SelectObject(canvas.dc(), old), pen);
}

TEST(GdiTest, BitmapsOfNoOrAbsurdSizeAreRefusedAndDrawingWithoutOneDoesNothing) {
  HDC dc = CreateCompatibleDC(nullptr);
  const long bitmaps = GetLiveObjectCount(ObjectKind::kBitmap);
  // Zero and negative sides, one past kMaxBitmapSide, and 20000 x 20000 are all refused, and none
  // of them is counted.
  for (auto size : std::vector<std::pair<int, int>>{
           {0, 0}, {0, 10}, {10, -1}, {kMaxBitmapSide + 1, 1}, {20000, 20000}, {-5, -5}}) {
    EXPECT_EQ(CreateCompatibleBitmap(dc, size.first, size.second), nullptr)
        << size.first << "x" << size.second;
  }
  EXPECT_EQ(GetLiveObjectCount(ObjectKind::kBitmap), bitmaps);
  EXPECT_EQ(SelectObject(dc, nullptr), nullptr);
  RECT rect{0, 0, 10, 10};
  // On a DC with no bitmap, FillRect and LineTo report success but change nothing. GetPixel has
  // nothing to read and HORZRES is 0, yet the DC still reports BitBlt capability.
  EXPECT_EQ(FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 1);
  EXPECT_TRUE(LineTo(dc, 5, 0));
  EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 0);
  EXPECT_NE(GetDeviceCaps(dc, RASTERCAPS) & RC_BITBLT, 0);
  DeleteDC(dc);
}

TEST(GdiTest, ABitmapBelongsToOneDcAndIsNotDeletedWhileSelected) {
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(first, 4, 4);
  // A fresh memory DC's first selection hands back its starting bitmap.
  HGDIOBJ stock = SelectObject(first, bitmap);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(GetObjectType(stock), OBJ_BITMAP);
  // While it is selected in first, the bitmap can be neither selected elsewhere nor deleted.
  EXPECT_EQ(SelectObject(second, bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(SelectObject(first, stock), bitmap);
  EXPECT_NE(SelectObject(second, bitmap), nullptr);
  // Deleting second releases the bitmap, so DeleteObject then succeeds.
  DeleteDC(second);  // gives the bitmap free
  EXPECT_TRUE(DeleteObject(bitmap));
  DeleteDC(first);
  TestWindow window(4, 4);
  HDC window_dc = GetDC(window.hwnd());
  HBITMAP other = CreateCompatibleBitmap(window_dc, 4, 4);
  EXPECT_EQ(SelectObject(window_dc, other), nullptr);  // only memory DCs take bitmaps
  ReleaseDC(window.hwnd(), window_dc);
  DeleteObject(other);
}

TEST(GdiTest, CountersReturnToTheirBaselineAfterCreateDeleteCycles) {
  std::vector<long> baseline;
  // The baseline is indexed by kind; the checks below read index 0 as windows, 1 as DCs and 2 as
  // pens.
  for (int kind = 0; kind < kObjectKindCount; ++kind) {
    baseline.push_back(GetLiveObjectCount(static_cast<ObjectKind>(kind)));
  }
  for (int cycle = 0; cycle < 3; ++cycle) {
    TestWindow window(32, 32);
    HDC window_dc = GetDC(window.hwnd());
    HDC memory = CreateCompatibleDC(window_dc);
    HBITMAP bitmap = CreateCompatibleBitmap(window_dc, 32, 32);
    HPEN pen = CreatePen(PS_SOLID, 2, kInk);
    HBRUSH brush = CreateSolidBrush(kInk);
    HFONT font = CreateFontW(12, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, L"宋体");
    EXPECT_EQ(GetLiveObjectCount(ObjectKind::kWindow), baseline[0] + 1);
    // Two DCs are live: the window DC and the memory DC.
    EXPECT_EQ(GetLiveObjectCount(ObjectKind::kDeviceContext), baseline[1] + 2);
    EXPECT_EQ(GetLiveObjectCount(ObjectKind::kPen), baseline[2] + 1);
    HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
    HGDIOBJ old_pen = SelectObject(memory, pen);
    SelectObject(memory, old_pen);
    SelectObject(memory, old_bitmap);
    DeleteObject(font);
    DeleteObject(brush);
    DeleteObject(pen);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window.hwnd(), window_dc);
    // Stock objects are not counted and never go.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), OBJ_PEN);
  }
  for (int kind = 0; kind < kObjectKindCount; ++kind) {
    EXPECT_EQ(GetLiveObjectCount(static_cast<ObjectKind>(kind)), baseline[kind]) << "kind " << kind;
  }
}

TEST(GdiTest, PixelCopiesFromAnotherThreadSeeWholeDrawingCalls) {
  TestWindow window(64, 64);
  window.Pump();
  const RECT all{0, 0, 64, 64};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // The reader copies the window over and over; a copy that holds two colours at once counts as
  // torn. Failed copies are skipped, not counted.
  std::thread reader([&] {
    RgbImage image;
    while (!done.load()) {
      if (!CopyWindowPixels(window.hwnd(), &image)) continue;
      const std::uint32_t first = image.pixels.front();
      for (std::uint32_t pixel : image.pixels) {
        if (pixel != first) {
          ++torn;
          break;
        }
      }
    }
  });
  HDC dc = GetDC(window.hwnd());
  // Fills alternate blue on even i and red on odd i, each covering the whole window.
  for (int i = 0; i < 2000; ++i) FillRect(dc, &all, i % 2 ? red : blue);
  ReleaseDC(window.hwnd(), dc);
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  DeleteObject(red);
  DeleteObject(blue);
}

TEST(GdiTest, ExtremeCoordinatesAreClippedWithoutOverflowOrLongLoops) {
  // Rows of prices far outside the range, and lines across the whole int
  // range, must neither overflow (the sanitizer build checks) nor take long.
  const std::vector<PixelCase> cases = {
      {"horizontal line over the whole int range",
       [](HDC dc) { Line(dc, 1, INT_MIN, 1, INT_MAX, 1); },
       {"........", "########", "........", "........", "........", "........", "........", "........"}},
      {"vertical line drawn upward from INT_MAX",
       [](HDC dc) { Line(dc, 2, 6, INT_MAX, 6, INT_MIN); },
       {"......##", "......##", "......##", "......##", "......##", "......##", "......##", "......##"}},
      {"diagonal far outside on both ends",
       [](HDC dc) { Line(dc, 1, -1000000000, -1000000000, 1000000000, 1000000000); },
       {"#.......", ".#......", "..#.....", "...#....", "....#...", ".....#..", "......#.", ".......#"}},
      {"diagonal over the whole int range",
       [](HDC dc) { Line(dc, 1, INT_MIN, INT_MIN, INT_MAX, INT_MAX); },
       {"#.......", ".#......", "..#.....", "...#....", "....#...", ".....#..", "......#.", ".......#"}},
      {"a pen as wide as int",
       [](HDC dc) { Line(dc, INT_MAX, 0, 3, 4, 3); },
       {"####....", "####....", "####....", "####....", "####....", "####....", "####....", "####...."}},
      {"frame and fill with extreme edges",
       [](HDC dc) {
         // The frame's edges lie outside the canvas on all four sides, so nothing shows; the
         // second rectangle is inverted, so it fills nothing.
         Fill(dc, RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, true);
         Fill(dc, RECT{INT_MAX, 2, INT_MIN, 3}, false);
       },
       {"........", "........", "........", "........", "........", "........", "........", "........"}},
      {"block transfers from far away copy nothing",
       [](HDC dc) {
         BitBlt(dc, INT_MAX, INT_MAX, INT_MAX, INT_MAX, dc, INT_MIN, INT_MIN, SRCCOPY);
         BitBlt(dc, INT_MIN, 0, INT_MAX, 1, dc, INT_MAX, 0, SRCCOPY);
         // WHITENESS reads no source and fills the clipped area white, which is why every row ends
         // as '#'.
         BitBlt(dc, 0, 0, INT_MAX, INT_MAX, nullptr, 0, 0, WHITENESS);
       },
       {"########", "########", "########", "########", "########", "########", "########", "########"}},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas;
    SetTextColor(canvas.dc(), kInk);
    SetBkMode(canvas.dc(), TRANSPARENT);
    // The step counter is read before and after the drawing, so only this case's work is measured;
    // every case is held to the width-1 bound.
    const std::uint64_t steps = GetSlantedLineSteps();
    c.draw(canvas.dc());
    EXPECT_EQ(canvas.Picture(), c.expected);
    EXPECT_LE(GetSlantedLineSteps() - steps, MaxSlantedLineSteps(1));
  }
  // Text in boxes at the ends of the range: placed (the centre of the whole
  // range is near 0, so some of it may show), measured, never overflowing.
  Canvas canvas;
  for (RECT box : {RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, RECT{INT_MAX, INT_MAX, INT_MIN, INT_MIN}}) {
    for (UINT format : {DT_CENTER | DT_VCENTER | DT_SINGLELINE, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE}) {
      RECT draw = box;
      DrawTextW(canvas.dc(), L"1", -1, &draw, format | DT_NOCLIP);
      RECT measure = box;
      DrawTextW(canvas.dc(), L"1", -1, &measure, format | DT_CALCRECT);
      // DT_CALCRECT keeps the box's left edge, even at the ends of the range.
      EXPECT_EQ(measure.left, box.left);
    }
  }
  // With TA_UPDATECP, text starts from the current position, here INT_MIN, INT_MIN, and TextOutW's
  // own x and y are not used.
  SetTextAlign(canvas.dc(), TA_RIGHT | TA_BASELINE | TA_UPDATECP);
  MoveToEx(canvas.dc(), INT_MIN, INT_MIN, nullptr);
  EXPECT_TRUE(TextOutW(canvas.dc(), 0, 0, L"1", 1));
}

// The work of a slanted line is bounded by the image, not by its length: a
// line stepped from ends a million pixels away (drawing the same picture)
// fails here at once rather than only taking longer.
TEST(GdiTest, SlantedLinesStepOnlyAcrossTheImage) {
  struct LineCase {
    const char* name;
    int width, x0, y0, x1, y1;
  };
  const LineCase cases[] = {
      {"diagonal", 1, -1000000, -1000000, 1000000, 1000000},
      {"diagonal drawn back", 1, 1000000, 1000000, -1000000, -1000000},
      {"shallow", 1, -1000000, 3, 1000000, 5},
      {"steep with a wide pen", 3, 2, -1000000, 6, 1000000},
      {"beside the image", 1, -1000000, -999980, 1000000, 1000020},
      {"beyond a corner", 1, -1000000, 1000000, 1000000, -999000},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas;
    const std::uint64_t steps = GetSlantedLineSteps();
    Line(canvas.dc(), c.width, c.x0, c.y0, c.x1, c.y1);
    // Worked: the shallow case crosses 2,000,000 columns but may take at most 15 steps, and the
    // width-3 steep case at most 19.
    EXPECT_LE(GetSlantedLineSteps() - steps, MaxSlantedLineSteps(c.width));
  }
}

}  // namespace
