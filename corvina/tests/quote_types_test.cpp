// Contract codes: built from a record's numbers and taken apart again
// without reading pieces that are not there.
#include <gtest/gtest.h>

#include "QuoteTypes.h"

namespace {

// A code is the security type name, commodity number and contract number joined by underscores; an
// empty contract number still leaves the last underscore, as in "FO_AU_".
TEST(ContractCode, IsTheSecurityTypeNameCommodityAndContractJoined) {
  EXPECT_EQ(MakeContractCode(nsquote::FO, "CU", "1905"), "FO_CU_1905");
  EXPECT_EQ(MakeContractCode(nsquote::FO, "AU", ""), "FO_AU_");
  EXPECT_EQ(MakeContractCode(nsquote::S, "IF", "1808"), "S_IF_1808");
}

// Each case expects a split only for exactly three underscore-separated pieces, empty ones
// allowed; "FO_CU", "FO_CU_1905_X", "FO", "" and "_" fail.
TEST(ContractCode, SplitsOnlyCodesOfThreePiecesOrAPlaceholderCode) {
  const struct {
    const char* code;
    bool ok;
    const char* commodity;
    const char* contract;
  } cases[] = {
      {"FO_CU_1905", true, "CU", "1905"},
      {"FO_AU_", true, "AU", ""},
      {"FO__1905", true, "", "1905"},
      {"FO_CU", false, "-", "-"},
      {"FO_CU_1905_X", false, "-", "-"},
      {"FO", false, "-", "-"},
      {"", false, "-", "-"},
      {"_", false, "-", "-"},
  };
  for (const auto& c : cases) {
    // Both outputs start as "-", so a failing case proves the split left them untouched.
    std::string commodity = "-";
    std::string contract = "-";
    EXPECT_EQ(SplitContractCode(c.code, commodity, contract), c.ok) << c.code;
    EXPECT_EQ(commodity, c.commodity) << c.code;
    EXPECT_EQ(contract, c.contract) << c.code;
  }
}

}  // namespace
