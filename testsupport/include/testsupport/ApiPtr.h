// An owning pointer for quote API objects, which are freed only through
// DeleteApi. For test programs that link the quote API library.
#pragma once

#include <memory>

#include "ZentrelApi.h"

namespace testsupport {

struct ApiDeleter {
  void operator()(CZentrelApi* api) const { CZentrelApi::DeleteApi(api); }
};
using ApiPtr = std::unique_ptr<CZentrelApi, ApiDeleter>;

}  // namespace testsupport
