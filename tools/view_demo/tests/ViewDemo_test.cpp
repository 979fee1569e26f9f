// The view's demo host under a virtual X server (xvfb-run -a, a free display
// number): it shows the chart, follows its quote stream, opens the crosshair
// and writes a PNG of what the X server shows; the picture has the chart's
// frame and the information panel where they belong.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "winplat/Host.h"
#include "winplat/Win32.h"

namespace {

using namespace winplat;

constexpr int kWidth = 720;
constexpr int kHeight = 440;
constexpr auto kRunLimit = std::chrono::seconds(90);

// 0x00RRGGBB, as RgbImage holds pixels.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

// Runs a program in a process group of its own; kills the group after the
// limit. Returns its exit status, -1 when it did not end in time.
int RunWithLimit(const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    // xvfb-run stops its server when it is terminated; it is terminated when
    // this test program ends, however that happens.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) return -1;
  setpgid(child, child);
  const auto until = std::chrono::steady_clock::now() + kRunLimit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ViewDemoTest, ScreenshotUnderXvfbShowsTheChart) {
  const std::string xvfbRun = XVFB_RUN_PATH;
  if (xvfbRun.empty() || xvfbRun.find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "xvfb-run is missing";
  char folder[] = "/tmp/view_demo_test_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string png = std::string(folder) + "/demo.png";

  const int status = RunWithLimit({xvfbRun, "-a", "-s", "-screen 0 1280x1024x24", VIEW_DEMO_PATH, "--width",
                                   std::to_string(kWidth), "--height", std::to_string(kHeight), "--quotes",
                                   "45", "--rate", "150", "--screenshot", png});
  ASSERT_EQ(status, 0);
  RgbImage image;
  ASSERT_TRUE(LoadImagePng(png, &image));
  ASSERT_EQ(image.width, kWidth);
  ASSERT_EQ(image.height, kHeight);

  // Chart area 60..660 × 10..410, the panes split at row 290; the crosshair
  // sits on a bar near the left edge, so its panel covers the top right
  // corner (580..660 × 10..318).
  const uint32_t frame = Rgb(235, 0, 0);
  // The top side, except where a time label's dashed line starts on it.
  int topSide = 0;
  for (int x = 150; x < 570; ++x) topSide += image.At(x, 10) == frame ? 1 : 0;
  EXPECT_GT(topSide, 400);
  EXPECT_EQ(image.At(660, 350), frame);  // right side, below the panel
  EXPECT_EQ(image.At(300, 411), frame);  // bottom side
  EXPECT_EQ(image.At(60, 250), frame);   // left side
  EXPECT_EQ(image.At(30, 5), Rgb(0, 0, 0));
  // The information panel's frame (GDI+, which the demo starts) at its corner,
  // and black inside it.
  EXPECT_EQ(image.At(620, 10), Rgb(99, 98, 98));
  EXPECT_EQ(image.At(659, 317), Rgb(99, 98, 98));
  EXPECT_EQ(image.At(581, 11), Rgb(0, 0, 0));
  // Bars: the price pane left of the panel is far from empty.
  int lit = 0;
  for (int y = 12; y < 288; ++y) {
    for (int x = 62; x < 578; ++x) lit += image.At(x, y) != 0 ? 1 : 0;
  }
  EXPECT_GT(lit, 2000);
  unlink(png.c_str());
  rmdir(folder);
}

}  // namespace
