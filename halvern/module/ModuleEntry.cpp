// Load-time entry point of libHalvern.so.
#include "HalvernModule.h"

namespace {

// Runs when the library is loaded into a process: the library's own logger
// instance writes into "Logs" beside the library.
__attribute__((constructor)) void OnModuleLoad() { halvern::OnModuleLoad(); }

// Runs when the library is unloaded (dlclose or process exit): a host that
// never called UnInit still leaves no thread of the library running.
__attribute__((destructor)) void OnModuleUnload() { halvern::OnModuleUnload(); }

}  // namespace
