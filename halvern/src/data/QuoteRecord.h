// The host's quote record built from a pushed quote, and the rounding of its
// prices to the commodity's number of decimals.
#pragma once

#include <cstdint>
#include <string_view>

#include "Halvern.h"
#include "yb.pb.zentrel2.pb.h"

namespace halvern::data {

using yb::pb::zentrel2::QuoteDetailField;

// The value that printing with "%.*f" (decimals digits after the point) and
// reading the text back gives in the C locale, whatever the process's locale;
// needs no buffer sized by the caller. NaN and infinities pass unchanged.
double RoundToDecimals(double value, uint32_t decimals);

// The commodity number and contract number a contract code carries, as the
// record takes them: the second piece, and the third only when the code has
// exactly three pieces (pieces as the utility library's Split at "_" gives
// them).
struct ContractCodeParts {
  std::string_view commodityNo;
  std::string_view contractNo;
};
ContractCodeParts SplitContractCode(std::string_view contractCode);

// Fills a zero-filled record from the push: every field but the rounding of
// last, ask_price and bid_price (see RoundQuotePrices). serverTs is the
// envelope's time stamp, localRecvMs the local clock in milliseconds since
// 1970. A text that does not fit its field leaves the field empty.
void BuildQuoteRecord(const QuoteDetailField& quote, uint16_t sourceId, int64_t serverTs,
                      uint64_t localRecvMs, tagQuoteData& out);

// Rounds last, ask_price and bid_price to `decimals` digits.
void RoundQuotePrices(tagQuoteData& record, uint32_t decimals);

// Milliseconds since 1970 from the system clock, truncated.
uint64_t NowMillisecondsSinceEpoch();

}  // namespace halvern::data
