// Text: fonts chosen through fontconfig, ink placed inside its box at the
// chosen alignment, clipping, measuring.
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "winplat_test/FontRelease.h"
#include "winplat_test/TestWindow.h"

namespace {

using namespace winplat;

// Canvas size; Ink's starting bounds sit just past these so that any pixel found replaces them.
constexpr int kWidth = 240;
constexpr int kHeight = 100;
// Anti-aliased edges and side bearings may leave a pixel or two between the
// ink and the point it is aligned to.
constexpr int kSlack = 2;

// Bounding box of every pixel that is not zero, edges inclusive; right stays -1 when nothing was
// drawn, which Any reports.
struct Ink {
  int left = kWidth;
  int top = kHeight;
  int right = -1;  // inclusive
  int bottom = -1;
  bool Any() const { return right >= 0; }
};

// A memory DC on a black image with white transparent text and one font.
class TextCanvas {
 public:
  // Selects the bitmap and the font into a new memory DC and keeps the objects they replace, so
  // the destructor can select those back before deleting its own.
  TextCanvas(int height, int weight, BYTE charset, const wchar_t* face) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(dc_, kWidth, kHeight);
    old_bitmap_ = SelectObject(dc_, bitmap_);
    font_ = CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, charset, 0, 0, 0, 0, face);
    old_font_ = SelectObject(dc_, font_);
    SetTextColor(dc_, RGB(255, 255, 255));
    SetBkMode(dc_, TRANSPARENT);
  }
  ~TextCanvas() {
    SelectObject(dc_, old_font_);
    SelectObject(dc_, old_bitmap_);
    DeleteObject(font_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  HFONT font() const { return font_; }

  void Clear() {
    RECT all{0, 0, kWidth, kHeight};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }

  RgbImage Pixels() const {
    RgbImage image;
    CopyBitmapPixels(bitmap_, &image);
    return image;
  }

  // Any bit set, including the top byte, counts as ink, so the scan reads the whole image without
  // a threshold.
  Ink FindInk() const {
    const RgbImage image = Pixels();
    Ink ink;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        if (image.At(x, y) == 0) continue;
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
    }
    return ink;
  }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_bitmap_;
  HFONT font_;
  HGDIOBJ old_font_;
};

TEST(TextTest, InkSitsInsideItsBoxAtTheChosenAlignment) {
  struct Case {
    UINT format;
    const char* name;
  };
  const RECT box{20, 20, 220, 70};
  TextCanvas canvas(15, FW_NORMAL, ANSI_CHARSET, L"Arial");
  for (const Case& c : {Case{DT_LEFT | DT_VCENTER | DT_SINGLELINE, "left, centred vertically"},
                        Case{DT_CENTER | DT_VCENTER | DT_SINGLELINE, "centred"},
                        Case{DT_RIGHT | DT_VCENTER | DT_SINGLELINE, "right, centred vertically"},
                        Case{DT_LEFT | DT_TOP | DT_SINGLELINE, "left, top"},
                        Case{DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, "right, bottom"}}) {
    SCOPED_TRACE(c.name);
    canvas.Clear();
    RECT rect = box;
    // DT_NOCLIP makes sure clipping cannot hide a misplaced glyph; the ink must still land inside
    // the box.
    ASSERT_GT(DrawTextW(canvas.dc(), L"-12.34%", -1, &rect, c.format | DT_NOCLIP), 0);
    const Ink ink = canvas.FindInk();
    ASSERT_TRUE(ink.Any());
    EXPECT_GE(ink.left, box.left);
    EXPECT_LT(ink.right, box.right);
    EXPECT_GE(ink.top, box.top);
    EXPECT_LT(ink.bottom, box.bottom);
    const int ink_width = ink.right - ink.left + 1;
    EXPECT_GT(ink_width, 30);  // seven glyphs of a 15-pixel face
    if ((c.format & DT_CENTER) != 0) {
      // Horizontal centres are compared: the box centre is 120, and ink from 85 to 154 gives (85 +
      // 155) / 2 = 120.
      EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, (box.left + box.right) / 2.0, kSlack);
    } else if ((c.format & DT_RIGHT) != 0) {
      EXPECT_LE(box.right - 1 - ink.right, kSlack);
    } else {
      EXPECT_LE(ink.left - box.left, kSlack);
    }
    if ((c.format & DT_VCENTER) != 0) {
      // Vertical centring gets 3 pixels of slack, not kSlack, because the cell includes space
      // above and below the glyphs.
      EXPECT_NEAR((ink.top + ink.bottom + 1) / 2.0, (box.top + box.bottom) / 2.0, 3.0);
    } else if ((c.format & DT_BOTTOM) != 0) {
      EXPECT_LE(box.bottom - 1 - ink.bottom, 5);  // the descent lies below the digits
    } else {
      EXPECT_LE(ink.top - box.top, 5);  // the internal leading lies above
    }
  }
}

