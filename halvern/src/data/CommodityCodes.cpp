/*
 * Derives text codes from a commodity's details: the schema name of its security type, its main
 * contract number, the type-and-number key, and the pending subscription code built from these.
 * CommodityKeyOfCode cuts a contract code back to that key.
 */
#include "data/CommodityCodes.h"

namespace halvern::data {

std::string SecurityTypeName(int securityType) {
  // The generated name helper only knows listed values; any other number
  // (the enum is open on the wire) has no name.
  if (!yb::pb::zentrel2::EnumSecurityType_IsValid(securityType)) return std::string();
  return yb::pb::zentrel2::EnumSecurityType_Name(
      static_cast<yb::pb::zentrel2::EnumSecurityType>(securityType));
}

std::string MainContractNo(const CommodityField& commodity) {
  for (const auto& contract : commodity.contract_no_list()) {
    if (contract.flags() == kMainContractFlag) return contract.contract_no();
  }
  return std::string();
}

// An unnamed security type gives an empty name, so the key starts with "_", e.g. "_CL".
std::string CommodityKey(const CommodityField& commodity) {
  return SecurityTypeName(commodity.security_type()) + "_" + commodity.commodity_no();
}

std::string PendingCode(const CommodityField& commodity) {
  std::string code = CommodityKey(commodity);
  const std::string main = MainContractNo(commodity);
  if (!main.empty()) {
    code += '_';
    code += main;
  }
  code += kPendingSuffix;
  return code;
}

// E.g. "FO_CL_M1" gives "FO_CL", while "FO_CL" and "CL" are returned whole.
std::string_view CommodityKeyOfCode(std::string_view contractCode) {
  const std::size_t first = contractCode.find('_');
  if (first == std::string_view::npos) return contractCode;
  const std::size_t second = contractCode.find('_', first + 1);
  if (second == std::string_view::npos) return contractCode;
  return contractCode.substr(0, second);
}

}  // namespace halvern::data
