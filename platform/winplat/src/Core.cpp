// Errors, time, thread ids, live-object counters, window observers and the
// rectangle helpers.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "Internal.h"

namespace winplat {
namespace detail {
namespace {

// The last error is per thread, so errors set on one thread never show up in another thread's
// GetLastError.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// The counters are indexed by ObjectKind and leaked deliberately, so counting still works while
// static objects are destroyed.
std::array<std::atomic<long>, kObjectKindCount>& Counters() {
  static auto* counters = new std::array<std::atomic<long>, kObjectKindCount>();
  return *counters;
}

std::atomic<std::uint64_t>& SlantedLineSteps() {
  static auto* steps = new std::atomic<std::uint64_t>(0);
  return *steps;
}

// active counts calls in progress and removed stops new calls. idle is signalled after each call
// ends. The per-entry mutex lets callbacks run without holding the list lock.
struct ObserverEntry {
  int id = 0;
  WindowObserver function;
  std::mutex mutex;
  std::condition_variable idle;
  int active = 0;
  bool removed = false;
};

// next_id starts at 1 and only increases, so ids are never reused.
struct ObserverList {
  std::mutex mutex;
  std::vector<std::shared_ptr<ObserverEntry>> entries;
  int next_id = 1;
};

ObserverList& Observers() {
  static auto* list = new ObserverList();
  return *list;
}

// The observers running on this thread (re-entrant calls included).
thread_local std::vector<const ObserverEntry*> t_runningObservers;

}  // namespace

void SetError(DWORD error) { t_lastError = error; }

void CountCreated(ObjectKind kind) { Counters()[static_cast<int>(kind)].fetch_add(1); }
void CountDeleted(ObjectKind kind) { Counters()[static_cast<int>(kind)].fetch_sub(1); }

void CountSlantedLineSteps(std::uint64_t steps) {
  SlantedLineSteps().fetch_add(steps, std::memory_order_relaxed);
}

// The list is copied under the lock and then called without it. Observers may add or remove
// observers, but one added during a notification is not called in that round. The shared_ptr keeps
// a removed entry alive until the loop is done with it.
void Notify(HWND hwnd, WindowEvent event) {
  std::vector<std::shared_ptr<ObserverEntry>> snapshot;
  {
    std::lock_guard<std::mutex> lock(Observers().mutex);
    if (Observers().entries.empty()) return;
    snapshot = Observers().entries;
  }
  for (const auto& entry : snapshot) {
    {
      std::lock_guard<std::mutex> lock(entry->mutex);
      if (entry->removed) continue;
      ++entry->active;
    }
    // Records which entry this thread is running, so RemoveWindowObserver called from inside a
    // callback can leave out its own calls.
    t_runningObservers.push_back(entry.get());
    entry->function(hwnd, event);
    t_runningObservers.pop_back();
    std::lock_guard<std::mutex> lock(entry->mutex);
    --entry->active;
    // Every waiting remover is woken after the decrement, so each one rechecks active.
    entry->idle.notify_all();
  }
}

}  // namespace detail

using namespace detail;

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

DWORD GetCurrentThreadId() {
  // gettid is called once per thread and cached.
  thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

// Steady-clock milliseconds truncated to 32 bits wrap about every 49.7 days. The clock's epoch is
// unspecified, so only differences between readings mean anything.
DWORD GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// A kind outside the counter range reads as 0.
long GetLiveObjectCount(ObjectKind kind) {
  const int index = static_cast<int>(kind);
  if (index < 0 || index >= kObjectKindCount) return 0;
  return Counters()[index].load();
}

std::uint64_t GetSlantedLineSteps() { return SlantedLineSteps().load(); }

int AddWindowObserver(WindowObserver observer) {
  auto entry = std::make_shared<ObserverEntry>();
  entry->function = std::move(observer);
  std::lock_guard<std::mutex> lock(Observers().mutex);
  entry->id = Observers().next_id++;
  Observers().entries.push_back(entry);
  return entry->id;
}

// An unknown id returns at once. Otherwise the call blocks until calls running on other threads
// finish. This thread's own calls further up the stack are left out of the count, or it would wait
// on itself forever. Example: an observer removing itself in its callback sees active 1 and
// ownCalls 1, and returns straight away.
void RemoveWindowObserver(int id) {
  std::shared_ptr<ObserverEntry> entry;
  {
    std::lock_guard<std::mutex> lock(Observers().mutex);
    auto& entries = Observers().entries;
    auto it = std::find_if(entries.begin(), entries.end(), [id](const auto& e) { return e->id == id; });
    if (it == entries.end()) return;
    entry = *it;
    entries.erase(it);
  }
  const auto ownCalls = std::count(t_runningObservers.begin(), t_runningObservers.end(), entry.get());
  std::unique_lock<std::mutex> lock(entry->mutex);
  entry->removed = true;
  entry->idle.wait(lock, [&] { return entry->active <= ownCalls; });
}

// ---------------------------------------------------------------------------
// Rectangles
// ---------------------------------------------------------------------------
BOOL PtInRect(const RECT* rect, POINT point) {
  if (rect == nullptr) return FALSE;
  // Right and bottom edges are excluded: {0,0,10,10} contains (9,9) but not (10,10).
  return point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
  if (rect == nullptr) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (rect == nullptr) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }

// A null rectangle counts as empty, as does one of zero or negative width or height.
BOOL IsRectEmpty(const RECT* rect) {
  return rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top;
}

// Each side moves outward, and negative values shrink the rectangle. Example: {0,0,10,10} with dx
// 2 and dy 0 becomes {-2,0,12,10}.
BOOL InflateRect(LPRECT rect, int dx, int dy) {
  if (rect == nullptr) return FALSE;
  rect->left -= dx;
  rect->right += dx;
  rect->top -= dy;
  rect->bottom += dy;
  return TRUE;
}

BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
  if (out == nullptr || a == nullptr || b == nullptr) return FALSE;
  // Example: {0,0,10,10} and {5,5,20,20} give {5,5,10,10}. Rectangles that only touch, such as
  // {10,0,20,10}, give width 0, so out is zeroed and FALSE returned.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(out);
    return FALSE;
  }
  *out = r;
  return TRUE;
}

BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b) {
  // Empty inputs are ignored: the union of a rectangle with an empty one is that rectangle, and
  // two empty rectangles give an empty out and FALSE.
  if (out == nullptr || a == nullptr || b == nullptr) return FALSE;
  if (IsRectEmpty(a) && IsRectEmpty(b)) {
    SetRectEmpty(out);
    return FALSE;
  }
  if (IsRectEmpty(a)) {
    *out = *b;
  } else if (IsRectEmpty(b)) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return TRUE;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
  if (a == nullptr || b == nullptr) return FALSE;
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL CopyRect(LPRECT out, const RECT* in) {
  if (out == nullptr || in == nullptr) return FALSE;
  *out = *in;
  return TRUE;
}

}  // namespace winplat
