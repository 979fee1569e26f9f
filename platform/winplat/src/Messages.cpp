// Per-thread message queues: posting from any thread, retrieval and dispatch
// on the owner thread, WM_PAINT from update regions, WM_QUIT, and the eventfd
// that lets a loop wait on a queue together with other descriptors.
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "Internal.h"

namespace winplat {
namespace detail {

void ThreadQueue::WakeLocked() {
  ++wake_sequence;
  if (event_fd >= 0) {
    const std::uint64_t one = 1;
    // A full counter already reads as readable; nothing more to do then.
    [[maybe_unused]] const ssize_t written = ::write(event_fd, &one, sizeof one);
  }
  wake.notify_all();
}

namespace {

// Owns the calling thread's queue. At thread exit the windows the thread
// still owns go away without their procedures being called (the objects
// behind them may be gone already), and posts to the queue fail.
class QueueHolder {
 public:
  ~QueueHolder() {
    if (!queue_) return;
    std::vector<HWND> destroyed;
    {
      std::lock_guard<std::mutex> lock(WindowsLock());
      for (std::uint64_t value : queue_->windows) {
        if (WindowTable().Remove(value)) {
          ForgetWindowInputLocked(value);
          destroyed.push_back(FromValue<HWND>(value));
        }
      }
      queue_->windows.clear();
      UnregisterQueueLocked(queue_->thread_id);
      std::lock_guard<std::mutex> queueLock(queue_->mutex);
      queue_->closed = true;
      queue_->messages.clear();
      if (queue_->event_fd >= 0) {
        ::close(queue_->event_fd);
        queue_->event_fd = -1;
      }
    }
    for (HWND hwnd : destroyed) {
      CountDeleted(ObjectKind::kWindow);
      Notify(hwnd, WindowEvent::kDestroyed);
    }
  }

  const std::shared_ptr<ThreadQueue>& Get() {
    if (!queue_) {
      auto queue = std::make_shared<ThreadQueue>();
      queue->thread_id = GetCurrentThreadId();
      std::lock_guard<std::mutex> lock(WindowsLock());
      RegisterQueueLocked(queue);
      queue_ = std::move(queue);
    }
    return queue_;
  }

 private:
  std::shared_ptr<ThreadQueue> queue_;
};

thread_local QueueHolder t_queue;

bool Matches(const MSG& msg, HWND filter, UINT min_filter, UINT max_filter) {
  if (filter == reinterpret_cast<HWND>(-1)) {
    if (msg.hwnd != nullptr) return false;
  } else if (filter != nullptr && msg.hwnd != filter) {
    return false;
  }
  if (min_filter == 0 && max_filter == 0) return true;
  return msg.message >= min_filter && msg.message <= max_filter;
}

bool PostToQueue(ThreadQueue& queue, const MSG& msg) {
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.closed) {
    SetError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  if (queue.messages.size() >= kMessageQueueCapacity) {
    SetError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  queue.messages.push_back(msg);
  queue.WakeLocked();
  return true;
}

POINT CursorNow() {
  POINT point{};
  GetCursorPos(&point);
  return point;
}

// One attempt to retrieve a message of the calling thread. The queue's
// messages are only ever removed by this thread, so a position found under
// the lock still holds the same message after the lock was let go.
bool Retrieve(ThreadQueue& queue, LPMSG out, HWND filter, UINT min_filter, UINT max_filter, bool remove) {
  // 1. Posted and injected messages, in arrival order; those of windows
  //    destroyed meanwhile are dropped.
  for (;;) {
    MSG found{};
    std::size_t position = 0;
    bool have = false;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      for (std::size_t i = 0; i < queue.messages.size(); ++i) {
        if (Matches(queue.messages[i], filter, min_filter, max_filter)) {
          found = queue.messages[i];
          position = i;
          have = true;
          break;
        }
      }
    }
    if (!have) break;
    bool stale = false;
    if (found.hwnd != nullptr) {
      std::lock_guard<std::mutex> lock(WindowsLock());
      stale = FindWindowLocked(found.hwnd) == nullptr;
    }
    if (stale || remove) {
      std::lock_guard<std::mutex> lock(queue.mutex);
      queue.messages.erase(queue.messages.begin() + static_cast<std::ptrdiff_t>(position));
    }
    if (stale) continue;
    *out = found;
    return true;
  }
  // 2. WM_QUIT.
  bool quit = false;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.quit) {
      quit = true;
      if (remove) queue.quit = false;
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0, GetTickCount(), {}};
    }
  }
  if (quit) {
    out->pt = CursorNow();
    return true;
  }
  // 3. WM_PAINT for a window of this thread with something to update.
  if (filter != reinterpret_cast<HWND>(-1) &&
      ((min_filter == 0 && max_filter == 0) || (WM_PAINT >= min_filter && WM_PAINT <= max_filter))) {
    std::lock_guard<std::mutex> lock(WindowsLock());
    for (std::uint64_t value : queue.windows) {
      HWND hwnd = FromValue<HWND>(value);
      if (filter != nullptr && filter != hwnd) continue;
      Window* window = FindWindowLocked(hwnd);
      if (window != nullptr && window->has_update) {
        *out = MSG{hwnd, WM_PAINT, 0, 0, GetTickCount(), {}};
        return true;
      }
    }
  }
  return false;
}

