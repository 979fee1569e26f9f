// The quote simulator on loopback without live quotes, for the benchmarks
// that drive the adapter with answers and quotes of their own.
#pragma once

#include <cstdio>
#include <memory>

#include "quotesim/QuoteSimulator.h"

namespace bench {

// A started simulator with `options` and no live quotes, or null after the
// line "error cannot start the simulator: ...".
inline std::unique_ptr<quotesim::QuoteSimulator> StartQuietSimulator(quotesim::Options options = {}) {
  options.quote_rate = 0;
  auto server = std::make_unique<quotesim::QuoteSimulator>(options);
  if (!server->Start()) {
    std::printf("error cannot start the simulator: %s\n", server->LastError().c_str());
    return nullptr;
  }
  return server;
}

}  // namespace bench
