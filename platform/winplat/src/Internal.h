// Shared internals of the window and drawing layer.
//
// Locks, in the only order in which they may nest:
//   WindowsLock()  (window table, classes, queues' window lists, input state)
//   -> ThreadQueue::mutex (one thread's messages)
//   -> GdiLock()   (GDI table, DCs, bitmaps and every image's pixels)
// No window procedure and no observer is ever called while any of them is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winplat/winplat.h"

namespace winplat {
namespace detail {

// ---------------------------------------------------------------------------
// Handles: tag (4 bits) | slot index (24 bits) | generation (36 bits).
// ---------------------------------------------------------------------------
enum class Tag : std::uint64_t {
  kWindow = 1,
  kDc = 2,
  kPen = 3,
  kBrush = 4,
  kFont = 5,
  kBitmap = 6,
  kGpGraphics = 7,
  kGpPen = 8,
};

constexpr int kTagBits = 4;
constexpr int kIndexBits = 24;
constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
constexpr std::uint64_t kGenerationLimit = std::uint64_t{1} << (64 - kTagBits - kIndexBits);

inline Tag TagOf(std::uint64_t handle) { return static_cast<Tag>(handle & 0xF); }

// A table of objects addressed by generation-carrying handles. A removed
// slot's generation moves on, so its old handles never match again; a slot
// whose generation is used up is retired. Not locked itself: the owner's lock
// guards it.
template <typename T>
class HandleTable {
 public:
  // Returns 0 when the table is full.
  std::uint64_t Insert(Tag tag, std::unique_ptr<T> object) {
    std::uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() > kIndexMask) return 0;
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.object = std::move(object);
    slot.tag = tag;
    return static_cast<std::uint64_t>(tag) | (std::uint64_t{index} << kTagBits) |
           (slot.generation << (kTagBits + kIndexBits));
  }

  T* Find(std::uint64_t handle) const {
    const std::uint64_t index = (handle >> kTagBits) & kIndexMask;
    if (handle == 0 || index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[index];
    if (!slot.object || static_cast<std::uint64_t>(slot.tag) != (handle & 0xF) ||
        slot.generation != (handle >> (kTagBits + kIndexBits))) {
      return nullptr;
    }
    return slot.object.get();
  }

  // Returns the object, or null when the handle is stale.
  std::unique_ptr<T> Remove(std::uint64_t handle) {
    if (Find(handle) == nullptr) return nullptr;
    const auto index = static_cast<std::uint32_t>((handle >> kTagBits) & kIndexMask);
    Slot& slot = slots_[index];
    std::unique_ptr<T> object = std::move(slot.object);
    if (++slot.generation < kGenerationLimit) free_.push_back(index);
    return object;
  }

  template <typename F>
  void ForEach(F&& visit) const {
    for (std::size_t index = 0; index < slots_.size(); ++index) {
      const Slot& slot = slots_[index];
      if (slot.object) {
        visit(static_cast<std::uint64_t>(slot.tag) | (std::uint64_t{index} << kTagBits) |
                  (slot.generation << (kTagBits + kIndexBits)),
              *slot.object);
      }
    }
  }

 private:
  struct Slot {
    std::unique_ptr<T> object;
    Tag tag = Tag::kWindow;
    std::uint64_t generation = 1;
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
};

template <typename H>
inline std::uint64_t ToValue(H handle) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
}
template <typename H>
inline H FromValue(std::uint64_t value) {
  return reinterpret_cast<H>(static_cast<std::uintptr_t>(value));
}

// ---------------------------------------------------------------------------
// Errors, time, counters, observers
// ---------------------------------------------------------------------------
void SetError(DWORD error);
void CountCreated(ObjectKind kind);
void CountDeleted(ObjectKind kind);
// Steps taken by slanted lines; GetSlantedLineSteps reads it.
void CountSlantedLineSteps(std::uint64_t steps);
void Notify(HWND hwnd, WindowEvent event);

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------
// Pixels 0x00RRGGBB, row by row, each row `stride` pixels after the one
// before (at least width; the rest of a row is padding that nothing shows).
// Guarded by GdiLock().
struct Surface {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::unique_ptr<std::uint32_t[]> pixels;
  std::uint32_t* Row(int y) { return pixels.get() + static_cast<std::size_t>(y) * stride; }
  const std::uint32_t* Row(int y) const { return pixels.get() + static_cast<std::size_t>(y) * stride; }
};

// The row stride of an image of this width: whole cache lines, an odd number
// of them. With a stride of a power-of-two multiple of the cache line (1280
// pixels is 80 lines) a column's pixels fall into a few cache sets and evict
// one another, so that every pixel of a vertical line or a tall narrow fill
// misses the first-level cache.
int StrideFor(int width);

// A zero-filled surface, or null for a size out of range or without memory.
std::shared_ptr<Surface> MakeSurface(int width, int height);
bool SizeAllowed(int width, int height);
// Replaces the pixels by a new size, keeping the overlap; false (unchanged)
// without memory. Caller holds GdiLock().
bool ResizeSurface(Surface& surface, int width, int height);

std::mutex& GdiLock();

constexpr std::uint32_t ToPixel(COLORREF color) {
  return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}
constexpr COLORREF ToColorRef(std::uint32_t pixel) {
  return ((pixel >> 16) & 0xFF) | (pixel & 0xFF00) | ((pixel & 0xFF) << 16);
}

// ---------------------------------------------------------------------------
// Windows and queues
// ---------------------------------------------------------------------------
struct ThreadQueue {
  DWORD thread_id = 0;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<MSG> messages;
  bool quit = false;
  int quit_code = 0;
  bool closed = false;
  // Moves on with every post, invalidation and quit; a waiter sleeps only
  // while it is unchanged.
  std::uint64_t wake_sequence = 0;
  int event_fd = -1;
  // Windows owned by the thread; guarded by WindowsLock().
  std::vector<std::uint64_t> windows;

