// Window classes, windows, their slots, geometry and update regions.
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <map>

#include "Internal.h"

namespace winplat {
namespace detail {
namespace {

// Size used for CW_USEDEFAULT width or height.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

// Copied into each window at creation, so later class changes or unregistering leave existing
// windows as they were.
struct WindowClass {
  UINT style = 0;
  WNDPROC procedure = nullptr;
  HBRUSH background = nullptr;
};

// One mutex guards the window table, the class map and the queue map. Allocated once and never
// deleted.
struct Registry {
  std::mutex mutex;
  HandleTable<Window> windows;
  std::map<std::wstring, WindowClass> classes;
  // Weak, so registration never keeps a queue alive; FindQueueLocked returns null for an expired
  // one.
  std::map<DWORD, std::weak_ptr<ThreadQueue>> queues;
};

Registry& TheRegistry() {
  static auto* registry = new Registry();
  return *registry;
}

std::uint64_t Value(HWND hwnd) { return ToValue(hwnd); }

// Clips a rectangle to a window's client area.
RECT ClipToClient(const Window& window, const RECT* rect) {
  // A null rect stands for the whole client; a rect entirely outside it gives an empty one.
  RECT client{0, 0, window.width, window.height};
  if (rect == nullptr) return client;
  RECT clipped;
  if (!IntersectRect(&clipped, rect, &client)) SetRectEmpty(&clipped);
  return clipped;
}

// Sends on the owner thread, posts from elsewhere.
void SendOrPost(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // On the owner thread the procedure is copied under the lock and called after releasing it, so
  // it may call back into functions that take WindowsLock. From another thread the message is
  // queued, stamped with the current tick count.
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    Window* window = FindWindowLocked(hwnd);
    if (window == nullptr) return;
    if (window->owner_thread != GetCurrentThreadId()) {
      MSG msg{hwnd, message, wparam, lparam, GetTickCount(), {}};
      PostLocked(*window, msg);
      return;
    }
    procedure = window->procedure;
  }
  CallWindowProcW(procedure, hwnd, message, wparam, lparam);
}

}  // namespace

std::mutex& WindowsLock() { return TheRegistry().mutex; }
HandleTable<Window>& WindowTable() { return TheRegistry().windows; }

// The handle's tag is checked first, so handles of other kinds never reach the lookup. Caller
// holds WindowsLock.
Window* FindWindowLocked(HWND hwnd) {
  if (TagOf(Value(hwnd)) != Tag::kWindow) return nullptr;
  return TheRegistry().windows.Find(Value(hwnd));
}

// As FindWindowLocked, also recording ERROR_INVALID_WINDOW_HANDLE on failure.
Window* FindLiveWindowLocked(HWND hwnd) {
  Window* window = FindWindowLocked(hwnd);
  if (window == nullptr) SetError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

// Replaces any earlier registration for the same thread id.
void RegisterQueueLocked(const std::shared_ptr<ThreadQueue>& queue) {
  TheRegistry().queues[queue->thread_id] = queue;
}
void UnregisterQueueLocked(DWORD thread_id) { TheRegistry().queues.erase(thread_id); }
std::shared_ptr<ThreadQueue> FindQueueLocked(DWORD thread_id) {
  auto it = TheRegistry().queues.find(thread_id);
  return it == TheRegistry().queues.end() ? nullptr : it->second.lock();
}

// The shared pointer keeps the surface usable after the lock is released, even if the window is
// destroyed meanwhile.
std::shared_ptr<Surface> WindowSurface(HWND hwnd) {
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindWindowLocked(hwnd);
  return window == nullptr ? nullptr : window->surface;
}

}  // namespace detail

using namespace detail;

// Rejects null or empty names and duplicates; names are compared exactly, so case matters.
ATOM RegisterClassW(const WNDCLASSW* window_class) {
  if (window_class == nullptr || window_class->lpszClassName == nullptr ||
      window_class->lpszClassName[0] == 0) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(WindowsLock());
  auto& classes = TheRegistry().classes;
  const std::wstring name = window_class->lpszClassName;
  if (classes.count(name) != 0) {
    SetError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // Inserted before the atom is computed, so the first class gets 0xC000 + 1 = 0xC001; the mask
  // keeps the sum within 16 bits.
  classes[name] = WindowClass{window_class->style, window_class->lpfnWndProc, window_class->hbrBackground};
  // Atoms count from 0xC000 as there; the value only has to be non-zero.
  return static_cast<ATOM>(0xC000 + (classes.size() & 0x3FFF));
}

// The instance is ignored; windows created from the class keep their copied values.
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  if (class_name == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(WindowsLock());
  if (TheRegistry().classes.erase(class_name) == 0) {
    SetError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  return TRUE;
}

// Defaults are applied and the queue and surface made outside the lock; class lookup and insertion
// happen under it. WM_CREATE and WM_SIZE go to the procedure only after the lock is released.
// parent is used only to fill CREATESTRUCT.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (x == CW_USEDEFAULT) x = 0;
  if (y == CW_USEDEFAULT) y = 0;
  if (width == CW_USEDEFAULT) width = kDefaultWidth;
  if (height == CW_USEDEFAULT) height = kDefaultHeight;
  // Negative sizes become 0, and SizeAllowed is checked before any surface is allocated.
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (!SizeAllowed(width, height)) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The window belongs to the creating thread and its queue; a missing queue or surface is
  // reported as out of memory.
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  std::shared_ptr<Surface> surface = MakeSurface(width, height);
  if (!queue || !surface) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HWND hwnd = nullptr;
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    auto it = class_name == nullptr ? TheRegistry().classes.end() : TheRegistry().classes.find(class_name);
    // On a missing class the new surface is released with its shared pointer.
    if (it == TheRegistry().classes.end()) {
      SetError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    auto window = std::make_unique<Window>();
    window->owner_thread = GetCurrentThreadId();
    window->queue = queue;
    window->procedure = procedure = it->second.procedure;
    window->class_style = it->second.style;
    window->background = it->second.background;
    window->style = static_cast<LONG_PTR>(style);
    window->ex_style = static_cast<LONG_PTR>(ex_style);
    window->id = reinterpret_cast<LONG_PTR>(menu);
    window->instance = reinterpret_cast<LONG_PTR>(instance);
    window->title = window_name == nullptr ? L"" : window_name;
    window->x = x;
    window->y = y;
    window->width = width;
    window->height = height;
    window->visible = (style & WS_VISIBLE) != 0;
    // A non-empty window starts wholly invalid with erase pending, so its first paint covers
    // everything; a zero-sized one has no update.
    window->has_update = width > 0 && height > 0;
    window->update_erase = true;
    window->update = RECT{0, 0, width, height};
    window->surface = surface;
    // Insert returns 0 on failure.
    const std::uint64_t value = TheRegistry().windows.Insert(Tag::kWindow, std::move(window));
    if (value == 0) {
      SetError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    hwnd = FromValue<HWND>(value);
    // The queue lists the window's handle value until DestroyWindow removes it. The queue mutex is
    // taken inside WindowsLock, the same order as in MoveWindow, InvalidateRect and DestroyWindow.
    queue->windows.push_back(value);
    std::lock_guard<std::mutex> queueLock(queue->mutex);
    queue->WakeLocked();
  }
  CountCreated(ObjectKind::kWindow);

  // Fields in CREATESTRUCTW order: create params, instance, menu, parent, height, width, y, x,
  // style, name, class, extended style.
  CREATESTRUCTW create{
      param,       instance,   menu,    parent, height, width, y, x, static_cast<LONG>(style),
      window_name, class_name, ex_style};
  // A result of -1 destroys the window, which sends WM_DESTROY and WM_NCDESTROY, and fails with
  // ERROR_INVALID_PARAMETER.
  if (CallWindowProcW(procedure, hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(hwnd);
    SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;  // destroyed by its own WM_CREATE
  // Sent after creation succeeds; a handler may destroy the window, hence the second check.
  SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  if (!IsWindow(hwnd)) return nullptr;
  Notify(hwnd, WindowEvent::kCreated);
  if ((style & WS_VISIBLE) != 0) Notify(hwnd, WindowEvent::kShown);
  return hwnd;
}

// Only the owner thread may destroy a window, and the destroying flag makes a nested call (from
// WM_DESTROY, say) fail, so each message is sent once. WM_DESTROY precedes WM_NCDESTROY, both
// without the lock; the window is then removed, dropped from its queue's list and input state, and
// its pending messages discarded. The kDestroyed notification comes last.
BOOL DestroyWindow(HWND hwnd) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    Window* window = FindLiveWindowLocked(hwnd);
    if (window == nullptr) return FALSE;
    if (window->owner_thread != GetCurrentThreadId()) {
      SetError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (window->destroying) return FALSE;
    window->destroying = true;
    procedure = window->procedure;
  }
  CallWindowProcW(procedure, hwnd, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    Window* window = FindWindowLocked(hwnd);
    // Re-read because the WM_DESTROY handler may replace the procedure through SetWindowLongW.
    procedure = window == nullptr ? nullptr : window->procedure;
  }
  CallWindowProcW(procedure, hwnd, WM_NCDESTROY, 0, 0);
  // Declared outside the lock scope, so the Window and its surface reference are released only on
  // return, after the locks are gone.
  std::unique_ptr<Window> removed;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    removed = TheRegistry().windows.Remove(Value(hwnd));
    if (!removed) return FALSE;
    auto& owned = removed->queue->windows;
    owned.erase(std::remove(owned.begin(), owned.end(), Value(hwnd)), owned.end());
    ForgetWindowInputLocked(Value(hwnd));
    std::lock_guard<std::mutex> queueLock(removed->queue->mutex);
    auto& messages = removed->queue->messages;
    messages.erase(
        std::remove_if(messages.begin(), messages.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
        messages.end());
  }
  CountDeleted(ObjectKind::kWindow);
  Notify(hwnd, WindowEvent::kDestroyed);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(WindowsLock());
  return FindWindowLocked(hwnd) != nullptr;
}

// Any command other than SW_HIDE shows. Returns the previous visibility; a notification is sent
// only on change and no message goes to the procedure.
BOOL ShowWindow(HWND hwnd, int command) {
  bool was_visible = false;
  bool visible = command != SW_HIDE;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    Window* window = FindLiveWindowLocked(hwnd);
    if (window == nullptr) return FALSE;
    was_visible = window->visible;
    window->visible = visible;
    if (visible) {
      window->style |= WS_VISIBLE;
    } else {
      window->style &= ~static_cast<LONG_PTR>(WS_VISIBLE);
    }
  }
  if (visible != was_visible) Notify(hwnd, visible ? WindowEvent::kShown : WindowEvent::kHidden);
  return was_visible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindWindowLocked(hwnd);
  return window != nullptr && window->visible ? TRUE : FALSE;
}

// The repaint flag is ignored. The surface is resized under WindowsLock then GdiLock; on failure
// the window keeps its old geometry. A resize invalidates the whole client with erase and wakes
// the queue; a move alone does not. WM_MOVE and WM_SIZE are sent or posted after the lock is
// released.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (!SizeAllowed(width, height)) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  bool moved = false;
  bool resized = false;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    Window* window = FindLiveWindowLocked(hwnd);
    if (window == nullptr) return FALSE;
    moved = window->x != x || window->y != y;
    resized = window->width != width || window->height != height;
    if (resized) {
      std::lock_guard<std::mutex> gdi(GdiLock());
      if (!ResizeSurface(*window->surface, width, height)) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
      }
    }
    window->x = x;
    window->y = y;
    window->width = width;
    window->height = height;
    if (resized) {
      window->has_update = width > 0 && height > 0;
      window->update_erase = true;
      window->update = RECT{0, 0, width, height};
      std::lock_guard<std::mutex> queueLock(window->queue->mutex);
      window->queue->WakeLocked();
    }
  }
  if (moved) SendOrPost(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (resized) {
    SendOrPost(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    Notify(hwnd, WindowEvent::kResized);
    Notify(hwnd, WindowEvent::kInvalidated);
  }
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return FALSE;
  *rect = RECT{0, 0, window->width, window->height};
  return TRUE;
}

// x and y are kept as given, so this is the rectangle passed to creation or MoveWindow.
BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return FALSE;
  *rect = RECT{window->x, window->y, window->x + window->width, window->y + window->height};
  return TRUE;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    Window* window = FindLiveWindowLocked(hwnd);
    if (window == nullptr) return FALSE;
    window->title = text == nullptr ? L"" : text;
  }
  Notify(hwnd, WindowEvent::kTextChanged);
  return TRUE;
}

