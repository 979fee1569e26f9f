// Each shared library of the suite, loaded and unloaded many times, frees
// what loading allocated (its logger, its schema runtime's tables): the heap
// in use does not grow with the cycles, and the library is really unmapped.
// In the sanitizer build the leak check at exit shows the same.
#include <dlfcn.h>
#include <malloc.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kWarmUpCycles = 2;  // process-wide caches of the loader and of iconv fill up once
constexpr int kCycles = 20;
// What the C library's loader keeps per cycle, far below a module's own
// leftovers (about 10 KB per cycle of libZentrelApi.so before it freed its
// logger and schema tables).
constexpr size_t kAllowedGrowthBytesPerCycle = 1024;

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

size_t HeapInUse() { return mallinfo2().uordblks; }

}  // namespace

TEST(ModuleUnloadTest, LoadUnloadCyclesLeaveNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime keeps instrumented libraries mapped and has a heap
  // of its own; its leak check at exit stands in for this count there.
  GTEST_SKIP() << "heap count and unmapping are not observable under AddressSanitizer";
#endif
  for (const std::string& path : Modules()) {
    SCOPED_TRACE(path);
    for (int cycle = 0; cycle < kWarmUpCycles; ++cycle) ASSERT_TRUE(LoadAndUnload(path)) << dlerror();
    const size_t before = HeapInUse();
    for (int cycle = 0; cycle < kCycles; ++cycle) ASSERT_TRUE(LoadAndUnload(path));
    const size_t after = HeapInUse();
    EXPECT_LE(after, before + kAllowedGrowthBytesPerCycle * kCycles)
        << (after - before) / kCycles << " bytes per cycle";
  }
}
