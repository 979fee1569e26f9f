// Message queues: posting from many threads, order, bounds, destruction,
// WM_QUIT and the queue's eventfd.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "winplat_test/TestWindow.h"

namespace {

using namespace winplat;
using winplat_test::TestWindow;

constexpr int kSenders = 4;
constexpr int kMessagesPerSender = 10000;
constexpr UINT kNumbered = WM_APP + 1;
constexpr UINT kDone = WM_APP + 2;

// by_sender[s] collects, in arrival order, the lparam of every kNumbered message from sender s;
// after_destroy counts the ones that arrive once destroyed is set.
struct Arrivals {
  std::vector<std::vector<int>> by_sender = std::vector<std::vector<int>>(kSenders);
  int after_destroy = 0;
  bool destroyed = false;
};
// The window procedure takes no context, so the test reaches its record through this pointer, set
// at its start and cleared at its end.
Arrivals* g_arrivals = nullptr;

// Runs on the pump thread, the only thread that reads or writes the Arrivals record.
LRESULT CALLBACK CountingProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kNumbered) {
    if (g_arrivals->destroyed) ++g_arrivals->after_destroy;
    g_arrivals->by_sender[wparam].push_back(static_cast<int>(lparam));
    return 0;
  }
  // Destroying the window, marking it destroyed and then posting the quit ends the pump thread's
  // GetMessageW loop, which returns 0 on WM_QUIT.
  if (message == kDone) {
    DestroyWindow(hwnd);
    g_arrivals->destroyed = true;
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST(MessagesTest, FourSendersKeepTheirOrderAndNothingArrivesAfterDestruction) {
  Arrivals arrivals;
  g_arrivals = &arrivals;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = CountingProcedure;
  window_class.lpszClassName = L"winplat_test_counting";
  RegisterClassW(&window_class);

  std::mutex mutex;
  std::condition_variable ready;
  HWND hwnd = nullptr;
  // The window is created on the pump thread, so its messages go to that thread's queue; the main
  // thread waits for the handle before posting.
  std::thread pump([&] {
    HWND created = CreateWindowExW(0, L"winplat_test_counting", L"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex);
      hwnd = created;
    }
    ready.notify_all();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ready.wait(lock, [&] { return hwnd != nullptr; });
  }

  std::atomic<int> refusals{0};
  std::vector<std::thread> senders;
  for (int sender = 0; sender < kSenders; ++sender) {
    senders.emplace_back([&, sender] {
      for (int i = 0; i < kMessagesPerSender; ++i) {
        // A full queue refuses; the sender tries again, as a poster must.
        while (!PostMessageW(hwnd, kNumbered, static_cast<WPARAM>(sender), i)) {
          // A failed ASSERT here returns only from this sender's lambda, not from the test.
          ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
          refusals.fetch_add(1);
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& sender : senders) sender.join();
  while (!PostMessageW(hwnd, kDone, 0, 0)) std::this_thread::yield();  // the queue may still be full
  // Posts racing with the destruction: accepted ones are dropped unseen.
  for (int i = 0; i < 100; ++i) PostMessageW(hwnd, kNumbered, 0, kMessagesPerSender + i);
  pump.join();

  for (int sender = 0; sender < kSenders; ++sender) {
    const auto& got = arrivals.by_sender[sender];
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kMessagesPerSender)) << "sender " << sender;
    // Senders interleave, but each sender's messages must arrive in the order it posted them, 0 to
    // 9999, with none lost.
    for (int i = 0; i < kMessagesPerSender; ++i) ASSERT_EQ(got[i], i) << "sender " << sender;
  }
  EXPECT_EQ(arrivals.after_destroy, 0);
  // Once destroyed, the handle is stale, and posting to it fails with ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_FALSE(PostMessageW(hwnd, kNumbered, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  g_arrivals = nullptr;
}

TEST(MessagesTest, AFullQueueRefusesUntilItIsDrained) {
  TestWindow window;
  window.Pump();
  // This fills the queue exactly to kMessageQueueCapacity; the creation messages were drained
  // first so they take no slots.
  for (std::size_t i = 0; i < kMessageQueueCapacity; ++i) {
    ASSERT_TRUE(PostMessageW(window.hwnd(), WM_APP, i, 0)) << i;
  }
  EXPECT_FALSE(PostMessageW(window.hwnd(), WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  // Injected input uses the same queue and is refused too.
  EXPECT_FALSE(InjectMouseMove(window.hwnd(), 1, 1));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // The queue is FIFO, so the first message removed is the first one posted, with wparam 0.
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_TRUE(PostMessageW(window.hwnd(), WM_APP, 0, 0));
  // One removed and one added leaves exactly kMessageQueueCapacity messages to pump.
  EXPECT_EQ(window.Pump().size(), kMessageQueueCapacity);
}

TEST(MessagesTest, PostingNeverCallsTheProcedureAndNullIsRefused) {
  TestWindow window;
  window.Pump();
  ASSERT_TRUE(PostMessageW(window.hwnd(), WM_APP, 5, 6));
  // Posting only queues the message; the procedure runs later, when Pump dispatches it.
  EXPECT_TRUE(window.received().empty());
  EXPECT_FALSE(PostMessageW(nullptr, WM_APP, 0, 0));
  const auto got = window.Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wparam, 5u);
  EXPECT_EQ(got[0].lparam, 6);
}

TEST(MessagesTest, QuitComesAfterPostedMessagesAndPaintAfterQuit) {
  TestWindow window;
  // The window is not pumped, so its first paint is still pending behind these messages.
  PostMessageW(window.hwnd(), WM_APP, 0, 0);
  PostQuitMessage(3);
  MSG msg;
  // GetMessageW returns TRUE for ordinary messages and FALSE for WM_QUIT, whose wParam is the exit
  // code, 3.
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_APP);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  // A pending paint is returned only after posted messages and the quit.
  EXPECT_EQ(msg.message, WM_PAINT);  // the new window's first paint
  DispatchMessageW(&msg);
}

TEST(MessagesTest, FiltersSelectByWindowAndRange) {
  TestWindow first;
  TestWindow second;
  first.Pump();
  PostMessageW(first.hwnd(), WM_APP + 1, 0, 0);
  PostMessageW(second.hwnd(), WM_APP + 2, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_APP + 3, 0, 0);
  MSG msg;
  // A window filter returns only that window's messages, even though the first window's message
  // was posted earlier.
  ASSERT_TRUE(PeekMessageW(&msg, second.hwnd(), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_APP + 2);
  // A handle of -1 selects only messages posted with no window, such as PostThreadMessageW's.
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_APP + 3);
  EXPECT_EQ(msg.hwnd, nullptr);
  // No queued message falls in this range, so nothing is returned.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
  // PM_NOREMOVE leaves the message queued, so the next call with PM_REMOVE finds the same one.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP + 5, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP + 5, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_APP + 1);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP + 5, PM_REMOVE));
}

TEST(MessagesTest, QueueDescriptorWakesAPollLoop) {
  TestWindow window;
  // The descriptor is readable while the calling thread has messages pending, so a poll loop can
  // wait on it.
  const int fd = GetMessageQueueFd();
  ASSERT_GE(fd, 0);
  pollfd waiter{fd, POLLIN, 0};
  EXPECT_EQ(poll(&waiter, 1, 0), 1);  // the first paint is pending
  window.Pump();
  // The last PeekMessageW, which finds the queue empty, also clears the readable state.
  EXPECT_EQ(poll(&waiter, 1, 0), 0);  // drained by the last PeekMessageW

  // A post from another thread wakes the waiting poll within the 1000 ms timeout.
  std::thread([&] { PostMessageW(window.hwnd(), WM_APP, 0, 0); }).join();
  EXPECT_EQ(poll(&waiter, 1, 1000), 1);
  EXPECT_EQ(window.Pump().size(), 1u);
  EXPECT_EQ(poll(&waiter, 1, 0), 0);

  // Invalidating from another thread makes a paint pending, and that also makes the descriptor
  // readable.
  std::thread([&] { InvalidateRect(window.hwnd(), nullptr, FALSE); }).join();
  EXPECT_EQ(poll(&waiter, 1, 1000), 1);
  EXPECT_TRUE(WaitMessageTimeout(0));
  window.Pump();
  // With everything drained, a 10 ms wait times out and returns false.
  EXPECT_FALSE(WaitMessageTimeout(10));
}

}  // namespace