// Copies at most max_count - 1 characters and terminates: a five-character title with max_count 4
// copies 3 and returns 3. An invalid handle empties the buffer.
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max_count) {
  if (buffer == nullptr || max_count <= 0) return 0;
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindWindowLocked(hwnd);
  if (window == nullptr) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    buffer[0] = 0;
    return 0;
  }
  const int count = static_cast<int>(std::min<std::size_t>(window->title.size(), max_count - 1));
  std::wmemcpy(buffer, window->title.data(), count);
  buffer[count] = 0;
  return count;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return 0;
  // The process id is the host process's.
  if (process_id != nullptr) *process_id = static_cast<DWORD>(::getpid());
  return window->owner_thread;
}

// The snapshot is taken under the lock and callbacks run without it, so they may call window
// functions; a window destroyed meanwhile is still visited. Returns TRUE even when a callback
// stops the walk.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM param) {
  if (callback == nullptr) return FALSE;
  std::vector<HWND> snapshot;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    TheRegistry().windows.ForEach(
        [&snapshot](std::uint64_t value, const Window&) { snapshot.push_back(FromValue<HWND>(value)); });
  }
  for (HWND hwnd : snapshot) {
    if (!callback(hwnd, param)) break;
  }
  return TRUE;
}

// Unknown indices return 0 with ERROR_INVALID_PARAMETER; 0 can also be a real stored value.
LONG_PTR GetWindowLongW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return 0;
  switch (index) {
    case GWL_WNDPROC:
      return reinterpret_cast<LONG_PTR>(window->procedure);
    case GWL_USERDATA:
      return window->user_data;
    case GWL_STYLE:
      return window->style;
    case GWL_EXSTYLE:
      return window->ex_style;
    case GWL_ID:
      return window->id;
    case GWL_HINSTANCE:
      return window->instance;
    default:
      SetError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// ERROR_SUCCESS is set on success so a caller can tell a previous value of 0 from failure.
LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return 0;
  LONG_PTR previous = 0;
  switch (index) {
    case GWL_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(window->procedure);
      window->procedure = reinterpret_cast<WNDPROC>(value);
      break;
    case GWL_USERDATA:
      previous = window->user_data;
      window->user_data = value;
      break;
    case GWL_STYLE:
      previous = window->style;
      window->style = value;
      // Visibility follows the new style's WS_VISIBLE bit, but unlike ShowWindow no notification
      // is sent.
      window->visible = (value & WS_VISIBLE) != 0;
      break;
    case GWL_EXSTYLE:
      previous = window->ex_style;
      window->ex_style = value;
      break;
    case GWL_ID:
      previous = window->id;
      window->id = value;
      break;
    case GWL_HINSTANCE:
      previous = window->instance;
      window->instance = value;
      break;
    default:
      SetError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  SetError(ERROR_SUCCESS);
  return previous;
}

// The Ptr forms are the same calls, as both already store LONG_PTR.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return GetWindowLongW(hwnd, index); }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  return SetWindowLongW(hwnd, index, value);
}

