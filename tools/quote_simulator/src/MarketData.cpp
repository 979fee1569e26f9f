/*
 * Builds the simulator's market data: commodity lists (built-in, generated, or a large synthetic
 * set), a catalog that maps codes to commodities, a seeded minute price curve per contract, a
 * random walk that makes live quotes, and bar and money-flow series. Every value derives from a
 * seed and the contract code through StableHash and Mix, so runs repeat. History bars come from
 * MinuteFolder, which takes minutes before a started walk's origin from the shifted curve and
 * later ones from the walk's recorded minutes. A walk must be started (Next does this) before its
 * Origin, Shift and Minute mean anything; bar requests ignore a walk that has not started.
 */
#include "MarketData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "yb.pb.zentrel2.pb.h"

namespace quotesim {
namespace {

namespace pb = yb::pb::zentrel2;

constexpr double kPi = 3.14159265358979323846;
// Schema enum values kept as plain ints, the form in which the segment and commodity fields here
// store them.
constexpr int kDateCur = pb::CommodityField::DATE_CUR;
constexpr int kDatePre = pb::CommodityField::DATE_PRE;
constexpr int kDateNext = pb::CommodityField::DATE_NEXT;
constexpr int kTrading = pb::CommodityField::TRADE_TRADING;
constexpr int kClosed = pb::CommodityField::TRADE_CLOSED;
constexpr int kSecurityFO = pb::FO;

// Bar lengths of the periods the schema lists; the time-sharing view
// (KLINE_UNKNOWN) is served with one-minute bars.
constexpr struct {
  pb::EnumKLineType period;
  std::uint64_t seconds;
} kBarPeriods[] = {
    {pb::KLINE_UNKNOWN, 60}, {pb::KLINE_1MIN, 60},    {pb::KLINE_5MIN, 300}, {pb::KLINE_15MIN, 900},
    {pb::KLINE_30MIN, 1800}, {pb::KLINE_1HR, 3600},   {pb::KLINE_2HR, 7200}, {pb::KLINE_4HR, 14400},
    {pb::KLINE_12HR, 43200}, {pb::KLINE_1DAY, 86400},
};
constexpr std::uint64_t kMinuteSeconds = 60;
// Minutes with quotes a walk keeps (a week of quotes every minute); older
// ones go back to the seeded curve.
constexpr std::size_t kMaxWalkMinutes = 7 * 1440;
// Money-flow entries are one minute apart; a requested count of 0 means the default, and larger
// counts are capped at the maximum.
constexpr std::uint64_t kMoneyFlowStepSeconds = 60;
constexpr std::uint32_t kDefaultMoneyFlowCount = 100;
constexpr std::uint32_t kMaxMoneyFlowCount = 5000;

// A uniform value in [-1, 1) from a hash.
double Unit(std::uint64_t h) { return static_cast<double>(h >> 11) / static_cast<double>(1ULL << 52) - 1.0; }

// Xor-shifts and multiplications spread every input bit over the output, so hashes of neighbouring
// inputs such as t and t + 60 come out unrelated.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// 10 to the power dot_size; e.g. dot_size 2 gives 100, so prices are rounded to hundredths.
double DecimalScale(std::uint32_t dot_size) { return std::pow(10.0, static_cast<double>(dot_size)); }

// `scale` is DecimalScale(dot_size), worked out once where prices are many.
double RoundToTick(double price, double tick, double scale) {
  // Snaps to a whole number of ticks, then rounds to the commodity's decimals to clear floating
  // error; e.g. 612.517 with tick 0.02 gives 30625.85 ticks, rounded to 30626, which is 612.52. A
  // tick of 0 or less skips the first step.
  if (tick > 0) price = std::round(price / tick) * tick;
  return std::round(price * scale) / scale;
}

double RoundToTick(double price, double tick, std::uint32_t dot_size) {
  return RoundToTick(price, tick, DecimalScale(dot_size));
}

// Turns a flat list of bounds into segments that alternate between trading and closed, starting
// with trading; each open/close pair shares a bucket id, taken as the count so far halved, so
// eight bounds give buckets 0,0,1,1,2,2,3,3. An even-length list ends closed.
std::vector<TradingSegment> Segments(std::initializer_list<std::pair<int, const char*>> bounds) {
  std::vector<TradingSegment> out;
  bool begin = true;
  for (const auto& b : bounds) {
    TradingSegment s;
    s.date_flag = b.first;
    s.begin_time = b.second;
    s.trading_state = begin ? kTrading : kClosed;
    s.bucket_id = static_cast<std::uint32_t>(out.size() / 2);
    out.push_back(s);
    begin = !begin;
  }
  return out;
}

// Flags 1 the contract whose number equals `main` and 0 the others; if `main` is not among them
// the commodity has no main contract.
std::vector<ContractDefinition> Contracts(std::initializer_list<const char*> numbers,
                                          const std::string& main) {
  std::vector<ContractDefinition> out;
  for (const char* n : numbers) out.push_back(ContractDefinition{n, main == n ? 1 : 0});
  return out;
}

}  // namespace

// Linear search of the table; 0 for a period it does not list, which Range and Latest answer with
// no bars.
std::uint64_t PeriodSeconds(int period) {
  for (const auto& entry : kBarPeriods) {
    if (entry.period == period) return entry.seconds;
  }
  return 0;
}

std::string SecurityTypeName(int security_type) {
  if (!pb::EnumSecurityType_IsValid(security_type)) return std::string();
  return pb::EnumSecurityType_Name(static_cast<pb::EnumSecurityType>(security_type));
}

// The mixed seed is folded into the starting value, so different seeds give unrelated hashes of
// one code; each byte is xored in and multiplied, and a last Mix scrambles the result.
std::uint64_t StableHash(const std::string& text, std::uint64_t seed) {
  std::uint64_t h = 1469598103934665603ULL ^ Mix(seed + 0x9e3779b97f4a7c15ULL);
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return Mix(h);
}

// Spreads `contracts` contracts over commodities of at most `per_commodity` each, copying the
// first built-in commodity's type, exchange, decimals, tick and base price; e.g. 10 and 4 give L0
// and L1 with four contracts and L2 with two. The early return on 0 keeps the loop from running
// forever.
std::vector<CommodityDefinition> BuildLargeMarket(std::size_t contracts, std::size_t per_commodity) {
  std::vector<CommodityDefinition> market;
  if (per_commodity == 0) return market;
  const CommodityDefinition base = BuiltInCommodities().front();
  std::size_t made = 0;
  for (std::size_t i = 0; made < contracts; ++i) {
    CommodityDefinition c;
    c.index = static_cast<std::uint32_t>(i + 1);
    c.security_type = base.security_type;
    c.exchange_no = base.exchange_no;
    c.commodity_no = "L" + std::to_string(i);
    c.commodity_name = "large " + std::to_string(i);
    c.dot_size = base.dot_size;
    c.mini_ticker_size = base.mini_ticker_size;
    c.base_price = base.base_price;
    const std::size_t count = std::min(per_commodity, contracts - made);
    c.contracts.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
      // Ten digits: contract numbers as long as the longest that real
      // markets use, so the answer's size per contract is realistic.
      char number[24];
      std::snprintf(number, sizeof number, "%010zu", j);
      // The first contract of each commodity is its main one.
      c.contracts.push_back(ContractDefinition{number, j == 0 ? 1 : 0});
    }
    made += count;
    market.push_back(std::move(c));
  }
  return market;
}

