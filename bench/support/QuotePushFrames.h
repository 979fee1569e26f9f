// Realistic quote push envelopes for the throughput benchmarks. Header only:
// the including target carries its own generated schema code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "yb.pb.zentrel2.pb.h"

namespace bench {

// One ON_RTN_QUOTE envelope, serialized. `sendStamp` travels in
// gw_send_time (latency figures put a clock reading there); `priceFraction`
// is added to every price, so that rounding has digits to work on.
inline std::string QuotePush(std::size_t sequence, uint64_t sendStamp, double priceFraction = 0.0) {
  namespace pb = yb::pb::zentrel2;
  static const char* const kCodes[] = {"FO_CU_2503", "FO_AL_2504", "FO_AU_2506", "FO_RB_2505", "FO_SC_2504"};
  pb::QuoteDetailField quote;
  quote.set_contract_code(kCodes[sequence % 5]);
  quote.set_time_flag(1765700000000ULL + sequence);
  const double base = 70000.0 + static_cast<double>(sequence % 997) + priceFraction;
  quote.set_pre_settle(base - 120);
  quote.set_pre_closing(base - 100);
  quote.set_last(base);
  quote.set_open(base - 50);
  quote.set_low(base - 300);
  quote.set_high(base + 250);
  quote.set_last_vol(3);
  quote.set_volume(120000 + static_cast<double>(sequence));
  quote.set_position(340000);
  quote.set_ask_price(base + 10);
  quote.set_ask_vol(12);
  quote.set_bid_price(base - 10);
  quote.set_bid_vol(9);
  quote.set_src_type("CTP");
  quote.set_gw_recv_time(1765700000000ULL + sequence);
  quote.set_gw_send_time(sendStamp);
  quote.set_front_recv_time(1765700000000ULL + sequence);
  quote.set_turnover(8.5e9);
  quote.set_turnover_rate(0.12);
  pb::YbBaseMessage_Rsp envelope;
  envelope.set_method(pb::ON_RTN_QUOTE);
  envelope.set_ts(1765700000000LL + static_cast<int64_t>(sequence));
  envelope.mutable_data()->PackFrom(quote);
  return envelope.SerializeAsString();
}

}  // namespace bench
