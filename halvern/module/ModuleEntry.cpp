// Load-time and unload entry points of libHalvern.so.
#include "HalvernModule.h"

namespace {

// When the library is loaded: its own logger instance writes into "Logs"
// beside the library.
__attribute__((constructor)) void HalvernOnLoad() {
  halvern::OnModuleLoad(reinterpret_cast<const void*>(&HalvernOnLoad));
}

// When the library is unloaded (dlclose, or the end of the process): a host
// that never called UnInit still leaves no thread of the library running.
__attribute__((destructor)) void HalvernOnUnload() { halvern::OnModuleUnload(); }

}  // namespace
