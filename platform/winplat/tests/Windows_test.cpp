// Windows: handles with generations, slots, procedures, creation and
// destruction, update regions and observers.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "winplat_test/TestWindow.h"

namespace {

using namespace winplat;
using winplat_test::Received;
using winplat_test::TestWindow;

// Reduces recorded messages to their ids so a test can compare a whole sequence with one vector
// equality, ignoring wparam and lparam.
std::vector<UINT> Messages(const std::vector<Received>& received) {
  std::vector<UINT> out;
  for (const Received& r : received) out.push_back(r.message);
  return out;
}

// The TestWindow destructor destroys the window at the closing brace, so `stale` names a dead
// generation of a slot; every call below must reject it rather than reach whatever window later
// takes that slot.
TEST(WindowsTest, StaleWindowHandleFailsEverywhereAndIsNeverHandedOutAgain) {
  HWND stale = nullptr;
  {
    TestWindow window;
    stale = window.hwnd();
    ASSERT_TRUE(IsWindow(stale));
  }
  ASSERT_FALSE(IsWindow(stale));

  RECT rect{};
  POINT point{};
  // Only PostMessageW's last error is checked here; the other calls show failure by a zero, FALSE
  // or null result.
  EXPECT_FALSE(PostMessageW(stale, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessageW(stale, WM_APP, 0, 0), 0);
  EXPECT_EQ(SetWindowLongW(stale, GWL_USERDATA, 1), 0);
  EXPECT_EQ(GetWindowLongW(stale, GWL_WNDPROC), 0);
  EXPECT_FALSE(GetClientRect(stale, &rect));
  EXPECT_FALSE(InvalidateRect(stale, nullptr, FALSE));
  EXPECT_FALSE(MoveWindow(stale, 0, 0, 10, 10, TRUE));
  EXPECT_FALSE(ScreenToClient(stale, &point));
  EXPECT_EQ(GetDC(stale), nullptr);
  EXPECT_FALSE(DestroyWindow(stale));
  EXPECT_EQ(SetFocus(stale), nullptr);
  EXPECT_FALSE(InjectMouseMove(stale, 1, 1));
  // CopyWindowPixels is tried with a null and with a real image, so the stale handle alone has to
  // be what makes the second call fail.
  EXPECT_FALSE(CopyWindowPixels(stale, nullptr));
  RgbImage image;
  EXPECT_FALSE(CopyWindowPixels(stale, &image));
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, stale, 0};
  EXPECT_FALSE(_TrackMouseEvent(&track));

  // Slots are reused, handle values never: a window created in the old slot
  // has a new value and the old one stays dead.
  std::set<HWND> seen{stale};
  // Creating and destroying 200 small windows in turn reuses freed slots; the insert fails if any
  // handle value repeats, including the stale one seeded into `seen`.
  for (int i = 0; i < 200; ++i) {
    TestWindow window(4, 4);
    EXPECT_TRUE(seen.insert(window.hwnd()).second);
    EXPECT_FALSE(IsWindow(stale));
  }
}

TEST(WindowsTest, HandlesOfOtherKindsAreNotWindows) {
  // A pen handle cast to HWND must fail the kind check, and an arbitrary integer that was never
  // handed out must not pass as a window either.
  HPEN pen = CreatePen(PS_SOLID, 1, 0);
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(pen)));
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(pen), WM_APP, 0, 0));
  DeleteObject(pen);
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(std::uintptr_t{0x12345671})));
}