std::uint64_t WakeSequence(ThreadQueue& queue) {
  std::lock_guard<std::mutex> lock(queue.mutex);
  return queue.wake_sequence;
}

// Waits until the queue's wake sequence moves past seen, or the deadline.
// Returns false on time-out.
bool WaitForWake(ThreadQueue& queue, std::uint64_t seen,
                 const std::chrono::steady_clock::time_point* deadline) {
  std::unique_lock<std::mutex> lock(queue.mutex);
  auto moved = [&] { return queue.wake_sequence != seen; };
  if (deadline == nullptr) {
    queue.wake.wait(lock, moved);
    return true;
  }
  return queue.wake.wait_until(lock, *deadline, moved);
}

}  // namespace

std::shared_ptr<ThreadQueue> CurrentQueue() { return t_queue.Get(); }

bool PostLocked(Window& window, const MSG& message) { return PostToQueue(*window.queue, message); }

}  // namespace detail

using namespace detail;

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG msg{hwnd, message, wparam, lparam, GetTickCount(), CursorNow()};
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return FALSE;
  return PostLocked(*window, msg) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG msg{nullptr, message, wparam, lparam, GetTickCount(), CursorNow()};
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    queue = FindQueueLocked(thread_id);
  }
  if (!queue) {
    SetError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostToQueue(*queue, msg) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    Window* window = FindLiveWindowLocked(hwnd);
    if (window == nullptr) return 0;
    if (window->owner_thread != GetCurrentThreadId()) {
      SetError(ERROR_ACCESS_DENIED);
      return 0;
    }
    procedure = window->procedure;
  }
  return CallWindowProcW(procedure, hwnd, message, wparam, lparam);
}

void PostQuitMessage(int exit_code) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->quit = true;
  queue->quit_code = exit_code;
  queue->WakeLocked();
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT min_filter, UINT max_filter) {
  if (msg == nullptr) {
    SetError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  for (;;) {
    const std::uint64_t seen = WakeSequence(*queue);
    if (Retrieve(*queue, msg, hwnd, min_filter, max_filter, true))
      return msg->message == WM_QUIT ? FALSE : TRUE;
    WaitForWake(*queue, seen, nullptr);
  }
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT min_filter, UINT max_filter, UINT remove) {
  if (msg == nullptr) return FALSE;
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  const std::uint64_t seen = WakeSequence(*queue);
  if (Retrieve(*queue, msg, hwnd, min_filter, max_filter, (remove & PM_REMOVE) != 0)) return TRUE;
  // Nothing there: reset the eventfd, unless something arrived meanwhile.
  std::lock_guard<std::mutex> lock(queue->mutex);
  if (queue->event_fd >= 0 && queue->wake_sequence == seen) {
    std::uint64_t drained = 0;
    [[maybe_unused]] const ssize_t read = ::read(queue->event_fd, &drained, sizeof drained);
  }
  return FALSE;
}

BOOL WaitMessageTimeout(DWORD timeout_ms) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const std::uint64_t seen = WakeSequence(*queue);
    MSG msg;
    if (Retrieve(*queue, &msg, nullptr, 0, 0, false)) return TRUE;
    if (!WaitForWake(*queue, seen, &deadline)) return FALSE;
  }
}

BOOL WaitMessage() {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  for (;;) {
    const std::uint64_t seen = WakeSequence(*queue);
    MSG msg;
    if (Retrieve(*queue, &msg, nullptr, 0, 0, false)) return TRUE;
    WaitForWake(*queue, seen, nullptr);
  }
}

int GetMessageQueueFd() {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  std::lock_guard<std::mutex> lock(queue->mutex);
  if (queue->event_fd < 0) {
    queue->event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (queue->event_fd < 0) return -1;
    // Whatever is pending already must make it readable.
    queue->WakeLocked();
  }
  return queue->event_fd;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    Window* window = FindWindowLocked(msg->hwnd);
    if (window == nullptr) {
      SetError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    procedure = window->procedure;
  }
  return CallWindowProcW(procedure, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

}  // namespace winplat
