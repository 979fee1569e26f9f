#include "data/SubscriptionBook.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string_view>
#include <unordered_map>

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

TEST(SubscriptionBookTest, EqualEntriesAreAnsweredOldestFirstAcrossAnswers) {
  SubscriptionBook book;
  book.Reset({"FO_A_0", "FO_B_0", "FO_A_0", "FO_C_0", "FO_A_0"});
  book.ApplyAnswer(Answer({"FO_A", "FO_C"}, {"FO_A"}), 0);
  EXPECT_EQ(book.Pending(), (Codes{"FO_B_0", "FO_A_0"}));
  EXPECT_EQ(book.Subscribed(), (Codes{"FO_A_0", "FO_C_0"}));
  book.ApplyAnswer(Answer({"FO_A", "FO_A", "FO_B"}, {}), 0);
  EXPECT_TRUE(book.Pending().empty());
  EXPECT_EQ(book.Subscribed(), (Codes{"FO_A_0", "FO_C_0", "FO_A_0", "FO_B_0"}));
  EXPECT_TRUE(book.CodesToSend().empty());
  EXPECT_FALSE(book.HasPending());
}

// CPU seconds of the calling thread: other threads of a busy machine do not
// count.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The smallest CPU time of a few runs of `work`, each after its own `prepare`.
template <class Prepare, class Work>
double LeastCpuSeconds(Prepare&& prepare, Work&& work) {
  double least = 0;
  for (int run = 0; run < 3; ++run) {
    prepare();
    const double start = ThreadCpuSeconds();
    work();
    const double took = ThreadCpuSeconds() - start;
    if (run == 0 || took < least) least = took;
  }
  return least;
}

// The work of applying an answer grows with the answer, not with the product
// of the answer and the pending list: a server's answer of 200,000 codes
// would otherwise hold the subscription lock for many seconds. Measured
// against a linear reference in the same run: an index of the pending
// entries built and every code of the answer looked up and taken out of it,
// one hash look-up per code. A search through the pending list per code
// takes hundreds of times as long at this size.
TEST(SubscriptionBookTest, AnAnswerIsAppliedInLinearSteps) {
  constexpr std::size_t kCodes = 40000;
  constexpr double kMaxRatio = 50;
  Codes codes, entries, reversed;
  for (std::size_t i = 0; i < kCodes; ++i) {
    codes.push_back("FO_G" + std::to_string(i) + "_2501");
    entries.push_back(codes.back() + "_0");
  }
  reversed.assign(codes.rbegin(), codes.rend());
  const Codes sameCode(kCodes, "FO_S_2501");
  struct Case {
    const char* name;
    Codes pending;
    Codes confirmed;
    Codes refused;
  } cases[] = {
      {"in the order asked for", entries, codes, {}},
      {"in reverse order", entries, reversed, {}},
      {"refused", entries, {}, codes},
      {"one code pending many times", Codes(kCodes, "FO_S_2501_0"), sameCode, {}},
      {"half now, half later", entries, Codes(codes.begin(), codes.begin() + kCodes / 2), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RspSubscribedField answer = Answer(c.confirmed, c.refused);
    std::unordered_multimap<std::string_view, std::size_t> index;
    Codes kept;
    std::size_t taken = 0;
    const double reference = LeastCpuSeconds(
        [&] {
          index.clear();
          Codes().swap(kept);
          taken = 0;
        },
        [&] {
          index.reserve(c.pending.size());
          for (std::size_t i = 0; i < c.pending.size(); ++i) {
            const std::string_view entry = c.pending[i];
            index.emplace(entry.substr(0, entry.size() - 2), i);  // without "_0"
          }
          for (const Codes* list : {&c.confirmed, &c.refused}) {
            for (const std::string& code : *list) {
              const auto at = index.find(code);
              if (at == index.end()) continue;
              if (list == &c.confirmed) kept.push_back(c.pending[at->second]);
              index.erase(at);
              ++taken;
            }
          }
        });
    ASSERT_EQ(taken, c.confirmed.size() + c.refused.size());
    SubscriptionBook book;
    const double apply =
        LeastCpuSeconds([&] { book.Reset(c.pending); }, [&] { book.ApplyAnswer(answer, 0); });
    EXPECT_LE(apply, kMaxRatio * reference)
        << "apply " << apply << " s, linear reference " << reference << " s";
    const std::size_t answerSize = c.confirmed.size() + c.refused.size();
    EXPECT_EQ(book.Pending().size(), c.pending.size() - answerSize);
    EXPECT_EQ(book.Subscribed().size(), c.confirmed.size());
  }
}

TEST(SubscriptionBookTest, AListOfCodesIsCutWithTheCountOfTheRest) {
  EXPECT_EQ(FormatCodeList(text::kSubscribeTitle, {}), "订阅列表[]");
  Codes many;
  for (int i = 0; i < 200004; ++i) many.push_back("FO_G" + std::to_string(i));
  const std::string cut = FormatCodeList(text::kSubscribeTitle, many);
  EXPECT_EQ(cut.rfind("订阅列表[FO_G0 FO_G1 ", 0), 0u);
  const std::string tail = "FO_G99 (" + std::to_string(200004 - kMaxListedCodes) + " more)]";
  EXPECT_EQ(cut.substr(cut.size() - tail.size()), tail);
  // Long codes meet the byte bound first; one longer than the bound is
  // counted, not written.
  const Codes longCodes(50, std::string(1000, 'x'));
  const std::string byBytes = FormatCodeList(text::kConfirmedTitle, longCodes);
  EXPECT_LE(byBytes.size(), std::string(text::kConfirmedTitle).size() + kMaxListedCodeBytes + 20);
  EXPECT_NE(byBytes.find("(46 more)]"), std::string::npos);
  EXPECT_EQ(FormatCodeList(text::kRefusedTitle, {std::string(kMaxListedCodeBytes + 1, 'y')}),
            "订阅失败列表[(1 more)]");
}

// An answer's codes are listed even when no pending entry matches them: what
// the server puts into a code stays on the list's line.
TEST(SubscriptionBookTest, CodesFromTheServerAreEscapedInTheList) {
  EXPECT_EQ(FormatCodeList(text::kRefusedTitle, {"FO_A\r\n1999-01-01 [INFO] x", "FO_B\\"}),
            "订阅失败列表[FO_A\\r\\n1999-01-01 [INFO] x FO_B\\\\ ]");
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