// Six fixed futures commodities with their decimals, ticks, contract sizes, base prices, contracts
// and sessions; BuildLargeMarket uses the first as its template.
std::vector<CommodityDefinition> BuiltInCommodities() {
  std::vector<CommodityDefinition> list;
  // Appends one commodity; strings and vectors are moved in.
  auto add = [&list](std::uint32_t index, std::string exchange_no, std::string exchange_name, std::string no,
                     std::string name, std::string currency, int category, int region, std::uint32_t dot,
                     double tick, double size, double base, std::vector<ContractDefinition> contracts,
                     std::vector<TradingSegment> segments) {
    CommodityDefinition c;
    c.index = index;
    c.security_type = kSecurityFO;
    c.exchange_no = std::move(exchange_no);
    c.exchange_name = std::move(exchange_name);
    c.commodity_no = std::move(no);
    c.commodity_name = std::move(name);
    c.currency_no = std::move(currency);
    c.category = category;
    c.region = region;
    c.dot_size = dot;
    c.mini_ticker_size = tick;
    c.contract_size = size;
    c.base_price = base;
    c.contracts = std::move(contracts);
    c.segments = std::move(segments);
    list.push_back(std::move(c));
  };
  // Categories: 1 metal, 2 index, 3 energy. Regions: 1 North America, 2 Asia-Pacific.
  // A night session that crosses midnight, counted to the previous day.
  const auto night_to_0100 = Segments({{kDatePre, "21:00:00"},
                                       {kDateCur, "01:00:00"},
                                       {kDateCur, "09:00:00"},
                                       {kDateCur, "10:15:00"},
                                       {kDateCur, "10:30:00"},
                                       {kDateCur, "11:30:00"},
                                       {kDateCur, "13:30:00"},
                                       {kDateCur, "15:00:00"}});
  add(1, "SHFE", "上海期货交易所", "CU", "沪铜", "CNY", 1, 2, 0, 10, 5, 74000,
      Contracts({"2502", "2503", "2504", "2505"}, "2503"), night_to_0100);
  add(2, "SHFE", "上海期货交易所", "AU", "沪金", "CNY", 1, 2, 2, 0.02, 1000, 612.5,
      Contracts({"2502", "2504", "2506"}, "2504"),
      Segments({{kDatePre, "21:00:00"},
                {kDateCur, "02:30:00"},
                {kDateCur, "09:00:00"},
                {kDateCur, "10:15:00"},
                {kDateCur, "10:30:00"},
                {kDateCur, "11:30:00"},
                {kDateCur, "13:30:00"},
                {kDateCur, "15:00:00"}}));
  // This night session opens and closes on the previous day, without crossing midnight.
  add(3, "DCE", "大连商品交易所", "I", "铁矿石", "CNY", 1, 2, 1, 0.5, 100, 786,
      Contracts({"2501", "2505", "2509"}, "2505"),
      Segments({{kDatePre, "21:00:00"},
                {kDatePre, "23:00:00"},
                {kDateCur, "09:00:00"},
                {kDateCur, "10:15:00"},
                {kDateCur, "10:30:00"},
                {kDateCur, "11:30:00"},
                {kDateCur, "13:30:00"},
                {kDateCur, "15:00:00"}}));
  // Overseas markets: one session from the morning to the next morning.
  const auto overnight = Segments({{kDateCur, "06:00:00"}, {kDateNext, "05:00:00"}});
  add(4, "NYMEX", "纽约商业交易所", "CL", "原油", "USD", 3, 1, 2, 0.01, 1000, 71.35,
      Contracts({"2502", "2503", "2504"}, "2503"), overnight);
  add(5, "COMEX", "纽约商品交易所", "GC", "黄金", "USD", 1, 1, 1, 0.1, 100, 2652.4,
      Contracts({"2502", "2504", "2506"}, "2502"), overnight);
  // Three sessions; the last runs past midnight into the next day.
  add(6, "HKEX", "香港交易所", "HSI", "恒生指数", "HKD", 2, 2, 0, 1, 50, 20150,
      Contracts({"2501", "2502", "2503"}, "2501"),
      Segments({{kDateCur, "09:15:00"},
                {kDateCur, "12:00:00"},
                {kDateCur, "13:00:00"},
                {kDateCur, "16:30:00"},
                {kDateCur, "17:15:00"},
                {kDateNext, "03:00:00"}}));
  return list;
}

