// Schema objects for the store and quote thread tests: a small commodity
// list, quotes and history answers, fed straight into the session's
// callbacks.
#pragma once

#include <cstdint>
#include <string>

#include "Halvern.h"
#include "QuoteTypes.h"

namespace fixture {

constexpr const char* kCopper = "FO_CU_1905";      // main contract of CU
constexpr const char* kCopperNext = "FO_CU_1906";  // CU, not subscribed
constexpr const char* kGold = "FO_AU_";            // AU has no contracts: its placeholder
constexpr const char* kOddCode = "FO_CU_1905_X";   // commodity number "CU_1905", contract X

inline tagRspExParam Param(int errorCode = 0, const char* reqId = Halvern::kRequestId) {
  return tagRspExParam{reqId, errorCode, "", 0};
}

inline nsquote::RspQryCommodityDetailField Details() {
  nsquote::RspQryCommodityDetailField details;
  auto add = [&](const char* commodityNo, const char* name) {
    nsquote::CommodityField* commodity = details.add_commodity_list();
    commodity->set_security_type(nsquote::FO);
    commodity->set_exchange_no("SHFE");
    commodity->set_commodity_no(commodityNo);
    commodity->set_commodity_name(name);
    commodity->set_dot_size(2);
    return commodity;
  };
  nsquote::CommodityField* copper = add("CU", "copper");
  auto* main = copper->add_contract_no_list();
  main->set_contract_no("1905");
  main->set_flags(1);
  copper->add_contract_no_list()->set_contract_no("1906");
  add("AU", "gold");
  auto* odd = add("CU_1905", "odd")->add_contract_no_list();
  odd->set_contract_no("X");
  odd->set_flags(1);
  return details;
}

// Hands the details answer to the session as the answer to its own query.
inline void Fill(Halvern& session) {
  session.Await(Halvern::Awaited::kCommodityDetails);
  session.OnQryCommodityDetailRsp(Details(), Param());
}

inline nsquote::QuoteDetailField Quote(const std::string& code, double last, double volume,
                                       std::uint64_t timeMs = 1000) {
  nsquote::QuoteDetailField quote;
  quote.set_contract_code(code);
  quote.set_last(last);
  quote.set_volume(volume);
  quote.set_time_flag(timeMs);
  return quote;
}

inline void Push(Halvern& session, const nsquote::QuoteDetailField& quote) {
  session.OnRtnQuotation(&quote, Param());
}

// An answer with `count` bars whose time_flag is 1, 2, ... count.
inline nsquote::RspReqQryHistoryField History(const std::string& code, int period, int count) {
  nsquote::RspReqQryHistoryField answer;
  answer.set_contract_code(code);
  answer.set_period(static_cast<nsquote::EnumKLineType>(period));
  for (int i = 1; i <= count; ++i) {
    nsquote::KlineDataField* bar = answer.add_lines();
    bar->set_time_flag(static_cast<std::uint64_t>(i));
    bar->set_open(100);
    bar->set_close(100);
    bar->set_high(100);
    bar->set_low(100);
  }
  return answer;
}

// Hands a history answer to the session as the answer to its own request.
inline void LoadPeriod(Halvern& session, const std::string& code, int period, int count = 1) {
  session.AwaitHistory(code, period);
  session.OnQryHistoryRsp(History(code, period, count), Param(0, code.c_str()));
}

}  // namespace fixture
