/*
 * Builds the view demo's seeded data: one fixed iron ore commodity, a bar history drawn as a
 * random walk, and a QuoteWalk that carries the walk on from the newest bar. SeededBars and each
 * QuoteWalk draw from their own std::mt19937_64, so the same seed and the same calls give the same
 * values.
 */
#include "DemoData.h"

#include <algorithm>
#include <cmath>

namespace view_demo {
namespace {

constexpr int kSecurityTypeFutures = 1;
constexpr int kDemoDotSize = 1;
constexpr double kDemoTick = 0.5;
constexpr int kBarStepTicks = 6;
constexpr int kWickTicks = 4;
constexpr uint64_t kMinBarVolume = 200;
constexpr uint64_t kBarVolumeSpread = 4800;
constexpr int kQuoteStepTicks = 2;
constexpr uint64_t kMaxQuoteVolume = 40;

// A whole number from `low` to `high` inclusive; plain modulo keeps the
// sequence the same with every standard library.
int64_t Between(std::mt19937_64& random, int64_t low, int64_t high) {
  // The range must hold at least one value; for example Between(random, -6, 6) takes random() % 13
  // and adds -6, giving -6 to 6.
  return low + static_cast<int64_t>(random() % static_cast<uint64_t>(high - low + 1));
}

// Rounds to the nearest multiple of `tick`: 786.3 with a tick of 0.5 gives round(1572.6) = 1573,
// so 786.5.
double OnTick(double price, double tick) { return std::round(price / tick) * tick; }

}  // namespace

const char* const kDemoContractCode = "FO_I_2505";

schema::CommodityField DemoCommodity() {
  schema::CommodityField commodity;
  commodity.set_security_type(static_cast<schema::EnumSecurityType>(kSecurityTypeFutures));
  commodity.set_exchange_no("DCE");
  commodity.set_commodity_no("I");
  commodity.set_commodity_name("铁矿石");
  commodity.set_dot_size(kDemoDotSize);
  commodity.set_mini_ticker_size(kDemoTick);
  commodity.add_contract_no_list()->set_contract_no("2505");
  return commodity;
}

std::vector<schema::KlineDataField> SeededBars(uint64_t seed, size_t count, uint32_t periodSeconds,
                                               uint64_t newestBarTime, double startPrice, double tick) {
  std::mt19937_64 random(seed);
  std::vector<schema::KlineDataField> bars;
  bars.reserve(count);
  double close = OnTick(startPrice, tick);
  for (size_t i = 0; i < count; ++i) {
    const double open = close;
    // Each bar opens at the previous close, so the bars chain without gaps, and the close moves at
    // most 6 ticks.
    close = OnTick(open + tick * static_cast<double>(Between(random, -kBarStepTicks, kBarStepTicks)), tick);
    schema::KlineDataField bar;
    // With count 3 and period 60 the bars get newestBarTime - 120, - 60 and + 0; a count of 0
    // returns no bars.
    bar.set_time_flag(newestBarTime - static_cast<uint64_t>(count - 1 - i) * periodSeconds);
    bar.set_open(open);
    bar.set_close(close);
    // The draws come in a fixed order (step, high wick, low wick, volume), and reordering them
    // changes every later value for a seed.
    bar.set_high(std::max(open, close) + tick * static_cast<double>(Between(random, 0, kWickTicks)));
    bar.set_low(std::min(open, close) - tick * static_cast<double>(Between(random, 0, kWickTicks)));
    // The volume is 200 to 4999.
    bar.set_volume(static_cast<double>(kMinBarVolume + random() % kBarVolumeSpread));
    bars.push_back(bar);
  }
  return bars;
}

QuoteWalk::QuoteWalk(uint64_t seed, const schema::KlineDataField& newestBar, double tick,
                     double referencePrice, uint64_t stepMilliseconds)
    : random_(seed),
      tick_(tick),
      referencePrice_(referencePrice),
      last_(newestBar.close()),
      // The first quote opens the bar after the newest one.
      timeMilliseconds_(newestBar.time_flag() * 1000),
      stepMilliseconds_(stepMilliseconds) {}

schema::QuoteDetailField QuoteWalk::Next() {
  // The clock moves before the first quote is built, so that quote is one step after the newest
  // bar's time.
  timeMilliseconds_ += stepMilliseconds_;
  last_ =
      OnTick(last_ + tick_ * static_cast<double>(Between(random_, -kQuoteStepTicks, kQuoteStepTicks)), tick_);
  schema::QuoteDetailField quote;
  quote.set_contract_code(kDemoContractCode);
  quote.set_time_flag(timeMilliseconds_);
  quote.set_pre_settle(referencePrice_);
  quote.set_last(last_);
  // The volume is 1 to 40.
  quote.set_last_vol(static_cast<double>(1 + random_() % kMaxQuoteVolume));
  return quote;
}

}  // namespace view_demo