TEST(WindowsTest, CreationSendsCreateAndSizeAndStartsInvalid) {
  TestWindow window(120, 80);
  // The constructor attached the recorder after WM_CREATE/WM_SIZE; check the
  // state they leave instead: whole window invalid, first message WM_PAINT.
  RECT update{};
  EXPECT_TRUE(GetUpdateRect(window.hwnd(), &update, FALSE));
  EXPECT_EQ(update.right, 120);
  EXPECT_EQ(update.bottom, 80);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_PAINT);
  EXPECT_EQ(msg.hwnd, window.hwnd());
  DispatchMessageW(&msg);  // DefWindowProcW validates
  // After dispatch the update region is empty, so no further WM_PAINT is generated and the queue
  // stays empty.
  EXPECT_FALSE(GetUpdateRect(window.hwnd(), &update, FALSE));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(WindowsTest, PointerSizedSlotsAndSubclassedProcedure) {
  TestWindow window;
  HWND hwnd = window.hwnd();
  // A 64-bit address survives the user-data slot.
  const LONG_PTR address = static_cast<LONG_PTR>(0x7FEDCBA987654321LL);
  // The user-data slot holds the TestWindow pointer that the recording procedure reads; it is
  // saved here and restored below so recording still works for the subclass check.
  const LONG_PTR recorder = SetWindowLongW(hwnd, GWL_USERDATA, address);
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_USERDATA), address);
  SetWindowLongW(hwnd, GWL_USERDATA, recorder);

  // Subclass: the new procedure sees the message first and passes it on.
  static WNDPROC s_previous = nullptr;
  static std::vector<UINT> s_seen;
  s_seen.clear();
  auto subclass = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    s_seen.push_back(m);
    // The expected 1 from SendMessageW is the recorder's result of 0 plus this one, which shows
    // that the subclass's return value, not the previous procedure's, reaches the sender.
    return CallWindowProcW(s_previous, h, m, w, l) + 1;
  };
  s_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongW(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(static_cast<WNDPROC>(subclass))));
  ASSERT_NE(s_previous, nullptr);
  EXPECT_EQ(SendMessageW(hwnd, WM_APP + 1, 0, 0), 1);
  EXPECT_EQ(s_seen, std::vector<UINT>{WM_APP + 1});
  // The recorder still got the message exactly once, so the chain reached the class procedure.
  EXPECT_EQ(Messages(window.received()), std::vector<UINT>{WM_APP + 1});
  SetWindowLongW(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(s_previous));
}

TEST(WindowsTest, ProcedureReplacedBetweenPostAndDispatchGetsTheMessage) {
  TestWindow window;
  // Pumping first validates the window and swaps out received(), so the later emptiness check sees
  // only what arrives after the replacement.
  window.Pump();
  static int s_replacementCalls = 0;
  s_replacementCalls = 0;
  auto replacement = [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_APP + 7) ++s_replacementCalls;
    return 0;
  };
  // The message is queued while the recorder is installed, but the procedure is replaced before
  // dispatch; dispatch must use the procedure current at that moment, so the replacement counts
  // one call and the recorder sees nothing.
  ASSERT_TRUE(PostMessageW(window.hwnd(), WM_APP + 7, 0, 0));
  const LONG_PTR original = SetWindowLongW(window.hwnd(), GWL_WNDPROC,
                                           reinterpret_cast<LONG_PTR>(static_cast<WNDPROC>(replacement)));
  window.Pump();
  EXPECT_EQ(s_replacementCalls, 1);
  EXPECT_TRUE(window.received().empty());
  SetWindowLongW(window.hwnd(), GWL_WNDPROC, original);
}

TEST(WindowsTest, OnlyTheOwnerThreadDestroysAndThreadExitRemovesItsWindows) {
  TestWindow window;
  BOOL destroyed_elsewhere = TRUE;
  DWORD error = 0;
  std::thread([&] {
    // DestroyWindow from a thread that does not own the window fails with ERROR_ACCESS_DENIED and
    // leaves the window alive.
    destroyed_elsewhere = DestroyWindow(window.hwnd());
    error = GetLastError();
  }).join();
  EXPECT_FALSE(destroyed_elsewhere);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(window.hwnd()));

  const long before = GetLiveObjectCount(ObjectKind::kWindow);
  HWND orphan = nullptr;
  // This thread creates a window and exits without destroying it; its exit must destroy the
  // window, so the handle is dead and the live window count is back to `before`.
  std::thread([&] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"winplat_test_thread_exit";
    RegisterClassW(&window_class);
    orphan = CreateWindowExW(0, L"winplat_test_thread_exit", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
  }).join();
  ASSERT_NE(orphan, nullptr);
  EXPECT_FALSE(IsWindow(orphan));
  EXPECT_FALSE(PostMessageW(orphan, WM_APP, 0, 0));
  EXPECT_EQ(GetLiveObjectCount(ObjectKind::kWindow), before);
}