// Commodities G0000000, G0000001 and on, each with contracts numbered upward from 2501, the first
// being main; no base price, segments or exchange name are set.
std::vector<CommodityDefinition> GeneratedCommodities(std::size_t count,
                                                      std::size_t contracts_per_commodity) {
  std::vector<CommodityDefinition> out;
  out.reserve(count);
  char number[32];
  for (std::size_t i = 0; i < count; ++i) {
    CommodityDefinition c;
    c.index = static_cast<std::uint32_t>(i + 1);
    c.security_type = kSecurityFO;
    std::snprintf(number, sizeof(number), "G%07zu", i);
    c.commodity_no = number;
    c.commodity_name = c.commodity_no;
    c.exchange_no = "GEN";
    c.currency_no = "CNY";
    c.dot_size = 2;
    c.mini_ticker_size = 0.01;
    c.contracts.reserve(contracts_per_commodity);
    for (std::size_t k = 0; k < contracts_per_commodity; ++k)
      c.contracts.push_back(ContractDefinition{std::to_string(2501 + k), k == 0 ? 1 : 0});
    out.push_back(std::move(c));
  }
  return out;
}

// ---- MarketCatalog ------------------------------------------------------------

MarketCatalog::MarketCatalog(std::vector<CommodityDefinition> commodities)
    : commodities_(std::move(commodities)) {
  // Each commodity is keyed as type_commodity (e.g. FO_CU) and each contract as
  // type_commodity_contract (FO_CU_2503). emplace keeps the first entry, so a repeated code maps
  // to the earlier commodity. Indices are stored; commodities_ does not change after construction.
  for (std::size_t i = 0; i < commodities_.size(); ++i) {
    const CommodityDefinition& c = commodities_[i];
    const std::string key = SecurityTypeName(c.security_type) + "_" + c.commodity_no;
    by_code_.emplace(key, i);
    for (const ContractDefinition& k : c.contracts) by_code_.emplace(key + "_" + k.contract_no, i);
  }
}

