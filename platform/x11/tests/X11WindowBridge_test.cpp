// The X11 backend against a real X server: a private Xvfb on a display
// number it picks itself (-displayfd). A second X connection sends the
// presenter's window the events a user would cause; the layer window behind
// the bridge records the messages they become. The presenter shows the layer
// window's pixels, read back from the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "winplat/winplat.h"
#include "x11/X11Presenter.h"
#include "x11/X11WindowBridge.h"

// Xlib's macros (None, Bool, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace winplat;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 200;
constexpr int kHeight = 150;

// A virtual X server for the whole test program.
class XvfbServer {
 public:
  XvfbServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The server goes with the test program, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
             // Stay up between tests, when no client is connected.
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) {
      display_ = ":" + number;
      setenv("DISPLAY", display_.c_str(), 1);
    }
  }
  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() const { return !display_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Recorded {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
std::vector<Recorded> g_messages;

LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_MOUSELEAVE:
      g_messages.push_back({message, wparam, lparam});
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class X11WindowBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XvfbServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!server_->Running()) GTEST_SKIP() << "Xvfb could not be started";
    g_messages.clear();
  }

  // A layer window of a class with or without CS_DBLCLKS, shown through a
  // presenter and a bridge, and a second connection that sends it events.
  void Open(bool doubleClicks) {
    const wchar_t* className = doubleClicks ? L"BridgeTestDbl" : L"BridgeTestPlain";
    WNDCLASSW windowClass{};
    windowClass.style = doubleClicks ? CS_DBLCLKS : 0;
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, className, L"", WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(window_, nullptr);
    std::string error;
    presenter_ = x11::X11Presenter::Open(kWidth, kHeight, "bridge test", &error);
    ASSERT_NE(presenter_, nullptr) << error;
    bridge_ = std::make_unique<x11::X11WindowBridge>(*presenter_, window_);
    sender_ = XOpenDisplay(nullptr);
    ASSERT_NE(sender_, nullptr);
    Pump();
    g_messages.clear();
  }

  void TearDown() override {
    bridge_.reset();
    presenter_.reset();
    if (sender_ != nullptr) XCloseDisplay(sender_);
    if (window_ != nullptr) DestroyWindow(window_);
  }

  void Send(XEvent event, long mask) {
    event.xany.window = presenter_->WindowId();
    event.xany.display = sender_;
    XSendEvent(sender_, presenter_->WindowId(), False, mask, &event);
    XSync(sender_, False);
  }
  void Motion(int x, int y, unsigned state = 0) {
    XEvent event{};
    event.type = MotionNotify;
    event.xmotion.x = x;
    event.xmotion.y = y;
    event.xmotion.state = state;
    event.xmotion.same_screen = True;
    Send(event, PointerMotionMask);
  }
  void Button(unsigned button, bool press, int x, int y) {
    XEvent event{};
    event.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.button = button;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.same_screen = True;
    Send(event, press ? ButtonPressMask : ButtonReleaseMask);
  }
  void Key(KeySym symbol) {
    XEvent event{};
    event.type = KeyPress;
    event.xkey.keycode = XKeysymToKeycode(sender_, symbol);
    event.xkey.same_screen = True;
    Send(event, KeyPressMask);
  }
  void Leave() {
    XEvent event{};
    event.type = LeaveNotify;
    event.xcrossing.mode = NotifyNormal;
    event.xcrossing.detail = NotifyAncestor;
    Send(event, LeaveWindowMask);
  }

  // Passes X events into the layer and dispatches the layer's messages until
  // `count` input messages are recorded, or for at most 15 s: long enough for
  // a loaded sanitizer run, and still a failure rather than a hang.
  void PumpUntil(size_t count) {
    const auto until = Clock::now() + std::chrono::seconds(15);
    do {
      Pump();
      if (g_messages.size() >= count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < until);
  }
  void Pump() {
    bridge_->PumpInput();
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  std::vector<UINT> Messages() const {
    std::vector<UINT> result;
    for (const Recorded& r : g_messages) result.push_back(r.message);
    return result;
  }

  static XvfbServer* server_;
  HWND window_ = nullptr;
  std::unique_ptr<x11::X11Presenter> presenter_;
  std::unique_ptr<x11::X11WindowBridge> bridge_;
  Display* sender_ = nullptr;
};
XvfbServer* X11WindowBridgeTest::server_ = nullptr;

TEST_F(X11WindowBridgeTest, PointerWheelAndKeysBecomeLayerMessages) {
  Open(true);
  SetFocus(window_);
  Motion(50, 40);
  // A drag beyond the right edge: X reports it, the window does not see it.
  Motion(kWidth + 30, 40, Button1Mask);
  Motion(-5, 40, Button1Mask);
  Button(Button4, true, 50, 40);
  Button(Button5, true, 50, 40);
  Key(XK_Left);
  PumpUntil(4);
  ASSERT_EQ(Messages(), (std::vector<UINT>{WM_MOUSEMOVE, WM_MOUSEWHEEL, WM_MOUSEWHEEL, WM_KEYDOWN}));
  EXPECT_EQ(GET_X_LPARAM(g_messages[0].lparam), 50);
  EXPECT_EQ(GET_Y_LPARAM(g_messages[0].lparam), 40);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(g_messages[1].wparam), WHEEL_DELTA);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(g_messages[2].wparam), -WHEEL_DELTA);
  EXPECT_EQ(g_messages[3].wparam, VK_LEFT);
  POINT pointer{};
  GetCursorPos(&pointer);
  ScreenToClient(window_, &pointer);
  EXPECT_EQ(pointer.x, 50);
  EXPECT_EQ(pointer.y, 40);
}

