// Small builders of schema objects for the data-path tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "yb.pb.zentrel2.pb.h"

namespace halvern::data::test {

namespace pb = yb::pb::zentrel2;

// One tradingtime_seg entry: its date flag and its "H:M:S" text. TradingCalendar::Build pairs
// consecutive entries as the begin and end of a range.
struct Segment {
  int dateFlag;
  std::string beginTime;
};

// Plain int copies of the date-flag enum, so that Segment lists can be written with braces.
constexpr int kPre = pb::CommodityField_EnumDateFlag_DATE_PRE;
constexpr int kCur = pb::CommodityField_EnumDateFlag_DATE_CUR;
constexpr int kNext = pb::CommodityField_EnumDateFlag_DATE_NEXT;

// Contracts and segments are appended in the order given; the order of segments matters, because
// Build pairs boundaries by position.
inline pb::CommodityField MakeCommodity(int securityType, const std::string& commodityNo,
                                        const std::vector<std::pair<std::string, int>>& contracts = {},
                                        const std::vector<Segment>& segments = {}) {
  pb::CommodityField commodity;
  commodity.set_security_type(static_cast<pb::EnumSecurityType>(securityType));
  commodity.set_commodity_no(commodityNo);
  for (const auto& [number, flags] : contracts) {
    auto* contract = commodity.add_contract_no_list();
    contract->set_contract_no(number);
    contract->set_flags(flags);
  }
  for (const Segment& segment : segments) {
    auto* boundary = commodity.add_tradingtime_seg();
    boundary->set_date_flag(static_cast<pb::CommodityField_EnumDateFlag>(segment.dateFlag));
    boundary->set_begin_time(segment.beginTime);
  }
  return commodity;
}

}  // namespace halvern::data::test
