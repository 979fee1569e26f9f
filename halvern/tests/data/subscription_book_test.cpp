#include "data/SubscriptionBook.h"

#include <gtest/gtest.h>

#include "StatusTexts.h"

namespace halvern::data {
namespace {

RspSubscribedField Answer(const std::vector<std::string>& confirmed,
                          const std::vector<std::string>& refused) {
  RspSubscribedField answer;
  for (const auto& code : confirmed) answer.add_succ_list(code);
  for (const auto& code : refused) {
    auto* failure = answer.add_fail_list();
    failure->set_contract_code(code);
    failure->set_err_msg("ignored");
  }
  return answer;
}

using Codes = std::vector<std::string>;

struct AnswerCase {
  const char* name;
  Codes confirmed;
  Codes refused;
  int errorCode;
  Codes pendingAfter;
  Codes subscribedAfter;
  std::string confirmedText;  // empty: nothing reported
  std::string refusedText;
};

TEST(SubscriptionBookTest, AnswersMoveCodesOutOfThePendingList) {
  const std::vector<AnswerCase> cases = {
      {"confirmed and refused",
       {"FO_A_2105"},
       {"FO_B"},
       0,
       {},
       {"FO_A_2105_0"},
       "订阅成功列表[FO_A_2105 ]",
       "订阅失败列表[FO_B ]"},
      {"confirmed only",
       {"FO_A_2105", "FO_B"},
       {},
       0,
       {},
       {"FO_A_2105_0", "FO_B_0"},
       "订阅成功列表[FO_A_2105 FO_B ]",
       ""},
      {"refused only: not kept anywhere",
       {},
       {"FO_A_2105"},
       0,
       {"FO_B_0"},
       {},
       "",
       "订阅失败列表[FO_A_2105 ]"},
      {"unknown codes are listed but change nothing",
       {"FO_X"},
       {"FO_Y"},
       0,
       {"FO_A_2105_0", "FO_B_0"},
       {},
       "订阅成功列表[FO_X ]",
       "订阅失败列表[FO_Y ]"},
      {"a code is matched with its suffix, not as a prefix",
       {"FO_A"},
       {},
       0,
       {"FO_A_2105_0", "FO_B_0"},
       {},
       "订阅成功列表[FO_A ]",
       ""},
      {"both lists empty", {}, {}, 0, {"FO_A_2105_0", "FO_B_0"}, {}, "", ""},
      {"error code changes nothing", {"FO_A_2105"}, {"FO_B"}, 7, {"FO_A_2105_0", "FO_B_0"}, {}, "", ""},
  };
  for (const AnswerCase& c : cases) {
    SubscriptionBook book;
    book.Reset({"FO_A_2105_0", "FO_B_0"});
    const SubscriptionAnswerReport report = book.ApplyAnswer(Answer(c.confirmed, c.refused), c.errorCode);
    EXPECT_EQ(book.Pending(), c.pendingAfter) << c.name;
    EXPECT_EQ(book.Subscribed(), c.subscribedAfter) << c.name;
    EXPECT_EQ(report.hasConfirmed, !c.confirmedText.empty()) << c.name;
    EXPECT_EQ(report.hasRefused, !c.refusedText.empty()) << c.name;
    EXPECT_EQ(report.confirmedText, c.confirmedText) << c.name;
    EXPECT_EQ(report.refusedText, c.refusedText) << c.name;
  }
}

TEST(SubscriptionBookTest, OnlyTheFirstOfTwoEqualEntriesIsAnswered) {
  SubscriptionBook book;
  book.Reset({"FO_A_0", "FO_A_0"});
  book.ApplyAnswer(Answer({"FO_A"}, {}), 0);
  EXPECT_EQ(book.Pending(), Codes{"FO_A_0"});
  EXPECT_EQ(book.Subscribed(), Codes{"FO_A_0"});
}

TEST(SubscriptionBookTest, RequestCarriesPendingCodesWithoutTheirSuffix) {
  SubscriptionBook book;
  book.Reset({"FO_A_2105_0", "FO_B_0", "odd-entry", "FO_C_1"});
  EXPECT_EQ(book.CodesToSend(), (Codes{"FO_A_2105", "FO_B"}));
  EXPECT_EQ(FormatCodeList(text::kSubscribeTitle, book.CodesToSend()), "订阅列表[FO_A_2105 FO_B ]");

  Codes sent;
  EXPECT_EQ(book.SendPending([&](const Codes& codes) { sent = codes; }), (Codes{"FO_A_2105", "FO_B"}));
  EXPECT_EQ(sent, (Codes{"FO_A_2105", "FO_B"}));
  // Sending does not change the pending list: only answers do.
  EXPECT_EQ(book.Pending().size(), 4u);
}

TEST(SubscriptionBookTest, NothingIsSentWithoutPendingCodes) {
  SubscriptionBook book;
  bool called = false;
  EXPECT_TRUE(book.SendPending([&](const Codes&) { called = true; }).empty());
  EXPECT_FALSE(called);
  EXPECT_FALSE(book.HasPending());
}

TEST(SubscriptionBookTest, ResetForgetsEarlierConfirmations) {
  SubscriptionBook book;
  book.Reset({"FO_A_2105_0", "FO_B_0"});
  book.ApplyAnswer(Answer({"FO_A_2105"}, {"FO_B"}), 0);
  ASSERT_FALSE(book.HasPending());

  book.Reset({"FO_A_2105_0", "FO_B_0"});
  EXPECT_EQ(book.Pending(), (Codes{"FO_A_2105_0", "FO_B_0"}));
  EXPECT_TRUE(book.Subscribed().empty());
}

}  // namespace
}  // namespace halvern::data
