// A library that needs the quote API library and runs a hook of its host
// while it is being unloaded. dlclose of this library unloads both, this one
// first: its hook runs while the loader's lock is held and before the quote
// API library's unload entry, so a test can make the API's own threads act
// inside that window.

// CZentrelApi::CreateApi by its symbol's name: this library needs no schema.
extern "C" void* ZentrelApiCreateApi() __asm__("_ZN11CZentrelApi9CreateApiEv");

extern "C" {

using UnloadHook = void (*)();

namespace {
UnloadHook g_hook = nullptr;
}  // namespace

__attribute__((visibility("default"))) void SetUnloadHook(UnloadHook hook) { g_hook = hook; }

// What the host creates its API object with: through this library, so that
// the quote API library stays a needed library of it.
__attribute__((visibility("default"))) void* HoldCreateApi() { return ZentrelApiCreateApi(); }

}  // extern "C"

namespace {

__attribute__((destructor)) void RunUnloadHook() {
  if (g_hook != nullptr) g_hook();
}

}  // namespace