TEST(WindowsTest, DestructionSendsDestroyMessagesAndDropsQueuedOnes) {
  auto window = std::make_unique<TestWindow>();
  HWND hwnd = window->hwnd();
  window->Pump();
  ASSERT_TRUE(PostMessageW(hwnd, WM_APP, 1, 0));
  ASSERT_TRUE(PostMessageW(hwnd, WM_APP, 2, 0));
  // WM_DESTROY and WM_NCDESTROY are sent synchronously inside DestroyWindow, so they are recorded
  // before any pump; the two queued WM_APP messages die with the window.
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(Messages(window->received()), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  window->received().clear();
  window->Pump();
  EXPECT_TRUE(window->received().empty());
}

TEST(WindowsTest, ResizeKeepsPixelsSendsSizeAndInvalidates) {
  TestWindow window(20, 10);
  window.Pump();
  HDC hdc = GetDC(window.hwnd());
  // The pixel written before the resize must survive growing to 40×30: RGB(10, 20, 30) reads back
  // as 0x0A141E, and the newly added area at (30, 20) is 0.
  SetPixel(hdc, 3, 4, RGB(10, 20, 30));
  ReleaseDC(window.hwnd(), hdc);
  ASSERT_TRUE(MoveWindow(window.hwnd(), 5, 6, 40, 30, TRUE));
  ASSERT_FALSE(window.received().empty());
  EXPECT_EQ(window.received().back().message, WM_SIZE);
  EXPECT_EQ(window.received().back().lparam, MAKELPARAM(40, 30));
  RECT rect{};
  GetWindowRect(window.hwnd(), &rect);
  EXPECT_EQ(rect.left, 5);
  // The bottom edge is the top of 6 plus the new height of 30, which gives 36.
  EXPECT_EQ(rect.bottom, 36);
  RgbImage image;
  ASSERT_TRUE(CopyWindowPixels(window.hwnd(), &image));
  EXPECT_EQ(image.width, 40);
  EXPECT_EQ(image.height, 30);
  EXPECT_EQ(image.At(3, 4), 0x0A141Eu);
  EXPECT_EQ(image.At(30, 20), 0u);
  EXPECT_TRUE(GetUpdateRect(window.hwnd(), nullptr, FALSE));
  // A side one pixel larger than kMaxBitmapSide makes MoveWindow fail.
  EXPECT_FALSE(MoveWindow(window.hwnd(), 0, 0, kMaxBitmapSide + 1, 1, TRUE));
}

TEST(WindowsTest, ObserversSeeTheLifeOfAWindow) {
  std::vector<WindowEvent> events;
  HWND observed = nullptr;
  // Until `observed` is set the callback records events of every window, which is why the creation
  // events are cleared once the handle is known.
  const int id = AddWindowObserver([&](HWND hwnd, WindowEvent event) {
    if (observed == nullptr || hwnd == observed) events.push_back(event);
  });
  {
    TestWindow window(10, 10);
    observed = window.hwnd();
    events.clear();  // creation happened before the handle was known
    InvalidateRect(window.hwnd(), nullptr, FALSE);
    window.Pump();  // WM_PAINT: BeginPaint/EndPaint
    MoveWindow(window.hwnd(), 0, 0, 12, 12, TRUE);
  }
  RemoveWindowObserver(id);
  // InvalidateRect gives kInvalidated, the pumped WM_PAINT gives kPainted, MoveWindow gives
  // kResized followed by its own kInvalidated, and the TestWindow destructor gives kDestroyed; the
  // observer is removed only afterwards so that last event is caught.
  EXPECT_EQ(events,
            (std::vector<WindowEvent>{WindowEvent::kInvalidated, WindowEvent::kPainted, WindowEvent::kResized,
                                      WindowEvent::kInvalidated, WindowEvent::kDestroyed}));
}

TEST(WindowsTest, RectangleHelpersFollowTheEdgeRules) {
  const RECT rect{10, 20, 30, 40};
  // Left and top edges are inside and right and bottom edges outside: (29, 39) is in, while (30,
  // 39) and (29, 40) are out.
  EXPECT_TRUE(PtInRect(&rect, POINT{10, 20}));
  EXPECT_TRUE(PtInRect(&rect, POINT{29, 39}));
  EXPECT_FALSE(PtInRect(&rect, POINT{30, 39}));
  EXPECT_FALSE(PtInRect(&rect, POINT{29, 40}));
  RECT moved = rect;
  // OffsetRect adds -5 to both x edges and 7 to both y edges: 10,30 become 5,25 and 20,40 become
  // 27,47.
  OffsetRect(&moved, -5, 7);
  EXPECT_EQ(moved.left, 5);
  EXPECT_EQ(moved.right, 25);
  EXPECT_EQ(moved.top, 27);
  EXPECT_EQ(moved.bottom, 47);
}

}  // namespace
