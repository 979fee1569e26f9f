// The GDI+ rectangle frame: nothing before start-up, exact pixels after it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "winplat/winplat.h"

namespace {

using namespace winplat;
namespace gp = winplat::Gdiplus;
namespace flat = winplat::Gdiplus::DllExports;

// Side of the square test bitmap, in pixels.
constexpr int kSize = 8;
// Opaque grey; Picture is given the matching RGB(99, 98, 98), so frame pixels print as '#'.
constexpr gp::ARGB kGrey = gp::MakeARGB(255, 99, 98, 98);

// Keeps an 8 x 8 memory bitmap selected in its own DC for the object's lifetime; the destructor
// puts the DC's first bitmap back before deleting the drawn one.
class Surface {
 public:
  Surface() {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(dc_, kSize, kSize);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~Surface() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // One string per row, top to bottom: '#' for ink, '.' for black and '?' for anything else, so a
  // whole picture compares in one EXPECT_EQ.
  std::vector<std::string> Picture(COLORREF ink) const {
    std::vector<std::string> rows;
    for (int y = 0; y < kSize; ++y) {
      std::string row;
      for (int x = 0; x < kSize; ++x) {
        const COLORREF c = GetPixel(dc_, x, y);
        row += c == ink ? '#' : c == 0 ? '.' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

// Draws the information panel's frame: pen, inset alignment, solid dashes.
gp::GpStatus DrawFrame(HDC dc, gp::PenAlignment alignment, gp::ARGB colour, int x, int y, int w, int h) {
  // Returns early with the status from creating the graphics, which is GdiplusNotInitialized
  // before start-up. The pen calls are not checked; only the drawing's status is returned.
  gp::GpGraphics* graphics = nullptr;
  gp::GpStatus status = flat::GdipCreateFromHDC(dc, &graphics);
  if (status != gp::Ok) return status;
  gp::GpPen* pen = nullptr;
  flat::GdipCreatePen1(colour, 1.0f, gp::UnitWorld, &pen);
  flat::GdipSetPenMode(pen, alignment);
  flat::GdipSetPenDashStyle(pen, gp::DashStyleSolid);
  // The rectangle is given as position, width and height, and its outline reaches x + w and y + h;
  // the alignment decides on which side of that outline the pen falls.
  status = flat::GdipDrawRectangleI(graphics, pen, x, y, w, h);
  flat::GdipDeletePen(pen);
  flat::GdipDeleteGraphics(graphics);
  return status;
}

TEST(GdiPlusTest, TheFrameIsDrawnOnlyOnceTheHostHasStartedGdiPlus) {
  Surface surface;
  // Before GdiplusStartup, drawing fails and the bitmap stays all black.
  EXPECT_EQ(DrawFrame(surface.dc(), gp::PenAlignmentInset, kGrey, 1, 1, 5, 4), gp::GdiplusNotInitialized);
  const std::vector<std::string> blank(kSize, std::string(kSize, '.'));
  EXPECT_EQ(surface.Picture(RGB(99, 98, 98)), blank);

  ULONG_PTR token = 0;
  gp::GdiplusStartupInput input;
  ASSERT_EQ(gp::GdiplusStartup(&token, &input, nullptr), gp::Ok);
  // With an inset pen, (1,1) with width 5 and height 4 lights columns 1 to 5 and rows 1 to 4, so
  // the frame lies inside the rectangle.
  ASSERT_EQ(DrawFrame(surface.dc(), gp::PenAlignmentInset, kGrey, 1, 1, 5, 4), gp::Ok);
  EXPECT_EQ(surface.Picture(RGB(99, 98, 98)),
            (std::vector<std::string>{"........", ".#####..", ".#...#..", ".#...#..", ".#####..", "........",
                                      "........", "........"}));
  gp::GdiplusShutdown(token);
  // After shutdown, drawing fails again, just as it did before start-up.
  EXPECT_EQ(DrawFrame(surface.dc(), gp::PenAlignmentInset, kGrey, 0, 0, 2, 2), gp::GdiplusNotInitialized);
}

TEST(GdiPlusTest, CentredPensStraddleTheEdgeAndAlphaBlends) {
  ULONG_PTR token = 0;
  gp::GdiplusStartupInput input;
  ASSERT_EQ(gp::GdiplusStartup(&token, &input, nullptr), gp::Ok);
  {
    Surface surface;
    // A centred 1-pixel pen at (1,1) with width 3 and height 2 lights columns 1 to 4 and rows 1 to
    // 3: the pixel at x + w and y + h is included.
    ASSERT_EQ(DrawFrame(surface.dc(), gp::PenAlignmentCenter, kGrey, 1, 1, 3, 2), gp::Ok);
    EXPECT_EQ(surface.Picture(RGB(99, 98, 98)),
              (std::vector<std::string>{"........", ".####...", ".#..#...", ".####...", "........",
                                        "........", "........", "........"}));
  }
  {
    Surface surface;
    RECT all{0, 0, kSize, kSize};
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    FillRect(surface.dc(), &all, white);
    // Black at alpha 128 over white blends 255 down to 127 on the frame pixel at (0,0), while
    // (1,1), inside the frame, stays white.
    ASSERT_EQ(DrawFrame(surface.dc(), gp::PenAlignmentInset, gp::MakeARGB(128, 0, 0, 0), 0, 0, 4, 4), gp::Ok);
    EXPECT_EQ(GetPixel(surface.dc(), 0, 0), RGB(127, 127, 127));
    EXPECT_EQ(GetPixel(surface.dc(), 1, 1), RGB(255, 255, 255));
  }
  {
    // Far-away and non-finite rectangles draw nothing and overflow nothing.
    Surface surface;
    // Rectangles far outside the bitmap still report Ok; the all-black picture at the end of this
    // block checks that they drew nothing.
    EXPECT_EQ(DrawFrame(surface.dc(), gp::PenAlignmentCenter, kGrey, INT_MAX, INT_MAX, INT_MAX, INT_MAX),
              gp::Ok);
    EXPECT_EQ(DrawFrame(surface.dc(), gp::PenAlignmentInset, kGrey, INT_MIN, INT_MIN, INT_MAX, 1), gp::Ok);
    gp::GpGraphics* graphics = nullptr;
    gp::GpPen* wide = nullptr;
    ASSERT_EQ(flat::GdipCreateFromHDC(surface.dc(), &graphics), gp::Ok);
    ASSERT_EQ(flat::GdipCreatePen1(kGrey, 1e30f, gp::UnitPixel, &wide), gp::Ok);
    // NaN and infinite coordinates with a pen 1e30 wide also report Ok and leave the bitmap
    // untouched.
    EXPECT_EQ(flat::GdipDrawRectangle(graphics, wide, NAN, 1e30f, -1e30f, INFINITY), gp::Ok);
    flat::GdipDeletePen(wide);
    flat::GdipDeleteGraphics(graphics);
    EXPECT_EQ(surface.Picture(RGB(99, 98, 98)), std::vector<std::string>(kSize, std::string(kSize, '.')));
  }
  // Deleted objects fail cleanly.
  gp::GpPen* pen = nullptr;
  ASSERT_EQ(flat::GdipCreatePen1(kGrey, 1.0f, gp::UnitPixel, &pen), gp::Ok);
  EXPECT_EQ(flat::GdipDeletePen(pen), gp::Ok);
  // A deleted pen is recognised: a second delete, and any later call on it, returns
  // InvalidParameter.
  EXPECT_EQ(flat::GdipDeletePen(pen), gp::InvalidParameter);
  EXPECT_EQ(flat::GdipSetPenMode(pen, gp::PenAlignmentInset), gp::InvalidParameter);
  // No pen or graphics object stays alive, including the ones DrawFrame made in the earlier
  // blocks.
  EXPECT_EQ(GetLiveObjectCount(ObjectKind::kGdiplusPen), 0);
  EXPECT_EQ(GetLiveObjectCount(ObjectKind::kGdiplusGraphics), 0);
  gp::GdiplusShutdown(token);
}

}  // namespace
