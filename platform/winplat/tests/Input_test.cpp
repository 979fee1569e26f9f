// Injected input: the shapes of the messages it produces, double clicks,
// keys to the focus window, the pointer position and one-shot leave tracking.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "winplat_test/TestWindow.h"

namespace {

using namespace winplat;
using winplat_test::Received;
using winplat_test::TestWindow;

// Test windows put their client origin at this screen point, so client (10, 20) is screen (110,
// 70); the wheel cases and the cursor checks depend on it.
constexpr int kOriginX = 100;
constexpr int kOriginY = 50;
// Each injection takes its timestamp from this base, so double-click timing is measured by offsets
// from it.
constexpr DWORD kT0 = 1000;
// A key-up lparam has bit 30 (the key was down) and bit 31 (it is being released) set; the repeat
// count of 1 is ORed in separately.
constexpr LPARAM kKeyUpBits = (LPARAM{1} << 30) | (LPARAM{1} << 31);

// One table row: a window of this class style and width (height 100) is made, inject runs against
// it, and the input it receives must match expected field by field.
struct ShapeCase {
  std::string name;
  UINT class_style;
  int width;
  std::function<void(HWND)> inject;
  std::vector<Received> expected;
};

// Lists every received message as a message, wparam, lparam triple, so a failed check shows the
// whole sequence rather than one field.
std::string Describe(const std::vector<Received>& messages) {
  std::string out;
  for (const Received& r : messages) {
    out += "{0x" + std::to_string(r.message) + ", " + std::to_string(r.wparam) + ", " +
           std::to_string(r.lparam) + "} ";
  }
  return out;
}

// The release comes 10 ms after the press at the same point. Double-click timing runs from press
// to press, so a Click at kT0 + 300 is 200 ms after one at kT0 + 100.
void Click(HWND hwnd, int x, int y, DWORD time) {
  InjectMouseButton(hwnd, x, y, MouseButton::kLeft, true, time);
  InjectMouseButton(hwnd, x, y, MouseButton::kLeft, false, time + 10);
}

TEST(InputTest, InjectedMessagesHaveThePlatformsShape) {
  // Wheel messages carry the pointer in screen coordinates, (10 + 100, 20 + 50), unlike the client
  // coordinates of moves and button messages.
  const LPARAM screen = MAKELPARAM(kOriginX + 10, kOriginY + 20);
  const std::vector<ShapeCase> cases = {
      {"move without a button",
       0,
       200,
       [](HWND h) { InjectMouseMove(h, 10, 20, kT0); },
       {{WM_MOUSEMOVE, 0, MAKELPARAM(10, 20)}}},
      {"drag holds MK_LBUTTON until the release",
       0,
       200,
       [](HWND h) {
         // The pointer is moved to the press point first, so the press adds no move of its own.
         InjectMouseMove(h, 10, 20, kT0);
         InjectMouseButton(h, 10, 20, MouseButton::kLeft, true, kT0 + 1);
         // While the button is held, its MK_LBUTTON flag rides in the wparam of each move.
         InjectMouseMove(h, 15, 20, kT0 + 2);
         // The release reports the state after the change, so its wparam no longer has MK_LBUTTON;
         // the move that follows also has 0.
         InjectMouseButton(h, 15, 20, MouseButton::kLeft, false, kT0 + 3);
         InjectMouseMove(h, 16, 20, kT0 + 4);
       },
       {{WM_MOUSEMOVE, 0, MAKELPARAM(10, 20)},
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20)},
        {WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(15, 20)},
        {WM_LBUTTONUP, 0, MAKELPARAM(15, 20)},
        {WM_MOUSEMOVE, 0, MAKELPARAM(16, 20)}}},
      {"a press elsewhere moves the pointer first",
       0,
       200,
       [](HWND h) {
         InjectMouseMove(h, 1, 1, kT0);
         // The pointer sits at (1, 1), so this press at (10, 20) first yields a move to (10, 20)
         // and then the press.
         InjectMouseButton(h, 10, 20, MouseButton::kRight, true, kT0 + 1);
         InjectMouseButton(h, 10, 20, MouseButton::kRight, false, kT0 + 2);
       },
       {{WM_MOUSEMOVE, 0, MAKELPARAM(1, 1)},
        {WM_MOUSEMOVE, 0, MAKELPARAM(10, 20)},
        {WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(10, 20)},
        {WM_RBUTTONUP, 0, MAKELPARAM(10, 20)}}},
      {"wheel steps of 120 and 240 either way, screen coordinates",
       0,
       200,
       [](HWND h) {
         InjectMouseMove(h, 10, 20, kT0);
         // Each delta goes in the high word of wparam; MAKEWPARAM keeps 16 bits, so -120 and -240
         // appear as their 16-bit forms, as in the expected list.
         for (int delta : {120, -120, 240, -240}) InjectMouseWheel(h, 10, 20, delta, kT0 + 1);
       },
       {{WM_MOUSEMOVE, 0, MAKELPARAM(10, 20)},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, 120), screen},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, -120), screen},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, 240), screen},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, -240), screen}}},
      {"second click is a double click with CS_DBLCLKS, third starts anew",
       CS_DBLCLKS,
       200,
       [](HWND h) {
         InjectMouseMove(h, 10, 20, kT0);
         Click(h, 10, 20, kT0 + 100);
         // This press comes 200 ms after the first and one pixel off in each direction; with
         // CS_DBLCLKS it becomes WM_LBUTTONDBLCLK, after a move to (11, 21).
         Click(h, 11, 21, kT0 + 300);
         // A press after a double click starts a new sequence, so it is a plain WM_LBUTTONDOWN
         // even though it is 100 ms later at the same point.
         Click(h, 11, 21, kT0 + 400);
       },
       {{WM_MOUSEMOVE, 0, MAKELPARAM(10, 20)},
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20)},
        {WM_LBUTTONUP, 0, MAKELPARAM(10, 20)},
        {WM_MOUSEMOVE, 0, MAKELPARAM(11, 21)},
        {WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(11, 21)},
        {WM_LBUTTONUP, 0, MAKELPARAM(11, 21)},
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(11, 21)},
        {WM_LBUTTONUP, 0, MAKELPARAM(11, 21)}}},
      {"second click is a plain press without CS_DBLCLKS",
       0,
       200,
       [](HWND h) {
         InjectMouseMove(h, 10, 20, kT0);
         Click(h, 10, 20, kT0 + 100);
         // The timing matches the CS_DBLCLKS case, but without that class style the second press
         // stays a WM_LBUTTONDOWN.
         Click(h, 10, 20, kT0 + 300);
       },
       {{WM_MOUSEMOVE, 0, MAKELPARAM(10, 20)},
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20)},
        {WM_LBUTTONUP, 0, MAKELPARAM(10, 20)},
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20)},
        {WM_LBUTTONUP, 0, MAKELPARAM(10, 20)}}},
      {"clicks too far apart in time or space are two presses",
       CS_DBLCLKS,
       200,
       [](HWND h) {
         InjectMouseMove(h, 10, 20, kT0);
         Click(h, 10, 20, kT0 + 100);
         // This press comes one millisecond past the double-click time after the first, so it is a
         // plain press.
         Click(h, 10, 20, kT0 + 100 + GetDoubleClickTime() + 1);
         // This press is 49 ms after the previous one, which is in time, but 3 pixels away, so it
         // is also a plain press.
         Click(h, 13, 20, kT0 + 100 + GetDoubleClickTime() + 50);
       },
       {{WM_MOUSEMOVE, 0, MAKELPARAM(10, 20)},
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20)},
        {WM_LBUTTONUP, 0, MAKELPARAM(10, 20)},
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20)},
        {WM_LBUTTONUP, 0, MAKELPARAM(10, 20)},
        {WM_MOUSEMOVE, 0, MAKELPARAM(13, 20)},
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(13, 20)},
        {WM_LBUTTONUP, 0, MAKELPARAM(13, 20)}}},
      {"coordinates travel as 16-bit words",
       0,
       32767,
       [](HWND h) { InjectMouseMove(h, 30000, 7, kT0); },
       {{WM_MOUSEMOVE, 0, MAKELPARAM(30000, 7)}}},
      {"moves outside the client area are not delivered",
       0,
       200,
       [](HWND h) {
         InjectMouseMove(h, 10, 20, kT0);
         // The window is 200 wide, so the client's columns are 0 to 199; x = 200 is just past the
         // right edge and x = -1 just past the left, and neither move is delivered.
         InjectMouseMove(h, 200, 20, kT0 + 1);
         InjectMouseMove(h, -1, 20, kT0 + 2);
       },
       {{WM_MOUSEMOVE, 0, MAKELPARAM(10, 20)}}},
      {"keys go to the focus window; Shift shows in mouse messages",
       0,
       200,
       [](HWND h) {
         // Focus was cleared before inject ran, so the WM_SETFOCUS that comes first has wparam 0,
         // the previous focus.
         SetFocus(h);
         InjectKey(VK_LEFT, true, kT0);
         // A second key-down without a key-up in between is a repeat, and bit 30 marks the key as
         // already down.
         InjectKey(VK_LEFT, true, kT0 + 1);
         InjectKey(VK_LEFT, false, kT0 + 2);
         InjectKey(VK_SHIFT, true, kT0 + 3);
         // While Shift is down, mouse messages carry MK_SHIFT in their wparam.
         InjectMouseMove(h, 10, 20, kT0 + 4);
         InjectKey(VK_SHIFT, false, kT0 + 5);
       },
       {{WM_SETFOCUS, 0, 0},
        {WM_KEYDOWN, VK_LEFT, 1},
        {WM_KEYDOWN, VK_LEFT, 1 | (LPARAM{1} << 30)},
        {WM_KEYUP, VK_LEFT, 1 | kKeyUpBits},
        {WM_KEYDOWN, VK_SHIFT, 1},
        {WM_MOUSEMOVE, MK_SHIFT, MAKELPARAM(10, 20)},
        {WM_KEYUP, VK_SHIFT, 1 | kKeyUpBits}}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case keeps the double-click and focus state of one case out of the
    // next.
    TestWindow window(c.width, 100, c.class_style, kOriginX, kOriginY);
    // Draining the creation messages first means PumpInput returns only what the case injects.
    window.Pump();
    // Start from a known place: the pointer outside, no press pending.
    InjectMouseLeave(window.hwnd(), 0);
    SetFocus(nullptr);
    c.inject(window.hwnd());
    const std::vector<Received> got = window.PumpInput();
    // The size is asserted before the loop indexes both vectors, so a length mismatch ends the
    // case instead of reading past expected.
    ASSERT_EQ(got.size(), c.expected.size()) << Describe(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].message, c.expected[i].message) << i << ": " << Describe(got);
      EXPECT_EQ(got[i].wparam, c.expected[i].wparam) << i << ": " << Describe(got);
      EXPECT_EQ(got[i].lparam, c.expected[i].lparam) << i << ": " << Describe(got);
    }
    SetFocus(nullptr);
  }
}

