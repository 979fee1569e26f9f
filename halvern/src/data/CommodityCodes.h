// Codes and keys derived from a commodity's details, and the rule by which
// texts are copied into the fixed-size fields of the host records.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "yb.pb.zentrel2.pb.h"

namespace halvern::data {

using yb::pb::zentrel2::CommodityField;

// The flag value that marks a commodity's main contract.
constexpr int kMainContractFlag = 1;
// Suffix that every pending subscription code carries; it is cut off when the
// code is sent.
constexpr std::string_view kPendingSuffix = "_0";

// Name of an EnumSecurityType value as the schema spells it ("FO" for 1);
// empty for a value the schema does not name.
std::string SecurityTypeName(int securityType);

// contract_no of the first contract flagged as main; empty when there is none
// (or when that first flagged entry has an empty number).
std::string MainContractNo(const CommodityField& commodity);

// "<type>_<commodity>_<main>_0", or "<type>_<commodity>_0" without a main
// contract: the entry the subscription list keeps for the commodity.
std::string PendingCode(const CommodityField& commodity);

// One pending code per commodity, in the order of the list.
template <class CommodityList>
std::vector<std::string> PendingCodes(const CommodityList& commodities) {
  std::vector<std::string> codes;
  codes.reserve(static_cast<std::size_t>(commodities.size()));
  for (const auto& commodity : commodities) codes.push_back(PendingCode(commodity));
  return codes;
}

// "<type>_<commodity>": the key of the commodity's trading-time ranges.
std::string CommodityKey(const CommodityField& commodity);

// The commodity key of a contract code: the code up to (not including) its
// second "_"; a code with fewer than two "_" is its own key.
std::string_view CommodityKeyOfCode(std::string_view contractCode);

// Copies text into a NUL-terminated field of a zero-filled host record when it
// fits with its terminating NUL. A text that does not fit is not copied at all
// (the field stays empty) and false is returned.
template <std::size_t N>
bool CopyFittingText(char (&field)[N], std::string_view text) {
  if (text.size() >= N) return false;
  if (!text.empty()) std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

}  // namespace halvern::data
