// The simulator's market: the built-in commodities, the random-walk quote
// generator, the history it continues and the deterministic money-flow
// entries.
// Nothing here touches the network; the schema gives only its enum values.
#pragma once

#include <cstdint>
#include <deque>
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

// `count` generated commodities of one contract list each (see
// QuoteSimulator::ManyCommodities).
std::vector<CommodityDefinition> GeneratedCommodities(std::size_t count, std::size_t contracts_per_commodity);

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

// One minute of a contract's price path.
struct MinuteBar {
  std::uint64_t start = 0;  // seconds since 1970-01-01 UTC, a multiple of 60
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

// The seeded price path of one contract: a price at every whole minute, a
// function of (seed, code, minute) alone, around the commodity's base price
// with swings of about 13 minutes, 1.6 hours, a day and two weeks, so that
// every period's chart has a shape of its own.
class PriceCurve {
 public:
  PriceCurve(std::uint64_t seed, const CommodityDefinition& commodity, const std::string& code);
  // The price at minute point `t` (a multiple of 60 s), moved by `shift`.
  double At(std::uint64_t t, double shift) const;
  // The minute from `start` to start + 60: from `open` (the price at start)
  // to `close` (the price at start + 60), a few ticks beyond them on either
  // side, and a seeded volume.
  MinuteBar Minute(std::uint64_t start, double open, double close) const;

 private:
  std::uint64_t hash_;
  double phase_;
  double base_;
  double tick_;
  double scale_;  // 10 to the power of the commodity's decimals
};

// Random-walk quotes of one contract, and the contract's history as the walk
// has made it. The sequence of prices and volumes depends only on the seed
// and the code; time_flag never goes backwards and volume grows within a
// trading day, so every quote of a day is new to a client that filters
// repeats and stale quotes.
//
// The walk joins its history once, at Start: the minutes before the one it
// starts in are those of the seeded curve, moved as a whole to end at the
// walk's first price, and from then on each minute is what the quotes made
// of it (a minute without quotes stays at the price before it). The day
// figures (open, high, low and volume) are those of the trading day's
// minutes, the curve's before the start and the quotes' after it: the volume
// is the sum of the volumes of the day's one-minute bars, the one in progress
// included. A trading day begins at a UTC midnight; the caller says which one
// (`day_s`), by default the one of `now_ms`, and the figures begin anew only
// when it moves on. A later `day_s` that is earlier than the walk's day
// changes nothing, so the figures never start anew backwards.
class QuoteWalk {
 public:
  QuoteWalk(std::uint64_t seed, const CommodityDefinition& commodity, std::string code);
  // Joins the walk to its history at `now_ms` unless it has joined already.
  void Start(std::uint64_t now_ms) { Start(now_ms, UtcDay(now_ms)); }
  void Start(std::uint64_t now_ms, std::uint64_t day_s);
  bool Started() const { return started_; }
  // The next quote; starts the walk first.
  QuoteFields Next(std::uint64_t now_ms) { return Next(now_ms, UtcDay(now_ms)); }
  QuoteFields Next(std::uint64_t now_ms, std::uint64_t day_s);
  // The start of the UTC day of `now_ms`, in seconds.
  static std::uint64_t UtcDay(std::uint64_t now_ms) { return now_ms / 1000 / kDaySeconds * kDaySeconds; }
  const QuoteFields& Current() const { return quote_; }
  // The last price the next call of Next() will give, the walk left as it is.
  double PeekNextLast() const;

  // For the history, once started: minutes before Origin() are the curve's
  // moved by Shift(); Minute(start) is a minute at or after Origin(), as the
  // quotes made it up to now.
  std::uint64_t Origin() const { return origin_; }
  double Shift() const { return shift_; }
  MinuteBar Minute(std::uint64_t start) const;

 private:
  static constexpr std::uint64_t kDaySeconds = 86400;
  double Round(double price) const;
  // Sets the day figures to those of the minutes from `day_s` up to the one
  // that holds `now_s`.
  void BeginDay(std::uint64_t day_s, std::uint64_t now_s);
  double Step(std::mt19937_64& rng) const;
  PriceCurve curve_;
  std::mt19937_64 rng_;
  double tick_;
  double base_;
  std::uint32_t dot_size_;
  double contract_size_;
  QuoteFields quote_;
  bool started_ = false;
  std::uint64_t origin_ = 0;  // the first minute the quotes make
  double shift_ = 0;
  double start_price_ = 0;
  std::uint64_t day_ = 0;          // start of the UTC day of the day figures
  std::deque<MinuteBar> minutes_;  // minutes with quotes, oldest first
};

// The history as a chart shows it at `now_s`: every bar of every period is
// made of the same minutes (open of the first, close of the last, the
// highest high, the lowest low, the volumes summed), so the periods agree
// wherever they cover the same minutes. With a started walk the minutes are
// the walk's, the history ends with the bar that holds now_s and that bar
// closes at the price of the contract's next live quote, so a chart that
// goes on from the history with live quotes has no step at its right edge.
// Without one the bars are the curve's as it is.
struct HistoryAnchor {
  std::uint64_t now_s = 0;
  const QuoteWalk* walk = nullptr;
};

// Bars of every period from the minutes of a contract; a range and a count
// request answered with the same anchor agree wherever they overlap, and the
// open of a bar equals the close of the one before.
class BarSource {
 public:
  BarSource(std::uint64_t seed, std::size_t max_bars) : seed_(seed), max_bars_(max_bars) {}
  std::vector<BarFields> Range(const CommodityDefinition& commodity, const std::string& code, int period,
                               std::uint64_t begin_s, std::uint64_t end_s, const HistoryAnchor& anchor) const;
  std::vector<BarFields> Latest(const CommodityDefinition& commodity, const std::string& code, int period,
                                std::uint64_t count, std::uint64_t end_s, const HistoryAnchor& anchor) const;

 private:
  std::vector<BarFields> Bars(const CommodityDefinition& commodity, const std::string& code,
                              std::uint64_t len, std::uint64_t first, std::uint64_t count,
                              const HistoryAnchor& anchor) const;
  std::uint64_t seed_;
  std::size_t max_bars_;
};

struct MoneyFlowEntry {
  std::uint64_t time_flag = 0;  // seconds
  double money_inflow = 0;
};
std::vector<MoneyFlowEntry> MoneyFlow(std::uint64_t seed, const std::string& code, std::uint32_t count,
                                      std::uint64_t now_s);

}  // namespace quotesim