TEST_F(X11WindowBridgeTest, SecondQuickClickIsADoubleClickOnlyForDoubleClickClasses) {
  for (const bool doubleClicks : {true, false}) {
    SCOPED_TRACE(doubleClicks);
    TearDown();
    window_ = nullptr;
    sender_ = nullptr;
    g_messages.clear();
    Open(doubleClicks);
    Motion(30, 30);
    PumpUntil(1);
    g_messages.clear();
    for (int click = 0; click < 2; ++click) {
      Button(Button1, true, 30, 30);
      Button(Button1, false, 30, 30);
    }
    PumpUntil(4);
    const UINT second = doubleClicks ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, second, WM_LBUTTONUP}));
  }
}

TEST_F(X11WindowBridgeTest, LeavingTheXWindowEndsTracking) {
  Open(true);
  Motion(20, 20);
  PumpUntil(1);
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window_, 0};
  ASSERT_TRUE(_TrackMouseEvent(&track));
  Leave();
  PumpUntil(2);
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_MOUSEMOVE, WM_MOUSELEAVE}));
}

TEST_F(X11WindowBridgeTest, ShowsWhatTheLayerWindowPainted) {
  Open(true);
  HDC dc = GetDC(window_);
  HBRUSH brush = CreateSolidBrush(RGB(10, 200, 30));
  const RECT left{0, 0, kWidth / 2, kHeight};
  FillRect(dc, &left, brush);
  DeleteObject(brush);
  ReleaseDC(window_, dc);
  bridge_->PresentIfChanged();
  presenter_->Sync();
  int width = 0;
  int height = 0;
  const std::vector<uint32_t> shown = presenter_->Capture(&width, &height);
  ASSERT_EQ(width, kWidth);
  ASSERT_EQ(height, kHeight);
  EXPECT_EQ(shown[static_cast<size_t>(kHeight / 2) * kWidth + 10], 0x0AC81Eu);
  RgbImage layer;
  ASSERT_TRUE(CopyWindowPixels(window_, &layer));
  EXPECT_EQ(shown, layer.pixels);
}

}  // namespace
