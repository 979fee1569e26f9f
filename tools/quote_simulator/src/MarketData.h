// The simulator's market: the built-in commodities, the random-walk quote
// generator and the deterministic history bars and money-flow entries.
// Nothing here touches the network; the schema gives only its enum values.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quotesim/QuoteSimulator.h"

namespace quotesim {

// Name of an EnumSecurityType value as it begins a contract code; "" for a
// value the schema does not list.
std::string SecurityTypeName(int security_type);

// Stable 64-bit hash (FNV-1a), so data depend on the seed and not on the
// standard library's hash.
std::uint64_t StableHash(const std::string& text, std::uint64_t seed);

std::vector<CommodityDefinition> BuiltInCommodities();

// See QuoteSimulator::LargeMarket.
std::vector<CommodityDefinition> BuildLargeMarket(std::size_t contracts, std::size_t per_commodity);

// Lookup of contract codes of one data set.
class MarketCatalog {
 public:
  explicit MarketCatalog(std::vector<CommodityDefinition> commodities);

  const std::vector<CommodityDefinition>& Commodities() const { return commodities_; }
  std::vector<std::string> MainContractCodes() const;
  std::vector<std::string> AllContractCodes() const;
  // The commodity that `code` names: a full contract code of one of its
  // contracts, or the commodity key alone ("FO_CU"). nullptr when unknown.
  const CommodityDefinition* Find(const std::string& code) const;

 private:
  std::vector<CommodityDefinition> commodities_;
  std::map<std::string, std::size_t> by_code_;  // contract codes and commodity keys
};

// Where the history meets the live quotes: the bar that holds `now_s`
// closes at `price` (the price of the contract's next live quote), so a
// chart that continues the history with live quotes has no step at its
// right edge.
struct HistoryAnchor {
  std::uint64_t now_s = 0;
  double price = 0;
};

// Deterministic bars: each bar is a function of (seed, code, period, start)
// and the anchor, so a range and a count request answered with the same
// anchor agree wherever they overlap, and the open of a bar equals the close
// of the one before. The curve's shape does not depend on the anchor; the
// anchor only moves it up or down as a whole.
class BarSource {
 public:
  BarSource(std::uint64_t seed, std::size_t max_bars) : seed_(seed), max_bars_(max_bars) {}
  std::vector<BarFields> Range(const CommodityDefinition& commodity, const std::string& code, int period,
                               std::uint64_t begin_s, std::uint64_t end_s, const HistoryAnchor& anchor) const;
  std::vector<BarFields> Latest(const CommodityDefinition& commodity, const std::string& code, int period,
                                std::uint64_t count, std::uint64_t end_s, const HistoryAnchor& anchor) const;

 private:
  // What the anchor adds to every price of the curve of `period`.
  double Shift(const CommodityDefinition& commodity, const std::string& code, int period,
               const HistoryAnchor& anchor) const;
  BarFields BarAt(const CommodityDefinition& commodity, const std::string& code, int period,
                  std::uint64_t start, double shift) const;
  double PriceAt(const CommodityDefinition& commodity, const std::string& code, std::uint64_t period_s,
                 std::uint64_t t) const;
  std::uint64_t seed_;
  std::size_t max_bars_;
};

struct MoneyFlowEntry {
  std::uint64_t time_flag = 0;  // seconds
  double money_inflow = 0;
};
std::vector<MoneyFlowEntry> MoneyFlow(std::uint64_t seed, const std::string& code, std::uint32_t count,
                                      std::uint64_t now_s);

// Random-walk quotes of one contract. The sequence of prices and volumes
// depends only on the seed and the code; time_flag never goes backwards and
// volume always grows, so every quote is new to a client that filters
// repeats and stale quotes.
class QuoteWalk {
 public:
  QuoteWalk(std::uint64_t seed, const CommodityDefinition& commodity, std::string code);
  QuoteFields Next(std::uint64_t now_ms);
  const QuoteFields& Current() const { return quote_; }
  // The last price the next call of Next() will give, the walk left as it is.
  double PeekNextLast() const;

 private:
  double Round(double price) const;
  std::mt19937_64 rng_;
  double tick_;
  double base_;
  std::uint32_t dot_size_;
  double contract_size_;
  QuoteFields quote_;
};

}  // namespace quotesim
