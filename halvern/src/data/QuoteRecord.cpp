#include "data/QuoteRecord.h"

#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

#include "data/CommodityCodes.h"

namespace halvern::data {

namespace {

// A double's exact decimal expansion has at most 1074 digits after the
// point (the smallest subnormal, 2^-1074), so more digits change nothing.
constexpr uint32_t kMaxMeaningfulDecimals = 1074;
// Sign, up to 309 integer digits, the point and the decimals.
constexpr std::size_t kFixedTextCapacity = 1 + 309 + 1 + kMaxMeaningfulDecimals + 16;

// Fast path for the usual price precisions. With at most 4 decimals the
// product of a double and 10^decimals (at most 10 more significant bits) is
// exact in a 64-bit significand, so rounding it to an integer N (ties to
// even, as printing does) is exact; when N < 2^53 both N and 10^decimals are
// exact doubles and one division rounds N / 10^decimals correctly: the same
// value as reading the printed text back.
constexpr uint32_t kFastPathMaxDecimals = 4;
constexpr long double kFastPathLimit = 9007199254740992.0L;  // 2^53
constexpr double kPowersOfTen[kFastPathMaxDecimals + 1] = {1, 10, 100, 1000, 10000};

bool RoundFast(double value, uint32_t decimals, double& rounded) {
#if LDBL_MANT_DIG >= 64
  if (decimals > kFastPathMaxDecimals) return false;
  const long double scaled = static_cast<long double>(value) * kPowersOfTen[decimals];
  if (!(std::fabs(scaled) < kFastPathLimit)) return false;
  const long double whole = std::rint(scaled);
  rounded = static_cast<double>(whole) / kPowersOfTen[decimals];
  return true;
#else
  (void)value;
  (void)decimals;
  (void)rounded;
  return false;
#endif
}

}  // namespace

double RoundToDecimals(double value, uint32_t decimals) {
  if (!std::isfinite(value)) return value;
  double fast = 0;
  if (RoundFast(value, decimals, fast)) return fast;
  if (decimals > kMaxMeaningfulDecimals) decimals = kMaxMeaningfulDecimals;
  // to_chars and from_chars work in the C locale by definition and round
  // exactly like the C library's "%.*f" printing and strtod reading.
  char text[kFixedTextCapacity];
  const auto printed =
      std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, static_cast<int>(decimals));
  if (printed.ec != std::errc()) return value;
  double rounded = value;
  const auto read = std::from_chars(text, printed.ptr, rounded, std::chars_format::fixed);
  if (read.ec != std::errc()) return value;
  return rounded;
}

// Split's rules without its allocations or its string stream. It runs twice
// for every quote (record build, precision lookup); halvern_data_bench
// measures it against Split (BM_SplitContractCode and
// BM_SplitContractCodeWithUtilitySplit) and against the whole parse and
// record build of one quote (BM_ParseQuoteAndBuildRecord): Split would cost
// more than that whole path.
ContractCodeParts SplitContractCode(std::string_view contractCode) {
  // Pieces as a stream split at "_" gives them: a trailing "_" gives no
  // empty last piece, and a text ending in "," gets one empty piece more.
  ContractCodeParts parts;
  if (contractCode.empty()) return parts;
  std::size_t count = 0;
  std::string_view second;
  std::string_view third;
  const auto add = [&](std::string_view piece) {
    ++count;
    if (count == 2) second = piece;
    if (count == 3) third = piece;
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t delimiter = contractCode.find('_', start);
    if (delimiter == std::string_view::npos) {
      add(contractCode.substr(start));
      break;
    }
    add(contractCode.substr(start, delimiter - start));
    start = delimiter + 1;
    if (start == contractCode.size()) break;
  }
  if (contractCode.back() == ',') add(std::string_view());
  parts.commodityNo = second;
  if (count == 3) parts.contractNo = third;
  return parts;
}

void BuildQuoteRecord(const QuoteDetailField& quote, uint16_t sourceId, int64_t serverTs,
                      uint64_t localRecvMs, tagQuoteData& out) {
  std::memset(&out, 0, sizeof(out));
  out.source_id = sourceId;
  out.last = quote.last();
  out.volume = quote.volume();
  out.time_flag = quote.time_flag();
  out.open = quote.open();
  out.ask_price = quote.ask_price();
  out.bid_price = quote.bid_price();
  out.position = quote.position();
  out.ask_vol = quote.ask_vol();
  out.bid_vol = quote.bid_vol();
  out.pre_settle = quote.pre_settle();
  out.pre_closing = quote.pre_closing();
  out.last_vol = quote.last_vol();
  out.gw_recv_time = quote.gw_recv_time();
  out.gw_send_time = quote.gw_send_time();
  out.front_recv_time = quote.front_recv_time();
  out.server_ts = static_cast<uint64_t>(serverTs);
  out.local_recv_time = localRecvMs;

  const std::string& code = quote.contract_code();
  const ContractCodeParts parts = SplitContractCode(code);
  CopyFittingText(out.commodity_no, parts.commodityNo);
  CopyFittingText(out.contract_no, parts.contractNo);
  CopyFittingText(out.contract_code, code);
  CopyFittingText(out.src_type, quote.src_type());
}

void RoundQuotePrices(tagQuoteData& record, uint32_t decimals) {
  // Packed fields are read and written by value, never through references.
  record.last = RoundToDecimals(record.last, decimals);
  record.ask_price = RoundToDecimals(record.ask_price, decimals);
  record.bid_price = RoundToDecimals(record.bid_price, decimals);
}

uint64_t NowMillisecondsSinceEpoch() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

}  // namespace halvern::data
