#pragma once

// Seeded chart data for the candlestick view's demo host: a commodity, a bar
// history and a stream of live quotes that continues it. The same seed gives
// the same data on every run.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "yb.pb.zentrel2.pb.h"

namespace view_demo {

namespace schema = yb::pb::zentrel2;

// The demo's commodity: iron ore, one decimal, a tick of 0.5.
schema::CommodityField DemoCommodity();
extern const char* const kDemoContractCode;

// `count` bars of `periodSeconds` each, oldest first, the newest one at
// `newestBarTime` (seconds since 1970-01-01 UTC, a multiple of the period): a
// random walk around `startPrice` on the commodity's tick.
std::vector<schema::KlineDataField> SeededBars(uint64_t seed, size_t count, uint32_t periodSeconds,
                                               uint64_t newestBarTime, double startPrice, double tick);

// Live quotes of the demo contract that go on from the newest bar: each quote
// moves the price by a few ticks and the clock by `stepMilliseconds`.
class QuoteWalk {
 public:
  QuoteWalk(uint64_t seed, const schema::KlineDataField& newestBar, double tick, double referencePrice,
            uint64_t stepMilliseconds);
  schema::QuoteDetailField Next();

 private:
  std::mt19937_64 random_;
  double tick_;
  double referencePrice_;
  double last_;
  uint64_t timeMilliseconds_;
  uint64_t stepMilliseconds_;
};

}  // namespace view_demo