// One code per commodity, its first contract flagged 1; a commodity without one adds nothing.
std::vector<std::string> MarketCatalog::MainContractCodes() const {
  std::vector<std::string> out;
  for (const CommodityDefinition& c : commodities_) {
    for (const ContractDefinition& k : c.contracts) {
      if (k.flags == 1) {
        out.push_back(SecurityTypeName(c.security_type) + "_" + c.commodity_no + "_" + k.contract_no);
        break;
      }
    }
  }
  return out;
}

// Every contract of every commodity, in catalog order.
std::vector<std::string> MarketCatalog::AllContractCodes() const {
  std::vector<std::string> out;
  for (const CommodityDefinition& c : commodities_) {
    for (const ContractDefinition& k : c.contracts) {
      out.push_back(SecurityTypeName(c.security_type) + "_" + c.commodity_no + "_" + k.contract_no);
    }
  }
  return out;
}

const CommodityDefinition* MarketCatalog::Find(const std::string& code) const {
  auto it = by_code_.find(code);
  return it == by_code_.end() ? nullptr : &commodities_[it->second];
}

// ---- PriceCurve ---------------------------------------------------------------

PriceCurve::PriceCurve(std::uint64_t seed, const CommodityDefinition& commodity, const std::string& code)
    : hash_(StableHash(code, seed)),
      phase_(static_cast<double>(hash_ % 1000) / 1000.0 * 2 * kPi),
      base_(commodity.base_price),
      tick_(commodity.mini_ticker_size),
      scale_(DecimalScale(commodity.dot_size)) {}

// Four sine waves with periods of 13, 97, 1447 and 21613 minutes and amplitudes from 0.2 % to 3 %
// of the base, each offset by a multiple of the contract's phase; together they reach about 4.9 %,
// e.g. ±3626 at base 74000.
double PriceCurve::At(std::uint64_t t, double shift) const {
  const double x = static_cast<double>(t) / kMinuteSeconds;  // minutes
  const double wave = 0.002 * std::sin(x / 13.0 * 2 * kPi + phase_ * 0.5) +
                      0.005 * std::sin(x / 97.0 * 2 * kPi + phase_) +
                      0.012 * std::sin(x / 1447.0 * 2 * kPi + phase_ * 2) +
                      0.03 * std::sin(x / 21613.0 * 2 * kPi + phase_ * 3);
  // Noise of up to ±3 ticks, depending only on hash_ and t, so one minute always gets the same
  // value.
  const double noise = Unit(Mix(hash_ ^ Mix(t * 31 + kMinuteSeconds))) * 3 * tick_;
  // Rounded before the shift too, so a shift of whole ticks moves the path
  // by exactly that much.
  return RoundToTick(RoundToTick(base_ * (1 + wave) + noise, tick_, scale_) + shift, tick_, scale_);
}

