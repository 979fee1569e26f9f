// Saving a window's pixels as PNG.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "winplat_test/TestWindow.h"

namespace {

using namespace winplat;
using winplat_test::TestWindow;

// The process id in the name keeps concurrent test runs from sharing files in the temp folder.
std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + "winplat_" + std::to_string(::getpid()) + "_" + name;
}

TEST(PngTest, AWindowSavedAsPngReadsBackEqual) {
  // The odd sizes, 37 by 23, keep rows from lining up on a round width.
  TestWindow window(37, 23);
  window.Pump();
  HDC dc = GetDC(window.hwnd());
  std::mt19937 random(11);
  for (int y = 0; y < 23; ++y) {
    // The fixed seed makes the image repeat from run to run; masking to 24 bits yields a valid RGB
    // COLORREF.
    for (int x = 0; x < 37; ++x) SetPixel(dc, x, y, random() & 0xFFFFFF);
  }
  ReleaseDC(window.hwnd(), dc);
  const std::string path = TempPath("window.png");
  ASSERT_TRUE(SaveWindowPng(window.hwnd(), path));
  RgbImage saved;
  RgbImage loaded;
  // The file is compared with the window's own pixels, not with the colours set, so rounding by
  // the DC cannot fail the test.
  ASSERT_TRUE(CopyWindowPixels(window.hwnd(), &saved));
  ASSERT_TRUE(LoadImagePng(path, &loaded));
  EXPECT_EQ(loaded.width, 37);
  EXPECT_EQ(loaded.height, 23);
  EXPECT_EQ(loaded.pixels, saved.pixels);
  std::remove(path.c_str());
}

TEST(PngTest, FailuresAreReportedNotHidden) {
  TestWindow window(4, 4);
  EXPECT_FALSE(SaveWindowPng(window.hwnd(), "/nonexistent-folder/shot.png"));
  // A zero-size window has no pixels to save.
  TestWindow empty(0, 0);
  EXPECT_FALSE(SaveWindowPng(empty.hwnd(), TempPath("empty.png")));
  RgbImage image;
  EXPECT_FALSE(LoadImagePng(TempPath("missing.png"), &image));
  HWND stale = nullptr;
  {
    TestWindow gone(4, 4);
    stale = gone.hwnd();
  }
  // The window has been destroyed by now, so its handle is stale.
  EXPECT_FALSE(SaveWindowPng(stale, TempPath("stale.png")));
}

}  // namespace
