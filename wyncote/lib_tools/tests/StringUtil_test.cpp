#include "wyncote/StringUtil.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

TEST(SplitTest, Cases) {
  using Pieces = std::vector<std::string>;
  const struct {
    std::string text;
    char delimiter;
    Pieces pieces;
  } cases[] = {
      {"FO_CL_2503", '_', {"FO", "CL", "2503"}},
      {"FO__2503", '_', {"FO", "", "2503"}},
      {"_CL", '_', {"", "CL"}},
      {"FO_CL_", '_', {"FO", "CL"}},  // a trailing delimiter gives no empty piece
      {"", '_', {}},
      {"FO", '_', {"FO"}},
      {"FO_CL,", '_', {"FO", "CL,", ""}},  // a final comma adds an empty piece
      {"a,b,", ',', {"a", "b", ""}},
      {",", ',', {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.delimiter), c.pieces) << '"' << c.text << '"';
}

TEST(MakeUniqueIdTest, FormatsDateTimeAndCounter) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 12;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  EXPECT_EQ(FormatUniqueId(seconds, 0), "20260312090507000");
  EXPECT_EQ(FormatUniqueId(seconds, 999), "20260312090507999");
  EXPECT_EQ(FormatUniqueId(seconds, 1000), "202603120905071000");
  EXPECT_EQ(FormatUniqueId(seconds, 1234567), "202603120905071234567");
}

TEST(MakeUniqueIdTest, CounterGrowsByOnePerId) {
  const std::string first = MakeUniqueId();
  const std::string second = MakeUniqueId();
  ASSERT_GE(first.size(), 17u);
  EXPECT_EQ(std::stoull(second.substr(14)), std::stoull(first.substr(14)) + 1);
  EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos);
}

TEST(MakeUniqueIdTest, UniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(MakeUniqueId());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& ids : made) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
