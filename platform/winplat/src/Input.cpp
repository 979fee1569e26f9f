// The process's one pointer, buttons, keys and focus; input injection that
// queues the messages the platform would produce; one-shot leave tracking.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "Internal.h"

namespace winplat {
namespace detail {
namespace {

// The same value is reported by GetDoubleClickTime and used to match the second press of a double
// click.
constexpr UINT kDoubleClickTimeMs = 500;
// Half of the double-click rectangle (4 x 4 pixels there).
constexpr int kDoubleClickSlop = 2;
constexpr int kButtonCount = 3;
// In WM_KEYDOWN/WM_KEYUP lparam, bit 30 is the key's state before the event and bit 31 marks a
// release.
constexpr LPARAM kKeyPreviousStateBit = LPARAM{1} << 30;
constexpr LPARAM kKeyTransitionBit = LPARAM{1} << 31;

struct ButtonMessages {
  UINT down;
  UINT up;
  UINT double_click;
  WPARAM flag;
  int virtual_key;
};

// InjectMouseButton indexes this array by static_cast<int>(button), so entry i serves the
// MouseButton whose value is i.
constexpr std::array<ButtonMessages, kButtonCount> kButtons{{
    {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, MK_LBUTTON, VK_LBUTTON},
    {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, MK_RBUTTON, VK_RBUTTON},
    {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, MK_MBUTTON, VK_MBUTTON},
}};

// Guarded by WindowsLock(), except the cursor, which GetCursorPos reads
// without a lock.
struct InputState {
  // Both coordinates are packed in one atomic word, so a lock-free reader never sees x from one
  // move and y from another.
  std::atomic<std::uint64_t> cursor{0};  // x in the low, y in the high 32 bits
  // 0 means the pointer is over no client area.
  std::uint64_t pointer_window = 0;      // the window whose client area holds the pointer
  std::uint64_t focus = 0;
  // Indexed by virtual key, true while held. Mouse buttons are recorded here too, under
  // VK_LBUTTON, VK_RBUTTON and VK_MBUTTON.
  std::array<bool, 256> keys{};
  // The last press that may start a double click.
  bool click_pending = false;
  std::uint64_t click_window = 0;
  int click_button = 0;
  DWORD click_time = 0;
  POINT click_point{};
};

InputState& Input() {
  static auto* state = new InputState();
  return *state;
}

// Screen coordinates wrap as 32-bit values, as there.
void SetCursorLocked(std::int64_t x, std::int64_t y) {
  // Only the low 32 bits of each coordinate are kept. For example, x = 2^32 + 5 is stored as 5.
  Input().cursor.store(static_cast<std::uint32_t>(x) | (std::uint64_t{static_cast<std::uint32_t>(y)} << 32));
}

POINT CursorLocked() {
  const std::uint64_t packed = Input().cursor.load();
  return POINT{static_cast<LONG>(static_cast<std::uint32_t>(packed)),
               static_cast<LONG>(static_cast<std::uint32_t>(packed >> 32))};
}

// For example, holding the left button and shift gives MK_LBUTTON | MK_SHIFT.
WPARAM KeyFlagsLocked() {
  WPARAM flags = 0;
  for (const auto& button : kButtons) {
    if (Input().keys[button.virtual_key]) flags |= button.flag;
  }
  if (Input().keys[VK_SHIFT]) flags |= MK_SHIFT;
  if (Input().keys[VK_CONTROL]) flags |= MK_CONTROL;
  return flags;
}

// kInjectNow takes the current tick count; any other value is used as the event's time unchanged.
DWORD EventTime(InjectTime time) { return time == kInjectNow ? GetTickCount() : time; }

// The message's pt is the cursor at queue time. Callers move the cursor first, so the message
// carries the new position.
bool QueueLocked(Window& window, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, DWORD time) {
  return PostLocked(window, MSG{hwnd, message, wparam, lparam, time, CursorLocked()});
}

// The pointer is now over new_window (0: none). A pending leave request of
// the window it was over yields its one WM_MOUSELEAVE.
bool PointerOverLocked(std::uint64_t new_window, DWORD time) {
  InputState& input = Input();
  bool ok = true;
  // A leave is produced only when the pointer moves from one window to another or to none. Both
  // requests are cleared, so at most one WM_MOUSELEAVE is queued per request.
  if (input.pointer_window != 0 && input.pointer_window != new_window) {
    HWND old_hwnd = FromValue<HWND>(input.pointer_window);
    Window* old = FindWindowLocked(old_hwnd);
    if (old != nullptr && old->leave_requested) {
      old->leave_requested = false;
      old->hover_requested = false;
      ok = QueueLocked(*old, old_hwnd, WM_MOUSELEAVE, 0, 0, time);
    }
  }
  // Updated even when the leave could not be queued.
  input.pointer_window = new_window;
  return ok;
}

// Moves the pointer to client (x, y) of window; queues WM_MOUSEMOVE when it
// is inside and anything moved. Returns false when a queue refused.
bool MoveLocked(Window& window, HWND hwnd, int x, int y, DWORD time, bool always) {
  // The position and window before the move are kept to tell whether anything changed.
  const POINT before = CursorLocked();
  const std::uint64_t before_window = Input().pointer_window;
  SetCursorLocked(std::int64_t{window.x} + x, std::int64_t{window.y} + y);
  // Client coordinates are half-open: x == width is already outside, so the pointer is then over
  // no window.
  const bool inside = x >= 0 && y >= 0 && x < window.width && y < window.height;
  const std::uint64_t value = ToValue(hwnd);
  bool ok = PointerOverLocked(inside ? value : 0, time);
  const POINT after = CursorLocked();
  const bool changed = before.x != after.x || before.y != after.y || before_window != Input().pointer_window;
  // always is true only for InjectMouseMove, so repeated moves to the same point still queue
  // WM_MOUSEMOVE. Button and wheel injections pass false, so a press at the current point adds no
  // move.
  if (inside && (always || changed)) {
    // QueueLocked is evaluated before ok, so the move is queued even if the earlier leave failed.
    ok = QueueLocked(window, hwnd, WM_MOUSEMOVE, KeyFlagsLocked(), MAKELPARAM(x, y), time) && ok;
  }
  return ok;
}

}  // namespace

void ForgetWindowInputLocked(std::uint64_t hwnd) {
  InputState& input = Input();
  if (input.pointer_window == hwnd) input.pointer_window = 0;
  if (input.focus == hwnd) input.focus = 0;
  // click_window is left as it is, but with click_pending false it can never match a later press.
  if (input.click_window == hwnd) input.click_pending = false;
}

}  // namespace detail

using namespace detail;

// No lock is taken: the cursor is read from the atomic alone.
BOOL GetCursorPos(LPPOINT point) {
  if (point == nullptr) return FALSE;
  *point = CursorLocked();
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  if (point == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return FALSE;
  point->x -= window->x;
  point->y -= window->y;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  if (point == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return FALSE;
  point->x += window->x;
  point->y += window->y;
  return TRUE;
}

// Only the down bit 0x8000 is reported; the low toggle bit is never set.
SHORT GetKeyState(int virtual_key) {
  if (virtual_key < 0 || virtual_key > 255) return 0;
  std::lock_guard<std::mutex> lock(WindowsLock());
  return Input().keys[virtual_key] ? static_cast<SHORT>(0x8000) : 0;
}

UINT GetDoubleClickTime() { return kDoubleClickTimeMs; }

// A null hwnd clears the focus. Setting the window that already has focus returns at once, with no
// messages.
HWND SetFocus(HWND hwnd) {
  HWND previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    if (hwnd != nullptr && FindWindowLocked(hwnd) == nullptr) {
      SetError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    previous = FromValue<HWND>(Input().focus);
    if (previous == hwnd) return previous;
    Input().focus = ToValue(hwnd);
  }
  // Sent on the owner thread, posted to others, as focus changes are there.
  auto deliver = [](HWND target, UINT message, HWND other) {
    if (target == nullptr) return;
    const WPARAM wparam = reinterpret_cast<WPARAM>(other);
    DWORD owner = GetWindowThreadProcessId(target, nullptr);
    // A window whose owner is no longer found gets no message.
    if (owner == 0) return;
    if (owner == GetCurrentThreadId()) {
      SendMessageW(target, message, wparam, 0);
    } else {
      PostMessageW(target, message, wparam, 0);
    }
  };
  // The old window loses focus before the new one gains it. Each message names the other window in
  // wparam.
  deliver(previous, WM_KILLFOCUS, hwnd);
  deliver(hwnd, WM_SETFOCUS, previous);
  return previous;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lock(WindowsLock());
  // Focus on a window that no longer exists reads as null.
  if (FindWindowLocked(FromValue<HWND>(Input().focus)) == nullptr) return nullptr;
  return FromValue<HWND>(Input().focus);
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) {
  if (track == nullptr || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(WindowsLock());
  // A query reports the requests of the window under the pointer, whatever hwndTrack says. With no
  // such request, everything but cbSize is zeroed.
  if ((track->dwFlags & TME_QUERY) != 0) {
    HWND over = FromValue<HWND>(Input().pointer_window);
    Window* window = FindWindowLocked(over);
    *track = TRACKMOUSEEVENT{sizeof(TRACKMOUSEEVENT), 0, nullptr, 0};
    if (window != nullptr && (window->leave_requested || window->hover_requested)) {
      track->hwndTrack = over;
      if (window->leave_requested) track->dwFlags |= TME_LEAVE;
      if (window->hover_requested) track->dwFlags |= TME_HOVER;
      track->dwHoverTime = window->hover_time;
    }
    return TRUE;
  }
  Window* window = FindWindowLocked(track->hwndTrack);
  if (window == nullptr) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Cancel clears only the requests named in dwFlags.
  if ((track->dwFlags & TME_CANCEL) != 0) {
    if ((track->dwFlags & TME_LEAVE) != 0) window->leave_requested = false;
    if ((track->dwFlags & TME_HOVER) != 0) window->hover_requested = false;
    return TRUE;
  }
  const bool over = Input().pointer_window == ToValue(track->hwndTrack);
  // A hover request is recorded only while the pointer is over the window.
  if ((track->dwFlags & TME_HOVER) != 0 && over) {
    window->hover_requested = true;
    window->hover_time = track->dwHoverTime;
  }
  if ((track->dwFlags & TME_LEAVE) != 0) {
    // If the pointer is not over the window, the leave is delivered at once rather than kept as a
    // request.
    if (over) {
      window->leave_requested = true;
    } else if (!QueueLocked(*window, track->hwndTrack, WM_MOUSELEAVE, 0, 0, GetTickCount())) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOL _TrackMouseEvent(LPTRACKMOUSEEVENT track) { return TrackMouseEvent(track); }

// ---------------------------------------------------------------------------
// Injection
// ---------------------------------------------------------------------------
BOOL InjectMouseMove(HWND hwnd, int x, int y, InjectTime time) {
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return FALSE;
  // Passing true queues WM_MOUSEMOVE even when the pointer does not move.
  return MoveLocked(*window, hwnd, x, y, EventTime(time), true) ? TRUE : FALSE;
}

BOOL InjectMouseButton(HWND hwnd, int x, int y, MouseButton button, bool down, InjectTime time) {
  const int index = static_cast<int>(button);
  if (index < 0 || index >= kButtonCount) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The time is taken before the lock, so waiting for the lock does not delay the event's time.
  const DWORD when = EventTime(time);
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return FALSE;
  bool ok = MoveLocked(*window, hwnd, x, y, when, false);
  InputState& input = Input();
  const ButtonMessages& messages = kButtons[index];
  // The button state changes even for a press outside the client area. The click state and the
  // queue are then left untouched.
  input.keys[messages.virtual_key] = down;
  if (input.pointer_window != ToValue(hwnd)) return ok ? TRUE : FALSE;  // pressed outside the window

  UINT message = down ? messages.down : messages.up;
  if (down) {
    // The tick difference is unsigned, so it stays correct across counter wraparound. For example,
    // a press at (10,10) at 1000 ms followed by one at (12,9) at 1400 ms is a double click.
    const bool second = input.click_pending && input.click_window == ToValue(hwnd) &&
                        input.click_button == index && when - input.click_time <= kDoubleClickTimeMs &&
                        std::abs(x - input.click_point.x) <= kDoubleClickSlop &&
                        std::abs(y - input.click_point.y) <= kDoubleClickSlop;
    if (second) {
      // The pending click is used up, so a third quick press starts a new pair rather than another
      // double click.
      input.click_pending = false;
      // Without CS_DBLCLKS the second press arrives as a plain button-down, but it still uses up
      // the pending click.
      if ((window->class_style & CS_DBLCLKS) != 0) message = messages.double_click;
    } else {
      input.click_pending = true;
      input.click_window = ToValue(hwnd);
      input.click_button = index;
      input.click_time = when;
      input.click_point = POINT{x, y};
    }
  }
  ok = QueueLocked(*window, hwnd, message, KeyFlagsLocked(), MAKELPARAM(x, y), when) && ok;
  return ok ? TRUE : FALSE;
}

BOOL InjectMouseWheel(HWND hwnd, int x, int y, int delta, InjectTime time) {
  const DWORD when = EventTime(time);
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return FALSE;
  bool ok = MoveLocked(*window, hwnd, x, y, when, false);
  if (Input().pointer_window != ToValue(hwnd)) return ok ? TRUE : FALSE;
  const POINT screen = CursorLocked();
  // The low word of wparam holds the key flags and the high word holds delta. Unlike button
  // messages, lparam carries screen coordinates.
  ok = QueueLocked(*window, hwnd, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(KeyFlagsLocked()), delta),
                   MAKELPARAM(screen.x, screen.y), when) &&
       ok;
  return ok ? TRUE : FALSE;
}

BOOL InjectMouseLeave(HWND hwnd, InjectTime time) {
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return FALSE;
  const POINT cursor = CursorLocked();
  // The right and bottom bounds are computed in 64 bits so that x + width cannot overflow.
  const bool cursor_inside = cursor.x >= window->x && cursor.y >= window->y &&
                             std::int64_t{cursor.x} < std::int64_t{window->x} + window->width &&
                             std::int64_t{cursor.y} < std::int64_t{window->y} + window->height;
  if (Input().pointer_window != ToValue(hwnd) && !cursor_inside) return TRUE;  // it was elsewhere already
  // Somewhere outside: just above and left of the client area.
  SetCursorLocked(std::int64_t{window->x} - 1, std::int64_t{window->y} - 1);
  if (Input().pointer_window != ToValue(hwnd)) return TRUE;
  return PointerOverLocked(0, EventTime(time)) ? TRUE : FALSE;
}

BOOL InjectKey(UINT virtual_key, bool down, InjectTime time) {
  if (virtual_key > 255) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(WindowsLock());
  InputState& input = Input();
  const bool was_down = input.keys[virtual_key];
  // The key state is stored before the focus check, so GetKeyState sees it even when no window has
  // focus.
  input.keys[virtual_key] = down;
  HWND focus = FromValue<HWND>(input.focus);
  Window* window = FindWindowLocked(focus);
  if (window == nullptr) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  LPARAM lparam = 1;  // repeat count
  // Bit 30 is the state before the event: always set for a release.
  if (was_down || !down) lparam |= kKeyPreviousStateBit;
  if (!down) lparam |= kKeyTransitionBit;
  return QueueLocked(*window, focus, down ? WM_KEYDOWN : WM_KEYUP, virtual_key, lparam, EventTime(time))
             ? TRUE
             : FALSE;
}

}  // namespace winplat
