// The factory of the exported interface, the binding of this library's
// logger to the library's own file when it is loaded, and the end of the
// API objects that a host leaves alive when it unloads the library.
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "platform/CodePage.h"
#include "wyncote/Logger.h"
#include "zentrelapiimp.h"

WYNCOTE_LOGGER_INIT_FOR_THIS_LIBRARY()

namespace {

// One API object not deleted yet.
struct LiveApi {
  CZentrelApi* api;
  LiveApi* next;
};

// The API objects not deleted yet, newest first, and their lock. Trivially
// destructible, so that they are still there when the unload entry runs at
// process exit, after the static objects are gone.
static_assert(std::is_trivially_destructible<std::mutex>::value,
              "the list's lock must outlive static objects");
std::mutex g_liveMutex;
LiveApi* g_liveApis = nullptr;

// Set when the library's static objects are destroyed. At process exit that
// happens before the unload entry runs, at dlclose after it: so the unload
// entry tells the two apart.
std::atomic<bool> g_staticsDestroyed{false};

struct StaticsDestroyedMark {
  ~StaticsDestroyedMark() { g_staticsDestroyed.store(true); }
} g_staticsDestroyedMark;

// dlclose holds the loader's lock while the unload entry ends the threads
// of API objects still alive: a thread of the library that had to load a
// module then would wait for that lock forever, and the unload for the
// thread. Their log lines are converted to the ANSI code page through iconv,
// which loads a conversion's module at its first use and may drop it again
// when no conversion uses it; this conversion keeps it loaded from the
// library's load to its unload, so no thread of the library loads it.
platform::CharsetConverter* g_logConversion = nullptr;

bool AnyLiveApi() {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  return g_liveApis != nullptr;
}

// Takes `api` off the list; false when it is not on it.
bool Unlist(CZentrelApi* api) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  for (LiveApi** link = &g_liveApis; *link != nullptr; link = &(*link)->next) {
    if ((*link)->api == api) {
      std::unique_ptr<LiveApi> entry(*link);
      *link = entry->next;
      return true;
    }
  }
  return false;
}

int CountLiveApis() {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  int count = 0;
  for (const LiveApi* entry = g_liveApis; entry != nullptr; entry = entry->next) ++count;
  return count;
}

// dlclose with API objects alive: the library's code is about to go, so no
// thread of it may run on. Each object is deleted as DeleteApi deletes it
// (its threads end and its connection closes); the host cannot reach it any
// more in any case, since its code goes with the library.
void DeleteLiveApis() {
  const int live = CountLiveApis();
  if (live == 0) {
    return;
  }
  WRITE_LOG(LOG_LEVEL_WARN, "ZentrelApi:库卸载时仍有%d个API对象未删除，结束其线程", live);
  for (;;) {
    CZentrelApi* api = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_liveMutex);
      if (g_liveApis == nullptr) break;
      api = g_liveApis->api;
    }
    CZentrelApi::DeleteApi(api);
  }
}

__attribute__((constructor)) void ZentrelApiOnLoad() {
  try {
    g_logConversion = new platform::CharsetConverter("UTF-8", platform::AnsiCharset());
  } catch (...) {
    // Loading must not end the host process.
  }
}

// When the library is unloaded (dlclose, or the end of the process). At
// dlclose, API objects still alive are deleted first. Then the schema
// runtime frees its tables, so that loading and unloading the library again
// and again leaves nothing behind. At process exit objects still alive are
// left as they are (their threads end with the process, and the static
// objects they would end with are gone already): their I/O threads may still
// parse frames with those tables, which then stay.
__attribute__((destructor)) void ZentrelApiOnUnload() {
  try {
    if (!g_staticsDestroyed.load()) {
      DeleteLiveApis();
    }
    if (!AnyLiveApi()) {
      google::protobuf::ShutdownProtobufLibrary();
      delete g_logConversion;
      g_logConversion = nullptr;
    }
  } catch (...) {
    // Unloading must not end the host process.
  }
}

}  // namespace

CZentrelApi* CZentrelApi::CreateApi() {
  try {
    auto api = std::make_unique<zentrelapi::CZentrelApiImp>();
    auto* entry = new LiveApi{api.get(), nullptr};
    std::lock_guard<std::mutex> lock(g_liveMutex);
    entry->next = g_liveApis;
    g_liveApis = entry;
    return api.release();
  } catch (...) {
    return nullptr;
  }
}

void CZentrelApi::DeleteApi(CZentrelApi* api) {
  // Only objects of CreateApi not deleted yet; anything else (a second
  // DeleteApi of one object) is ignored.
  if (api == nullptr || !Unlist(api)) {
    return;
  }
  api->RegisterSpi(nullptr);
  delete api;
}
