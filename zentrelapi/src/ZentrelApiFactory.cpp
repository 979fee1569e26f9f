// The factory of the exported interface, and the binding of this library's
// logger to the library's own file when it is loaded.
#include <new>

#include "wyncote/Logger.h"
#include "zentrelapiimp.h"

WYNCOTE_LOGGER_INIT_FOR_THIS_LIBRARY()

CZentrelApi* CZentrelApi::CreateApi() {
  try {
    return new zentrelapi::CZentrelApiImp();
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
}