TEST(TextTest, TextIsClippedToItsBoxUnlessAskedNotTo) {
  TextCanvas canvas(15, FW_NORMAL, ANSI_CHARSET, L"Arial");
  RECT small{10, 10, 30, 20};
  // Eight W's are far wider than the 20-pixel box, so without DT_NOCLIP the ink must stop inside
  // columns 10 to 29.
  DrawTextW(canvas.dc(), L"WWWWWWWW", -1, &small, DT_LEFT | DT_TOP | DT_SINGLELINE);
  Ink ink = canvas.FindInk();
  ASSERT_TRUE(ink.Any());
  EXPECT_GE(ink.left, 10);
  EXPECT_LT(ink.right, 30);
  EXPECT_GE(ink.top, 10);
  EXPECT_LT(ink.bottom, 20);
  canvas.Clear();
  DrawTextW(canvas.dc(), L"WWWWWWWW", -1, &small, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOCLIP);
  ink = canvas.FindInk();
  // With DT_NOCLIP the same text runs on well past the box, beyond x = 60.
  EXPECT_GT(ink.right, 60);
}

// A face drawn emboldened (a bold weight it lacks, as the Chinese face here)
// reaches past the ink its metrics report; its text still stays inside the
// box it is clipped to.
TEST(TextTest, EmboldenedTextStaysInsideItsBox) {
  const RECT box{5, 5, 200, 60};
  for (const int height : {20, 26}) {
    TextCanvas canvas(height, 900, GB2312_CHARSET, L"宋体");
    for (const UINT format : {DT_LEFT | DT_VCENTER | DT_SINGLELINE, DT_RIGHT | DT_VCENTER | DT_SINGLELINE,
                              UINT{DT_LEFT | DT_TOP}}) {
      for (const wchar_t* text : {L"成交量：", L"x"}) {
        SCOPED_TRACE(testing::Message()
                     << height << " " << format << " " << (text[0] == L'x' ? "x" : "Chinese"));
        canvas.Clear();
        RECT rect = box;
        DrawTextW(canvas.dc(), text, -1, &rect, format);
        const Ink ink = canvas.FindInk();
        ASSERT_TRUE(ink.Any());
        EXPECT_GE(ink.left, box.left);
        EXPECT_LT(ink.right, box.right);
        EXPECT_GE(ink.top, box.top);
        EXPECT_LT(ink.bottom, box.bottom);
      }
    }
  }
}

