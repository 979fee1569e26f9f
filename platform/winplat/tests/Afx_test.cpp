// The MFC-named classes: the double-buffered paint the view does through
// them, ownership of handles, and what SelectObject hands back.
#include <gtest/gtest.h>

#include "winplat_test/FontRelease.h"
#include "winplat_test/TestWindow.h"

namespace {

using namespace winplat;
using winplat_test::TestWindow;

// The live DC, pen and bitmap counts are read after the first pump, so the paint done in the block
// below must bring each count back to exactly this baseline.
TEST(AfxTest, DoubleBufferedPaintThroughTheClassesReachesTheWindowAndFreesEverything) {
  TestWindow window(120, 60);
  window.Pump();
  const long dcs = GetLiveObjectCount(ObjectKind::kDeviceContext);
  const long pens = GetLiveObjectCount(ObjectKind::kPen);
  const long bitmaps = GetLiveObjectCount(ObjectKind::kBitmap);
  int painted = 0;
  // The observer is added after Pump, so it counts only paint events from the block below; it
  // filters on this window's handle because other windows may report events too.
  const int observer = AddWindowObserver([&](HWND hwnd, WindowEvent event) {
    if (hwnd == window.hwnd() && event == WindowEvent::kPainted) ++painted;
  });
  {
    CWnd* wnd = CWnd::FromHandle(window.hwnd());
    ASSERT_NE(wnd, nullptr);
    RECT client{};
    wnd->GetClientRect(&client);
    // The window DC is borrowed from the window and must be handed back through ReleaseDC at the
    // end of the block.
    CDC* dc = wnd->GetDC();
    ASSERT_NE(dc, nullptr);
    CDC memory;
    // The memory DC and bitmap are made compatible with the window DC, so the final BitBlt copies
    // the back buffer one for one.
    ASSERT_TRUE(memory.CreateCompatibleDC(dc));
    CBitmap bitmap;
    // client.right and client.bottom serve as width and height, giving a back buffer the size of
    // the 120 x 60 window.
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(dc, client.right, client.bottom));
    // SelectObject hands back the DC's previous bitmap as a CBitmap pointer; it must go back in
    // before DeleteDC, so that the created bitmap is no longer selected when it is deleted.
    CBitmap* old_bitmap = memory.SelectObject(&bitmap);
    ASSERT_NE(old_bitmap, nullptr);
    // Clears the whole back buffer to black, so every pixel off the line reads 0 in the checks
    // after the block.
    memory.FillSolidRect(&client, RGB(0, 0, 0));
    // RGB(235, 0, 0) reads back as 0xEB0000 in RgbImage's 0x00RRGGBB layout.
    CPen pen(PS_SOLID, 2, RGB(235, 0, 0));
    CPen* old_pen = memory.SelectObject(&pen);
    // Selecting the pen that is already selected returns a pointer to the CPen itself, so a handle
    // maps back to the object that owns it.
    EXPECT_EQ(memory.SelectObject(&pen), &pen);  // the owning object comes back, not a copy
    // With the 2-pixel pen, the segment from (10,30) to (110,30) lights columns 10 to 109 of rows
    // 30 and 31: the end point is excluded, and the second row is added below the line.
    memory.MoveTo(10, 30);
    memory.LineTo(110, 30);
    memory.SelectObject(old_pen);
    // After the restore, the stock black pen is current again, so the CPen is no longer selected
    // when it is destroyed at the end of the block.
    EXPECT_EQ(memory.GetCurrentPen()->GetSafeHandle(), GetStockObject(BLACK_PEN));
    // This is the only transfer onto the window DC, and it is the one paint event that the
    // observer must count.
    ASSERT_TRUE(dc->BitBlt(0, 0, client.right, client.bottom, &memory, 0, 0, SRCCOPY));
    // The old bitmap goes back in before DeleteDC, and the bitmap is deleted only after that, so
    // nothing created here is still selected or alive for the count checks.
    memory.SelectObject(old_bitmap);
    memory.DeleteDC();
    bitmap.DeleteObject();
    EXPECT_EQ(wnd->ReleaseDC(dc), 1);
  }
  RemoveWindowObserver(observer);
  EXPECT_EQ(painted, 1);
  RgbImage image;
  ASSERT_TRUE(CopyWindowPixels(window.hwnd(), &image));
  // The two lit pixels are the first of row 30 and the last of row 31. (110,30) stays black
  // because the end point is excluded, and (10,29) stays black because the wider pen grows
  // downward, not upward.
  EXPECT_EQ(image.At(10, 30), 0xEB0000u);
  EXPECT_EQ(image.At(109, 31), 0xEB0000u);
  EXPECT_EQ(image.At(110, 30), 0u);
  EXPECT_EQ(image.At(10, 29), 0u);
  // The window DC counted by GetDC goes back with ReleaseDC, so all three counts return to their
  // baseline.
  EXPECT_EQ(GetLiveObjectCount(ObjectKind::kDeviceContext), dcs);
  EXPECT_EQ(GetLiveObjectCount(ObjectKind::kPen), pens);
  EXPECT_EQ(GetLiveObjectCount(ObjectKind::kBitmap), bitmaps);
}