TEST(InputTest, PointerPositionFollowsMovesAndKeysNeedAFocusWindow) {
  TestWindow window(200, 100, 0, kOriginX, kOriginY);
  InjectMouseMove(window.hwnd(), 7, 9);
  POINT point{};
  // The cursor is in screen coordinates: client (7, 9) becomes (107, 59).
  ASSERT_TRUE(GetCursorPos(&point));
  EXPECT_EQ(point.x, kOriginX + 7);
  EXPECT_EQ(point.y, kOriginY + 9);
  ASSERT_TRUE(ScreenToClient(window.hwnd(), &point));
  EXPECT_EQ(point.x, 7);
  EXPECT_EQ(point.y, 9);
  // A move outside the client area still moves the cursor, to (350, 47), even though no message is
  // delivered.
  InjectMouseMove(window.hwnd(), 250, -3);  // outside: still followed
  GetCursorPos(&point);
  EXPECT_EQ(point.x, kOriginX + 250);
  EXPECT_EQ(point.y, kOriginY - 3);

  window.Pump();
  // Adding the origin to INT_MAX would overflow an int; the call must still succeed and deliver
  // nothing.
  EXPECT_TRUE(InjectMouseMove(window.hwnd(), INT_MAX, INT_MIN));  // far outside: no message, no overflow
  EXPECT_TRUE(window.PumpInput().empty());

  SetFocus(nullptr);
  // With no focus window a key has no target, so InjectKey fails and sets
  // ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_FALSE(InjectKey(VK_RIGHT, true));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  InjectKey(VK_RIGHT, false);
  window.Pump();
}