// High and low reach 0 to 4 ticks beyond open and close and volume is 100 to 2099, all drawn from
// one hash of `start`, so repeated calls agree.
MinuteBar PriceCurve::Minute(std::uint64_t start, double open, double close) const {
  const std::uint64_t h = Mix(hash_ ^ Mix(start * 7 + kMinuteSeconds));
  MinuteBar bar;
  bar.start = start;
  bar.open = open;
  bar.close = close;
  bar.high = RoundToTick(std::max(open, close) + static_cast<double>(h % 5) * tick_, tick_, scale_);
  bar.low = RoundToTick(std::min(open, close) - static_cast<double>((h >> 8) % 5) * tick_, tick_, scale_);
  // A low at or below zero, or NaN, falls back to the lower of open and close so prices stay
  // positive.
  if (!(bar.low > 0)) bar.low = std::min(open, close);
  bar.volume = static_cast<double>(100 + (h >> 16) % 2000);
  return bar;
}

namespace {

// Folds the minutes of [begin, end) into one bar. `walk` (started, or null
// for the curve as it is) gives the minutes from its origin on; the minute
// that holds `now_s` closes at the walk's next price.
class MinuteFolder {
 public:
  // A walk that has not started counts as absent, so its Origin and Shift are never read.
  MinuteFolder(const PriceCurve& curve, const QuoteWalk* walk, std::uint64_t now_s)
      : curve_(curve), walk_(walk != nullptr && walk->Started() ? walk : nullptr) {
    if (walk_ != nullptr) {
      // Truncated to the minute, e.g. 125 s gives 120 s; the next price is read once so every bar
      // of one request ends at the same price.
      now_minute_ = now_s / kMinuteSeconds * kMinuteSeconds;
      next_price_ = walk_->PeekNextLast();
    }
  }

  // The bar in progress ends with the minute that holds now.
  BarFields Fold(std::uint64_t begin, std::uint64_t end) {
    // Minutes after the one holding now are dropped, so the newest bar is partial.
    if (walk_ != nullptr) end = std::min(end, now_minute_ + kMinuteSeconds);
    BarFields bar;
    bar.time_flag = begin;
    bool first = true;
    for (std::uint64_t m = begin; m < end; m += kMinuteSeconds) {
      const MinuteBar minute = At(m);
      if (first) {
        bar.open = minute.open;
        bar.high = minute.high;
        bar.low = minute.low;
        first = false;
      }
      bar.high = std::max(bar.high, minute.high);
      bar.low = std::min(bar.low, minute.low);
      bar.close = minute.close;
      bar.volume += minute.volume;
    }
    return bar;
  }

  // The minute that starts at m.
  MinuteBar At(std::uint64_t m) {
    // Minutes from the walk's origin on come from its recorded quotes; the minute holding now
    // closes at, and stretches its high and low to, the price the next quote will have.
    if (walk_ != nullptr && m >= walk_->Origin()) {
      MinuteBar minute = walk_->Minute(m);
      if (m == now_minute_) {
        minute.close = next_price_;
        minute.high = std::max(minute.high, next_price_);
        minute.low = std::min(minute.low, next_price_);
      }
      return minute;
    }
    // Before the origin the curve is shifted so its path meets the walk's first price.
    const double shift = walk_ != nullptr ? walk_->Shift() : 0;
    // Bars are folded oldest minute first: the close of one is the open of
    // the next, worked out once.
    const double open = has_close_ && close_at_ == m ? close_ : curve_.At(m, shift);
    // Kept so the next minute, normally m + 60, reuses it as its open; close_at_ makes a call for
    // any other minute recompute.
    close_ = curve_.At(m + kMinuteSeconds, shift);
    close_at_ = m + kMinuteSeconds;
    has_close_ = true;
    return curve_.Minute(m, open, close_);
  }

 private:
  // Held by reference, so the curve must outlive the folder; Bars keeps both on its stack.
  const PriceCurve& curve_;
  const QuoteWalk* walk_;
  std::uint64_t now_minute_ = 0;
  double next_price_ = 0;
  bool has_close_ = false;
  std::uint64_t close_at_ = 0;
  double close_ = 0;
};

}  // namespace