TEST(AfxTest, ObjectsOwnTheirHandlesAndTemporariesOwnNothing) {
  const long fonts = GetLiveObjectCount(ObjectKind::kFont);
  HGDIOBJ handle = nullptr;
  {
    CFont font;
    // A created font belongs to its CFont and counts as one live font until that object is
    // destroyed.
    ASSERT_TRUE(font.CreateFontW(15, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, L"宋体"));
    handle = font.GetSafeHandle();
    // For an owned handle, FromHandle returns the owning object itself, not a temporary.
    EXPECT_EQ(CGdiObject::FromHandle(handle), &font);
    // Attach refuses while the object already holds a handle, so the created font is neither
    // replaced nor left without an owner.
    EXPECT_FALSE(font.Attach(GetStockObject(SYSTEM_FONT)));  // holds one already
    EXPECT_EQ(GetLiveObjectCount(ObjectKind::kFont), fonts + 1);
  }
  // Leaving the scope destroys the CFont, which deletes its font: the handle's type becomes 0 and
  // the count falls back to the baseline.
  EXPECT_EQ(GetObjectType(handle), 0u);  // deleted with its object
  EXPECT_EQ(GetLiveObjectCount(ObjectKind::kFont), fonts);

  // A temporary wraps a stock object without owning it.
  CGdiObject* stock = CGdiObject::FromHandle(GetStockObject(WHITE_BRUSH));
  // For a handle with no owner, FromHandle makes a temporary of the matching class, here a CBrush,
  // and asking again returns the same temporary.
  ASSERT_NE(stock, nullptr);
  EXPECT_NE(dynamic_cast<CBrush*>(stock), nullptr);
  EXPECT_EQ(CGdiObject::FromHandle(GetStockObject(WHITE_BRUSH)), stock);

  CBrush brush(RGB(71, 71, 71));
  // Detach gives the handle out and empties the object, so the brush's destructor deletes nothing
  // and the caller must delete the handle, as the next lines do.
  HGDIOBJ detached = brush.Detach();
  EXPECT_EQ(brush.GetSafeHandle(), nullptr);
  EXPECT_NE(GetObjectType(detached), 0u);
  EXPECT_TRUE(DeleteObject(detached));
}

TEST(AfxTest, TextThroughTheDeviceContextClass) {
  CDC memory;
  // A memory DC made from no DC; the bitmap below is then made compatible with this memory DC.
  ASSERT_TRUE(memory.CreateCompatibleDC(nullptr));
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&memory, 100, 30));
  CBitmap* old_bitmap = memory.SelectObject(&bitmap);
  CFont font;
  font.CreateFontW(15, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, L"Arial");
  CFont* old_font = memory.SelectObject(&font);
  // Each setter returns the previous value, so these checks also pin a fresh DC's defaults: an
  // opaque background, black text and top-left alignment.
  EXPECT_EQ(memory.SetBkMode(TRANSPARENT), OPAQUE);
  EXPECT_EQ(memory.SetTextColor(RGB(255, 255, 255)), RGB(0, 0, 0));
  EXPECT_EQ(memory.SetTextAlign(TA_LEFT | TA_TOP), TA_LEFT | TA_TOP);
  EXPECT_FALSE(memory.IsPrinting());
  RECT box{0, 0, 100, 30};
  // A length of -1 takes the length from the terminating null; the box covers the whole 100 x 30
  // bitmap, so centred text lands inside it.
  EXPECT_EQ(memory.DrawText(L"123", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 22);
  RgbImage image;
  ASSERT_TRUE(CopyBitmapPixels(static_cast<HBITMAP>(bitmap.GetSafeHandle()), &image));
  int ink = 0;
  // White text on a black bitmap: more than 20 non-black pixels shows that glyphs were drawn, not
  // a stray dot.
  for (std::uint32_t pixel : image.pixels) ink += pixel != 0 ? 1 : 0;
  EXPECT_GT(ink, 20);
  // Locals are destroyed in reverse order of declaration, so the font and bitmap go before memory;
  // they must be unselected by then.
  memory.SelectObject(old_font);
  memory.SelectObject(old_bitmap);
}

}  // namespace
