// The factory of the exported interface, and the binding of this library's
// logger to the library's own file when it is loaded.
#include <atomic>
#include <new>

#include "wyncote/Logger.h"
#include "zentrelapiimp.h"

WYNCOTE_LOGGER_INIT_FOR_THIS_LIBRARY()

namespace {

// API objects not deleted yet. Trivially destructible, so it is still
// there when the unload entry runs after the static objects are gone.
std::atomic<int> g_liveApis{0};

// When the library is unloaded (dlclose, or the end of the process): the
// schema runtime frees its tables, so that loading and unloading the
// library again and again leaves nothing behind. Not while an API object
// lives: a host that exits without DeleteApi still has its I/O threads
// parsing frames with those tables.
__attribute__((destructor)) void ZentrelApiOnUnload() {
  if (g_liveApis.load() == 0) {
    google::protobuf::ShutdownProtobufLibrary();
  }
}

}  // namespace

CZentrelApi* CZentrelApi::CreateApi() {
  try {
    CZentrelApi* api = new zentrelapi::CZentrelApiImp();
    g_liveApis.fetch_add(1);
    return api;
  } catch (...) {
    return nullptr;
  }
}

void CZentrelApi::DeleteApi(CZentrelApi* api) {
  if (api == nullptr) {
    return;
  }
  api->RegisterSpi(nullptr);
  delete api;
  g_liveApis.fetch_sub(1);
}
