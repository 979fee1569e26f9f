/*
 * Registers the quote types for queued signals, builds and splits contract codes, and filters out
 * bars that cannot be drawn. MakeContractCode and SplitContractCode agree only on the commodity
 * and contract numbers: SplitContractCode never reads back the security type's name in the first
 * piece.
 */
#include "QuoteTypes.h"

#include <algorithm>
#include <cmath>

#include "wyncote/StringUtil.h"

void RegisterQuoteMetaTypes() {
  qRegisterMetaType<nsquote::QuoteDetailField>("nsquote::QuoteDetailField");
  qRegisterMetaType<nsquote::KlineDataField>("nsquote::KlineDataField");
  qRegisterMetaType<std::vector<nsquote::KlineDataField>>("std::vector<nsquote::KlineDataField>");
  qRegisterMetaType<nsquote::EnumKLineType>("nsquote::EnumKLineType");
  qRegisterMetaType<std::string>("std::string");
}

std::string MakeContractCode(int securityType, const std::string& commodityNo,
                             const std::string& contractNo) {
  std::string code;
  // An invalid security type leaves the name empty, so the code then starts with "_" followed by
  // the two numbers.
  if (nsquote::EnumSecurityType_IsValid(securityType)) {
    code = nsquote::EnumSecurityType_Name(static_cast<nsquote::EnumSecurityType>(securityType));
  }
  return code + "_" + commodityNo + "_" + contractNo;
}

bool SplitContractCode(const std::string& code, std::string& commodityNo, std::string& contractNo) {
  // A commodity or contract number that itself holds "_" gives more than three pieces, so the code
  // is rejected and the outputs stay as they were.
  const std::vector<std::string> pieces = Split(code, '_');
  if (pieces.size() == 3) {
    commodityNo = pieces[1];
    contractNo = pieces[2];
    return true;
  }
  // Split drops an empty last piece: "FO_CU_" gives two.
  if (pieces.size() == 2 && !code.empty() && code.back() == '_') {
    commodityNo = pieces[1];
    contractNo.clear();
    return true;
  }
  return false;
}

bool IsDrawableBar(const nsquote::KlineDataField& bar) {
  return std::isfinite(bar.open()) && std::isfinite(bar.high()) && std::isfinite(bar.low()) &&
         std::isfinite(bar.close()) && std::isfinite(bar.volume());
}

std::vector<nsquote::KlineDataField> DrawableBars(std::vector<nsquote::KlineDataField> bars) {
  // Erase-remove keeps the surviving bars in their original order; only the by-value parameter is
  // changed.
  bars.erase(std::remove_if(bars.begin(), bars.end(),
                            [](const nsquote::KlineDataField& bar) { return !IsDrawableBar(bar); }),
             bars.end());
  return bars;
}