// ---- BarSource ----------------------------------------------------------------

std::vector<BarFields> BarSource::Bars(const CommodityDefinition& commodity, const std::string& code,
                                       std::uint64_t len, std::uint64_t first, std::uint64_t count,
                                       const HistoryAnchor& anchor) const {
  // One curve and one folder serve the whole request, so the cached close carries across bar
  // boundaries; bars are consecutive, `len` apart from `first`.
  std::vector<BarFields> out;
  const PriceCurve curve(seed_, commodity, code);
  MinuteFolder folder(curve, anchor.walk, anchor.now_s);
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = first + i * len;
    out.push_back(folder.Fold(start, start + len));
  }
  return out;
}

std::vector<BarFields> BarSource::Range(const CommodityDefinition& commodity, const std::string& code,
                                        int period, std::uint64_t begin_s, std::uint64_t end_s,
                                        const HistoryAnchor& anchor) const {
  // Returns the bars whose start lies in [begin_s, end_s]: begin_s is rounded up to a bar
  // boundary, end_s down. E.g. len 300, begin 1000, end 2000 gives first 1200, last 1800 and three
  // bars.
  const std::uint64_t len = PeriodSeconds(period);
  if (len == 0 || end_s < begin_s) return {};
  const std::uint64_t first = (begin_s + len - 1) / len * len;
  std::uint64_t last = end_s / len * len;
  if (anchor.walk != nullptr && anchor.walk->Started())
    last = std::min(last, anchor.now_s / len * len);  // nothing after the bar in progress
  if (last < first) return {};
  const std::uint64_t n = (last - first) / len + 1;
  // Too long a range: the newest bars of it.
  const std::uint64_t skip = n > max_bars_ ? n - max_bars_ : 0;
  return Bars(commodity, code, len, first + skip * len, n - skip, anchor);
}

std::vector<BarFields> BarSource::Latest(const CommodityDefinition& commodity, const std::string& code,
                                         int period, std::uint64_t count, std::uint64_t end_s,
                                         const HistoryAnchor& anchor) const {
  // Returns up to `count` bars ending with the one that holds end_s, or now_s with a started walk
  // if earlier, never starting before time 0. E.g. len 60, end 150, count 10 gives last 120, n =
  // 3, bars at 0, 60 and 120.
  const std::uint64_t len = PeriodSeconds(period);
  if (len == 0 || count == 0) return {};
  count = std::min<std::uint64_t>(count, max_bars_);
  std::uint64_t last = end_s / len * len;
  if (anchor.walk != nullptr && anchor.walk->Started()) last = std::min(last, anchor.now_s / len * len);
  const std::uint64_t n = std::min<std::uint64_t>(count, last / len + 1);
  return Bars(commodity, code, len, last - (n - 1) * len, n, anchor);
}

// Entries a minute apart, oldest first, the newest at the minute of now_s. Each inflow hashes
// seed, code and its own time, so calls agree on a shared time; Unit times 5e6, rounded and
// divided by 100, spans about ±50000 with two decimals.
std::vector<MoneyFlowEntry> MoneyFlow(std::uint64_t seed, const std::string& code, std::uint32_t count,
                                      std::uint64_t now_s) {
  if (count == 0) count = kDefaultMoneyFlowCount;
  count = std::min(count, kMaxMoneyFlowCount);
  std::vector<MoneyFlowEntry> out;
  const std::uint64_t last = now_s / kMoneyFlowStepSeconds * kMoneyFlowStepSeconds;
  const std::uint64_t h = StableHash(code, seed);
  for (std::uint32_t i = count; i > 0; --i) {
    MoneyFlowEntry e;
    e.time_flag = last - static_cast<std::uint64_t>(i - 1) * kMoneyFlowStepSeconds;
    e.money_inflow = std::round(Unit(Mix(h ^ e.time_flag)) * 5e6) / 100.0;
    out.push_back(e);
  }
  return out;
}

// ---- QuoteWalk ----------------------------------------------------------------