// The class style as copied at creation; 0 for an unknown handle.
UINT GetClassStyle(HWND hwnd) {
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindWindowLocked(hwnd);
  return window == nullptr ? 0 : window->class_style;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return procedure == nullptr ? 0 : procedure(hwnd, message, wparam, lparam);
}

// WM_PAINT validates through BeginPaint and EndPaint. WM_ERASEBKGND fills the client with the
// class brush on the DC passed in wparam and returns 1 only when it filled. WM_CLOSE destroys the
// window; everything else returns 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (BeginPaint(hwnd, &paint) != nullptr) EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH background = nullptr;
      RECT client{};
      {
        std::lock_guard<std::mutex> lock(WindowsLock());
        Window* window = FindWindowLocked(hwnd);
        if (window == nullptr) return 0;
        background = window->background;
        client = RECT{0, 0, window->width, window->height};
      }
      if (background == nullptr || wparam == 0) return 0;
      FillWithBrush(reinterpret_cast<HDC>(wparam), client, background);
      return 1;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Update regions and painting
// ---------------------------------------------------------------------------
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  {
    // The rectangle is clipped to the client; an empty result returns TRUE with nothing changed.
    // Otherwise it joins the update bounds, {0,0,10,10} and {20,20,30,30} giving {0,0,30,30}.
    // Erase stays requested until painted, and the owner's queue is woken.
    std::lock_guard<std::mutex> lock(WindowsLock());
    Window* window = FindLiveWindowLocked(hwnd);
    if (window == nullptr) return FALSE;
    const RECT area = ClipToClient(*window, rect);
    if (IsRectEmpty(&area)) return TRUE;
    if (window->has_update) {
      UnionRect(&window->update, &window->update, &area);
    } else {
      window->update = area;
    }
    window->has_update = true;
    window->update_erase = window->update_erase || erase != FALSE;
    std::lock_guard<std::mutex> queueLock(window->queue->mutex);
    window->queue->WakeLocked();
  }
  Notify(hwnd, WindowEvent::kInvalidated);
  return TRUE;
}

