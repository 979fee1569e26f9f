// Each shared library of the suite, loaded and unloaded many times, frees
// what loading allocated (its logger, its schema runtime's tables): the
// bytes the process holds on the heap do not grow with the cycles, and the
// library is really unmapped.
//
// The heap is counted exactly: this program replaces the C library's
// allocation functions with ones that add up the usable size of every live
// block and hand the work to the C library's own allocator. Counters of the
// allocator itself (mallinfo) are no use here: blocks parked in the
// per-thread caches and the arenas of ended threads count as in use there,
// so a steady library seemed to grow by a few hundred bytes per cycle until
// the caches were full.
#include <dlfcn.h>
#include <malloc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZENTREL_COUNTED_HEAP 1
#endif

#if ZENTREL_COUNTED_HEAP
// The C library's own entry points behind malloc and friends.
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Bytes in live heap blocks, by their usable size. Trivially destructible,
// so allocations made while the program ends are still counted.
std::atomic<long long> g_heapBytes{0};
constexpr size_t kPageSize = 4096;

void* Counted(void* block) {
  if (block != nullptr) g_heapBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
  return block;
}

void Uncount(void* block) {
  if (block != nullptr) g_heapBytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
}

}  // namespace

// The C library calls these through their public names, so its own
// allocations (the loader's bookkeeping, iconv, locales) are counted too.
extern "C" {
void* malloc(size_t size) { return Counted(__libc_malloc(size)); }
void free(void* block) {
  Uncount(block);
  __libc_free(block);
}
void* calloc(size_t count, size_t size) { return Counted(__libc_calloc(count, size)); }
void* realloc(void* block, size_t size) {
  const size_t oldSize = block != nullptr ? malloc_usable_size(block) : 0;
  void* moved = __libc_realloc(block, size);
  if (moved == nullptr && size != 0) return nullptr;  // the old block stays, still counted
  g_heapBytes.fetch_sub(oldSize, std::memory_order_relaxed);
  return Counted(moved);
}
void* reallocarray(void* block, size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, bytes);
}
void* memalign(size_t alignment, size_t size) { return Counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) { return Counted(__libc_memalign(alignment, size)); }
int posix_memalign(void** result, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = Counted(block);
  return 0;
}
void* valloc(size_t size) { return Counted(__libc_memalign(kPageSize, size)); }
void* pvalloc(size_t size) {
  return Counted(__libc_memalign(kPageSize, (size + kPageSize - 1) / kPageSize * kPageSize));
}
}
#endif  // ZENTREL_COUNTED_HEAP

#if ZENTREL_COUNTED_HEAP
namespace {

constexpr int kWarmUpCycles = 2;  // process-wide caches of the loader and of iconv fill up once
constexpr int kCycles = 32;
// A block that lives across the cycles (such as the loader's scope list of a
// library that stays loaded) may be reallocated in another size once. That is a fixed amount, not one per
// cycle: leaving even the smallest block (24 usable bytes) in every cycle adds up to three times this.
constexpr long long kAllowedDriftBytes = 256;

std::vector<std::string> Modules() {
  std::vector<std::string> modules;
  std::stringstream list(UNLOAD_MODULES);
  for (std::string path; std::getline(list, path, ',');) modules.push_back(path);
  return modules;
}

// One load, a use of the library's schema runtime where it has an entry
// for it, and one unload. False when the library stays mapped.
bool LoadAndUnload(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  using CreateApi = void* (*)();
  using DeleteApi = void (*)(void*);
  auto create = reinterpret_cast<CreateApi>(dlsym(library, "_ZN11CZentrelApi9CreateApiEv"));
  auto remove = reinterpret_cast<DeleteApi>(dlsym(library, "_ZN11CZentrelApi9DeleteApiEPS_"));
  if (create != nullptr && remove != nullptr) remove(create());
  dlclose(library);
  return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
}

}  // namespace
#endif  // ZENTREL_COUNTED_HEAP

TEST(ModuleUnloadTest, LoadUnloadCyclesLeaveNothingBehind) {
#if !ZENTREL_COUNTED_HEAP
  // The sanitizer runtimes own the allocator and keep instrumented libraries
  // mapped; their leak check at exit stands in for this count there.
  GTEST_SKIP() << "heap count and unmapping are not observable under a sanitizer";
#else
  for (const std::string& path : Modules()) {
    SCOPED_TRACE(path);
    for (int cycle = 0; cycle < kWarmUpCycles; ++cycle) ASSERT_TRUE(LoadAndUnload(path)) << dlerror();
    const long long before = g_heapBytes.load();
    for (int cycle = 0; cycle < kCycles; ++cycle) ASSERT_TRUE(LoadAndUnload(path));
    const long long after = g_heapBytes.load();
    EXPECT_LE(after - before, kAllowedDriftBytes)
        << (after - before) << " bytes more on the heap after " << kCycles << " cycles";
  }
#endif
}