  // Caller holds mutex.
  void WakeLocked();
};

struct Window {
  DWORD owner_thread = 0;
  std::shared_ptr<ThreadQueue> queue;
  WNDPROC procedure = nullptr;
  LONG_PTR user_data = 0;
  LONG_PTR style = 0;
  LONG_PTR ex_style = 0;
  LONG_PTR id = 0;
  LONG_PTR instance = 0;
  UINT class_style = 0;
  HBRUSH background = nullptr;
  std::wstring title;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool visible = false;
  bool destroying = false;
  bool has_update = false;
  bool update_erase = false;
  RECT update{};
  bool leave_requested = false;
  bool hover_requested = false;
  DWORD hover_time = 0;
  std::shared_ptr<Surface> surface;
};

std::mutex& WindowsLock();
// The window table; caller holds WindowsLock().
HandleTable<Window>& WindowTable();
// Caller holds WindowsLock().
Window* FindWindowLocked(HWND hwnd);
// As FindWindowLocked, and a stale or unknown handle also sets the thread's
// last error to ERROR_INVALID_WINDOW_HANDLE, as every window call reports it.
Window* FindLiveWindowLocked(HWND hwnd);
// The queue registry by thread id; caller holds WindowsLock().
void RegisterQueueLocked(const std::shared_ptr<ThreadQueue>& queue);
void UnregisterQueueLocked(DWORD thread_id);
std::shared_ptr<ThreadQueue> FindQueueLocked(DWORD thread_id);
// Queues a message to the window's owner thread. Caller holds WindowsLock().
// False (with the error set) when the queue is closed or full.
bool PostLocked(Window& window, const MSG& message);
// The calling thread's queue, created on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();

// The image of a window, for DCs and pixel copies; null for a stale handle.
std::shared_ptr<Surface> WindowSurface(HWND hwnd);
// Creates a DC on a window's surface (null surface: a DC that draws nothing).
HDC CreateWindowDc(HWND hwnd, std::shared_ptr<Surface> surface);
// Input state reset for a window that goes away. Caller holds WindowsLock().
void ForgetWindowInputLocked(std::uint64_t hwnd);
// Fills a rectangle of a DC's target with a brush (BeginPaint's erase).
void FillWithBrush(HDC hdc, const RECT& rect, HBRUSH brush);

}  // namespace detail
}  // namespace winplat