// Update {0,0,30,30} validated by {0,0,10,10} stays as it was. Nothing is woken or notified.
BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return FALSE;
  // The region is kept as its bounding rectangle: it goes only when the
  // validated rectangle covers all of it.
  if (rect == nullptr || (rect->left <= window->update.left && rect->top <= window->update.top &&
                          rect->right >= window->update.right && rect->bottom >= window->update.bottom)) {
    window->has_update = false;
    window->update_erase = false;
    SetRectEmpty(&window->update);
  }
  return TRUE;
}

// The erase argument is ignored and the region is left as it is.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  std::lock_guard<std::mutex> lock(WindowsLock());
  Window* window = FindLiveWindowLocked(hwnd);
  if (window == nullptr) return FALSE;
  if (rect != nullptr) {
    if (window->has_update) {
      *rect = window->update;
    } else {
      SetRectEmpty(rect);
    }
  }
  return window->has_update ? TRUE : FALSE;
}

// Only the owner thread may call this; WM_PAINT is sent synchronously, and only when an update is
// pending.
BOOL UpdateWindow(HWND hwnd) {
  bool paint = false;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    Window* window = FindLiveWindowLocked(hwnd);
    if (window == nullptr) return FALSE;
    if (window->owner_thread != GetCurrentThreadId()) {
      SetError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    paint = window->has_update;
  }
  if (paint) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// The update is taken and cleared under the lock, so invalidations after this point stay for the
// next paint, even if making the DC fails. A pending erase is done with the class brush over the
// update rectangle; fErase is TRUE only when erase was pending and there was no brush to do it.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  if (paint == nullptr) return nullptr;
  RECT update{};
  bool erase = false;
  HBRUSH background = nullptr;
  std::shared_ptr<Surface> surface;
  {
    std::lock_guard<std::mutex> lock(WindowsLock());
    Window* window = FindLiveWindowLocked(hwnd);
    if (window == nullptr) return nullptr;
    if (window->has_update) update = window->update;
    erase = window->has_update && window->update_erase;
    background = window->background;
    surface = window->surface;
    window->has_update = false;
    window->update_erase = false;
    SetRectEmpty(&window->update);
  }
  HDC hdc = CreateWindowDc(hwnd, std::move(surface));
  if (hdc == nullptr) return nullptr;
  if (erase && background != nullptr) FillWithBrush(hdc, update, background);
  *paint = PAINTSTRUCT{};
  paint->hdc = hdc;
  paint->fErase = erase && background == nullptr ? TRUE : FALSE;
  paint->rcPaint = update;
  return hdc;
}

// Releases the DC that BeginPaint made.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (paint == nullptr) return FALSE;
  return ReleaseDC(hwnd, paint->hdc) != 0 ? TRUE : FALSE;
}

}  // namespace winplat