QuoteWalk::QuoteWalk(std::uint64_t seed, const CommodityDefinition& commodity, std::string code)
    : curve_(seed, commodity, code),
      rng_(StableHash(code, seed)),
      tick_(commodity.mini_ticker_size > 0 ? commodity.mini_ticker_size : 1),
      base_(commodity.base_price),
      dot_size_(commodity.dot_size),
      contract_size_(commodity.contract_size > 0 ? commodity.contract_size : 1) {
  // The opening price lies within ±1 % of the base; the previous settlement and close sit 3 and 2
  // ticks below it.
  const double start = Round(base_ * (1 + Unit(rng_()) * 0.01));
  quote_.contract_code = std::move(code);
  quote_.pre_settle = Round(start - 3 * tick_);
  quote_.pre_closing = Round(start - 2 * tick_);
  quote_.open = start;
  quote_.last = start;
  quote_.high = start;
  quote_.low = start;
  // Open interest from 10000 to 59999.
  quote_.position = static_cast<double>(10000 + rng_() % 50000);
  quote_.src_type = "SIM";
}

double QuoteWalk::Round(double price) const { return RoundToTick(price, tick_, dot_size_); }

// Runs once. origin_ is the minute the walk begins in, and shift_ makes the curve's price there
// equal the walk's first price, so history joins the live quotes without a step.
void QuoteWalk::Start(std::uint64_t now_ms, std::uint64_t day_s) {
  if (started_) return;
  started_ = true;
  // time_flag never moves back, even if now_ms is earlier.
  quote_.time_flag = std::max(quote_.time_flag, now_ms);
  const std::uint64_t now_s = quote_.time_flag / 1000;
  origin_ = now_s / kMinuteSeconds * kMinuteSeconds;
  start_price_ = quote_.last;
  // The curve moved to end where the walk begins.
  shift_ = start_price_ - curve_.At(origin_, 0);
  // The day figures of the trading day's minutes before the walk's.
  BeginDay(std::min(day_s, UtcDay(quote_.time_flag)), now_s);
}

// Starts from the current price, so a day with no minutes yet has it as open, high and low with
// zero volume; the first minute taken sets the open, and high and low always include the current
// price.
void QuoteWalk::BeginDay(std::uint64_t day_s, std::uint64_t now_s) {
  day_ = day_s;
  const std::uint64_t now_minute = now_s / kMinuteSeconds * kMinuteSeconds;
  bool first = true;
  double open = quote_.last, high = quote_.last, low = quote_.last, volume = 0;
  auto take = [&](const MinuteBar& minute) {
    if (first) open = minute.open;
    first = false;
    high = std::max(high, minute.high);
    low = std::min(low, minute.low);
    volume += minute.volume;
  };
  // Curve minutes from the day's start up to the origin, exclusive, and not past now; e.g. day 0,
  // origin 600, now 300 takes the six minutes 0 to 300.
  for (std::uint64_t m = day_; m < origin_ && m <= now_minute; m += kMinuteSeconds)
    take(curve_.Minute(m, curve_.At(m, shift_), curve_.At(m + kMinuteSeconds, shift_)));
  // The minutes with quotes; those between them add no volume and stay at
  // prices the next one opens with.
  for (const MinuteBar& minute : minutes_) {
    if (minute.start >= day_ && minute.start <= now_minute) take(minute);
  }
  quote_.open = open;
  quote_.high = high;
  quote_.low = low;
  quote_.volume = volume;
}

// Moves −3 to +3 ticks; a move that would leave 0.9 to 1.1 times the base is mirrored, e.g. +2
// ticks becomes −2. The generator is a parameter so PeekNextLast can run a copy.
double QuoteWalk::Step(std::mt19937_64& rng) const {
  const int step = static_cast<int>(rng() % 7) - 3;  // -3..3 ticks
  double last = Round(quote_.last + step * tick_);
  // Keep the walk within 10 % of the base price.
  if (last > base_ * 1.1 || last < base_ * 0.9) last = Round(quote_.last - step * tick_);
  // A non-positive price becomes one tick.
  if (last <= 0) last = tick_;
  return last;
}