// The rasteriser may set the unused top byte of the pixels it blends; it is
// cleared again wherever glyphs can have landed, whatever the face, size,
// style, background mode and placement (clipped, unclipped, partly outside
// the image).
TEST(TextTest, TextLeavesTheUnusedByteOfEveryPixelClear) {
  struct Face {
    int height;
    int weight;
    BYTE italic;
    BYTE charset;
    const wchar_t* name;
  };
  TextCanvas canvas(15, FW_NORMAL, ANSI_CHARSET, L"Arial");
  for (const Face& face :
       {Face{12, FW_NORMAL, 0, ANSI_CHARSET, L"Arial"}, Face{15, FW_NORMAL, 0, GB2312_CHARSET, L"宋体"},
        Face{26, 900, 0, GB2312_CHARSET, L"宋体"}, Face{44, FW_BOLD, 1, ANSI_CHARSET, L"Arial"},
        Face{-9, FW_NORMAL, 0, ANSI_CHARSET, L""}}) {
    SCOPED_TRACE(face.height);
    for (const int mode : {TRANSPARENT, OPAQUE}) {
      canvas.Clear();
      // Each face gets its own font; the canvas font is selected back before this one is deleted,
      // so a deleted font is never left selected.
      HFONT font = CreateFontW(face.height, 0, 0, 0, face.weight, face.italic, 0, 0, face.charset, 0, 0, 0, 0,
                               face.name);
      SelectObject(canvas.dc(), font);
      SetBkMode(canvas.dc(), mode);
      SetBkColor(canvas.dc(), RGB(0, 0, 200));
      const wchar_t* text = L"Wgj|多1手 -0.25%";
      RECT clipped{30, 30, 80, 40};
      DrawTextW(canvas.dc(), text, -1, &clipped, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      RECT unclipped{10, 60, 20, 70};
      DrawTextW(canvas.dc(), text, -1, &unclipped, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
      RECT lines{100, 0, 240, 100};
      DrawTextW(canvas.dc(), L"Ay\nj\u0301Q", -1, &lines, DT_RIGHT);
      // Starting at x = -6, near the bottom, the text is drawn partly outside the image.
      TextOutW(canvas.dc(), -6, kHeight - 10, text, static_cast<int>(std::wcslen(text)));
      SetTextAlign(canvas.dc(), TA_CENTER | TA_BASELINE);
      // Centred on its baseline at y = 5, most of this text lies above the image's top edge.
      TextOutW(canvas.dc(), kWidth - 5, 5, text, static_cast<int>(std::wcslen(text)));
      SetTextAlign(canvas.dc(), TA_LEFT | TA_TOP);
      SelectObject(canvas.dc(), canvas.font());
      DeleteObject(font);
      ASSERT_TRUE(canvas.FindInk().Any());
      const RgbImage image = canvas.Pixels();
      std::size_t set = 0;
      // Counts pixels whose top byte is not zero; any such pixel fails the case.
      for (const std::uint32_t pixel : image.pixels) set += (pixel >> 24) != 0 ? 1 : 0;
      EXPECT_EQ(set, 0u) << (mode == OPAQUE ? "opaque" : "transparent");
    }
  }
}

TEST(TextTest, FacesComeFromFontconfigAndTheChineseCharsetCoversChinese) {
  TextCanvas arial(15, FW_NORMAL, ANSI_CHARSET, L"Arial");
  std::string family;
  ASSERT_TRUE(GetFontFamily(arial.font(), &family));
  // The family is whatever fontconfig matched for the face requested, not that name itself.
  EXPECT_EQ(family, "Liberation Sans");  // metric-compatible with the face asked for

  TextCanvas song(15, FW_NORMAL, GB2312_CHARSET, L"宋体");
  ASSERT_TRUE(GetFontFamily(song.font(), &family));
  EXPECT_TRUE(FontCoversText(song.font(), L"多空手"));
  // The Latin face must not claim to cover the Chinese character.
  EXPECT_FALSE(FontCoversText(arial.font(), L"多"));
  RECT box{10, 10, 200, 90};
  ASSERT_GT(DrawTextW(song.dc(), L"多1手", -1, &box, DT_LEFT | DT_TOP | DT_SINGLELINE), 0);
  const Ink ink = song.FindInk();
  ASSERT_TRUE(ink.Any());
  EXPECT_GT(ink.right - ink.left, 20);
}

TEST(TextTest, HeightsAreCellHeightsAndMeasuringMatchesDrawing) {
  TextCanvas canvas(15, FW_NORMAL, ANSI_CHARSET, L"Arial");
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(canvas.dc(), L"12345", 5, &size));
  // A height of 15 is a cell height, so the extent's cy and tmHeight are both exactly 15.
  EXPECT_EQ(size.cy, 15);
  EXPECT_GT(size.cx, 25);
  RECT measure{5, 5, 5, 5};
  // DT_CALCRECT returns the text height and widens the rectangle to the measured width, which must
  // equal the extent's cx.
  EXPECT_EQ(DrawTextW(canvas.dc(), L"12345", -1, &measure, DT_CALCRECT | DT_SINGLELINE), 15);
  EXPECT_EQ(measure.right - measure.left, size.cx);
  EXPECT_FALSE(canvas.FindInk().Any());  // measuring draws nothing
  RECT two_lines{0, 0, 200, 0};
  // Two lines of 15-pixel cells measure 30.
  EXPECT_EQ(DrawTextW(canvas.dc(), L"a\nb", -1, &two_lines, DT_CALCRECT), 30);
  TEXTMETRICW metrics{};
  ASSERT_TRUE(GetTextMetricsW(canvas.dc(), &metrics));
  EXPECT_EQ(metrics.tmHeight, 15);

  // Opaque mode fills the text's cell with the background colour.
  SetBkMode(canvas.dc(), OPAQUE);
  SetBkColor(canvas.dc(), RGB(0, 0, 200));
  RECT box{0, 0, 200, 40};
  DrawTextW(canvas.dc(), L"&Mnemonic", -1, &box, DT_LEFT | DT_TOP | DT_SINGLELINE);
  // Pixel (0, 0) lies in the first cell and is filled with the background colour; (0, 15) is the
  // first row below the 15-pixel cell and stays black.
  EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), RGB(0, 0, 200));
  EXPECT_EQ(GetPixel(canvas.dc(), 0, 15), RGB(0, 0, 0));
}

}  // namespace
