/*
 * Tests the helpers that turn a commodity message into a pending code and its main contract
 * number, that cut a code back to its commodity key, and that copy text into a fixed field only
 * when the whole text fits. Each table-driven case streams its name, so a failure names the row
 * that broke.
 */
#include "data/CommodityCodes.h"

#include <gtest/gtest.h>

#include "DataTestSupport.h"

namespace halvern::data {
namespace {

using test::MakeCommodity;

// One row of the table: a security type, the contracts as (number, flag) pairs, and the code and
// main contract number expected back.
struct PendingCase {
  const char* name;
  int securityType;
  std::vector<std::pair<std::string, int>> contracts;
  std::string expectedCode;
  std::string expectedMain;
};

TEST(CommodityCodesTest, PendingCodeFollowsTheMainContract) {
  // The prefix follows the security type (1 gives FO, 3 gives C, 7 gives none). The main contract
  // is the first one flagged 1. When no contract is flagged, or the first flagged one has no
  // number, the code keeps only the prefix, the commodity number and _0.
  const std::vector<PendingCase> cases = {
      {"main contract", 1, {{"2104", 0}, {"2105", 1}}, "FO_A_2105_0", "2105"},
      {"no contract flagged", 1, {{"2104", 0}, {"2105", 2}}, "FO_A_0", ""},
      {"no contracts at all", 1, {}, "FO_A_0", ""},
      {"two flagged: the first wins", 1, {{"2106", 1}, {"2105", 1}}, "FO_A_2106_0", "2106"},
      {"first flagged has no number", 1, {{"", 1}, {"2105", 1}}, "FO_A_0", ""},
      {"other security type", 3, {{"2105", 1}}, "C_A_2105_0", "2105"},
      {"type the schema does not name", 7, {{"2105", 1}}, "_A_2105_0", "2105"},
  };
  for (const PendingCase& c : cases) {
    const auto commodity = MakeCommodity(c.securityType, "A", c.contracts);
    EXPECT_EQ(PendingCode(commodity), c.expectedCode) << c.name;
    EXPECT_EQ(MainContractNo(commodity), c.expectedMain) << c.name;
  }
}

TEST(CommodityCodesTest, PendingCodesKeepTheListOrder) {
  std::vector<yb::pb::zentrel2::CommodityField> list = {
      MakeCommodity(1, "A", {{"2104", 0}, {"2105", 1}}),
      MakeCommodity(1, "B", {{"2104", 0}}),
  };
  EXPECT_EQ(PendingCodes(list), (std::vector<std::string>{"FO_A_2105_0", "FO_B_0"}));
}

TEST(CommodityCodesTest, CommodityKeyOfCodeStopsAtTheSecondUnderscore) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"FO_CL_2105", "FO_CL"},
      {"FO_CL", "FO_CL"},
      {"FO_CL_2105_X", "FO_CL"},
      {"FO", "FO"},
      {"", ""},
      {"__x", "_"},
  };
  for (const auto& [code, key] : cases) EXPECT_EQ(CommodityKeyOfCode(code), key) << code;
}

TEST(CommodityCodesTest, TextsThatDoNotFitLeaveTheFieldEmpty) {
  // A 5-byte field holds four characters and the terminator, so "abcde" cannot fit; the copy then
  // reports false and leaves every byte zero.
  char field[5] = {};
  EXPECT_TRUE(CopyFittingText(field, "abcd"));
  EXPECT_STREQ(field, "abcd");

  char tooSmall[5] = {};
  EXPECT_FALSE(CopyFittingText(tooSmall, "abcde"));
  for (char byte : tooSmall) EXPECT_EQ(byte, 0);
}

}  // namespace
}  // namespace halvern::data