// Runs Step on a copy so rng_ is unchanged; it matches Next because Step is the first draw Next
// makes from rng_.
double QuoteWalk::PeekNextLast() const {
  std::mt19937_64 rng(rng_);
  return Step(rng);
}

// minutes_ is sorted by start, so upper_bound finds the first minute after `start`. A recorded
// minute with that start is returned; otherwise a flat zero-volume minute at the previous close,
// or at the start price if none precedes it.
MinuteBar QuoteWalk::Minute(std::uint64_t start) const {
  // The newest minute with quotes at or before `start`.
  auto after = std::upper_bound(minutes_.begin(), minutes_.end(), start,
                                [](std::uint64_t t, const MinuteBar& m) { return t < m.start; });
  if (after != minutes_.begin() && std::prev(after)->start == start) return *std::prev(after);
  const double price = after == minutes_.begin() ? start_price_ : std::prev(after)->close;
  MinuteBar flat;
  flat.start = start;
  flat.open = flat.high = flat.low = flat.close = price;
  return flat;
}

// Draws in a fixed order (price, volume, position, ask and bid volumes), so the sequence depends
// only on seed and code.
QuoteFields QuoteWalk::Next(std::uint64_t now_ms, std::uint64_t day_s) {
  Start(now_ms, day_s);
  const double before = quote_.last;
  const double last = Step(rng_);
  const double last_vol = static_cast<double>(1 + rng_() % 20);
  quote_.time_flag = std::max(quote_.time_flag, now_ms);
  const std::uint64_t now_s = quote_.time_flag / 1000;
  // A new trading day: the figures of its minutes so far (none, mostly: it
  // then opens at the price before this quote).
  day_s = std::min(day_s, UtcDay(quote_.time_flag));
  // Only a later day resets the figures; BeginDay runs before last is updated, and this quote's
  // price enters high and low just below.
  if (day_s > day_) BeginDay(day_s, now_s);
  quote_.last = last;
  quote_.high = std::max(quote_.high, last);
  quote_.low = std::min(quote_.low, last);
  quote_.last_vol = last_vol;
  quote_.volume += last_vol;
  // Open interest drifts by −5 to +5 per quote.
  quote_.position += static_cast<double>(static_cast<int>(rng_() % 11) - 5);
  quote_.ask_price = Round(last + tick_);
  quote_.bid_price = Round(last - tick_);
  quote_.ask_vol = static_cast<double>(1 + rng_() % 50);
  quote_.bid_vol = static_cast<double>(1 + rng_() % 50);
  // Price times lots times contract size; e.g. 74000 × 3 × 5 adds 1110000.
  quote_.turnover += last * last_vol * contract_size_;
  // Volume over open interest; 0 while open interest is not positive.
  quote_.turnover_rate = quote_.position > 0 ? quote_.volume / quote_.position : 0;
  quote_.gw_recv_time = quote_.time_flag;
  quote_.gw_send_time = quote_.time_flag;
  quote_.front_recv_time = quote_.time_flag;

  // The minute this quote falls in: it opened at the price before it.
  const std::uint64_t minute = now_s / kMinuteSeconds * kMinuteSeconds;
  // A quote in a new minute opens a bar at the previous price; minutes without quotes get no bar,
  // and Minute fills them flat.
  if (minutes_.empty() || minutes_.back().start < minute) {
    MinuteBar bar;
    bar.start = minute;
    bar.open = bar.high = bar.low = before;
    minutes_.push_back(bar);
    // At most kMaxWalkMinutes bars are kept. Dropping the oldest moves origin_ to the new oldest
    // and adds to the shift the gap between its open and the shifted curve there.
    if (minutes_.size() > kMaxWalkMinutes) {
      // The oldest minutes go back to the curve, moved to meet the kept ones.
      minutes_.pop_front();
      origin_ = minutes_.front().start;
      shift_ += minutes_.front().open - curve_.At(origin_, shift_);
    }
  }
  // The quote updates the current minute's high, low, close and volume.
  MinuteBar& bar = minutes_.back();
  bar.high = std::max(bar.high, last);
  bar.low = std::min(bar.low, last);
  bar.close = last;
  bar.volume += last_vol;
  return quote_;
}

}  // namespace quotesim