TEST(InputTest, FocusMovesWithKillAndSetFocus) {
  TestWindow first;
  TestWindow second;
  first.Pump();
  SetFocus(nullptr);
  // SetFocus returns the window that had focus before, which is null after the reset.
  EXPECT_EQ(SetFocus(first.hwnd()), nullptr);
  EXPECT_EQ(SetFocus(second.hwnd()), first.hwnd());
  EXPECT_EQ(GetFocus(), second.hwnd());
  // The first window gets WM_SETFOCUS and then WM_KILLFOCUS, whose wparam is the window that takes
  // the focus.
  const auto first_got = first.PumpInput();
  ASSERT_EQ(first_got.size(), 2u);
  EXPECT_EQ(first_got[0].message, WM_SETFOCUS);
  EXPECT_EQ(first_got[1].message, WM_KILLFOCUS);
  EXPECT_EQ(first_got[1].wparam, reinterpret_cast<WPARAM>(second.hwnd()));
  DestroyWindow(second.hwnd());
  // Destroying the focus window leaves no window with the focus.
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST(InputTest, LeaveTrackingYieldsOneLeavePerRequest) {
  TestWindow window(200, 100, 0, kOriginX, kOriginY);
  HWND hwnd = window.hwnd();
  // Start with the pointer outside and drain, so only the leaves caused below are counted.
  InjectMouseLeave(hwnd, 0);
  window.Pump();
  // Drains the queue and counts only WM_MOUSELEAVE; the hover part of the request is not checked.
  auto leaves = [&window] {
    int count = 0;
    for (const Received& r : window.PumpInput()) count += r.message == WM_MOUSELEAVE ? 1 : 0;
    return count;
  };
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_HOVER | TME_LEAVE, hwnd, 1};

  // Inside: the leave comes when the pointer goes, once.
  InjectMouseMove(hwnd, 10, 10);
  ASSERT_TRUE(_TrackMouseEvent(&track));
  InjectMouseMove(hwnd, 20, 10);
  // A move that stays inside the client area ends nothing.
  EXPECT_EQ(leaves(), 0);
  InjectMouseMove(hwnd, 300, 10);
  InjectMouseMove(hwnd, 20, 10);
  InjectMouseMove(hwnd, 300, 10);
  // Only the first exit reports a leave; the request is used up, so coming back and leaving again
  // adds none.
  EXPECT_EQ(leaves(), 1);

  // Outside already: at once, once.
  ASSERT_TRUE(_TrackMouseEvent(&track));
  InjectMouseMove(hwnd, 300, 20);
  EXPECT_EQ(leaves(), 1);

  // Leaving by the backend's leave event; a cancelled request yields nothing.
  InjectMouseMove(hwnd, 10, 10);
  ASSERT_TRUE(_TrackMouseEvent(&track));
  InjectMouseLeave(hwnd);
  // Two backend leave events under one request still give one WM_MOUSELEAVE.
  InjectMouseLeave(hwnd);
  EXPECT_EQ(leaves(), 1);
  POINT point{};
  GetCursorPos(&point);
  ScreenToClient(hwnd, &point);
  RECT client{};
  GetClientRect(hwnd, &client);
  // After the backend leave event, the cursor position lies outside the client rectangle.
  EXPECT_FALSE(PtInRect(&client, point));

  InjectMouseMove(hwnd, 10, 10);
  ASSERT_TRUE(_TrackMouseEvent(&track));
  TRACKMOUSEEVENT query{sizeof(TRACKMOUSEEVENT), TME_QUERY, nullptr, 0};
  // TME_QUERY fills the struct with the current request: the tracked window and its flags.
  ASSERT_TRUE(_TrackMouseEvent(&query));
  EXPECT_EQ(query.hwndTrack, hwnd);
  EXPECT_TRUE((query.dwFlags & TME_LEAVE) != 0);
  TRACKMOUSEEVENT cancel{sizeof(TRACKMOUSEEVENT), TME_CANCEL | TME_LEAVE, hwnd, 0};
  ASSERT_TRUE(_TrackMouseEvent(&cancel));
  InjectMouseMove(hwnd, 300, 10);
  // After the cancel, leaving posts nothing.
  EXPECT_EQ(leaves(), 0);

  // Moving onto another window is leaving this one.
  TestWindow other(50, 50, 0, 400, 400);
  InjectMouseMove(hwnd, 10, 10);
  ASSERT_TRUE(_TrackMouseEvent(&track));
  // Moving onto a different window counts as leaving the tracked one.
  InjectMouseMove(other.hwnd(), 5, 5);
  EXPECT_EQ(leaves(), 1);

  TRACKMOUSEEVENT wrong_size{sizeof(TRACKMOUSEEVENT) + 1, TME_LEAVE, hwnd, 0};
  // A cbSize that is not exactly sizeof(TRACKMOUSEEVENT) is refused.
  EXPECT_FALSE(_TrackMouseEvent(&wrong_size));
}

}  // namespace
