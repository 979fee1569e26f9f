/*
 * Tests string helpers: splitting on a delimiter, unique ids built from a date-time and a counter,
 * and the escaping that keeps outside text to one log line. Split and the escaping are checked
 * against tables of inputs, the id counter across consecutive calls and across threads.
 */
#include "wyncote/StringUtil.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

// The cases show a trailing comma adding an empty last piece whatever the delimiter, while a
// trailing delimiter other than a comma adds none.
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
  // tm_mon counts from 0, so 2 is the third month.
  local.tm_mon = 2;
  local.tm_mday = 12;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  // Fourteen date-time digits, then the counter zero-padded to at least three digits; wider
  // counters are printed in full, as 1234567 gives seven digits after the fourteen.
  EXPECT_EQ(FormatUniqueId(seconds, 0), "20260312090507000");
  EXPECT_EQ(FormatUniqueId(seconds, 999), "20260312090507999");
  EXPECT_EQ(FormatUniqueId(seconds, 1000), "202603120905071000");
  EXPECT_EQ(FormatUniqueId(seconds, 1234567), "202603120905071234567");
}

TEST(MakeUniqueIdTest, CounterGrowsByOnePerId) {
  const std::string first = MakeUniqueId();
  const std::string second = MakeUniqueId();
  ASSERT_GE(first.size(), 17u);
  // substr(14) skips the date-time digits, leaving the counter, which rises by one between
  // consecutive calls.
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
  // The set drops duplicates, so its size equals the total only if every id made on every thread
  // differs.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace

namespace {

TEST(TextForLogTest, OutsideTextKeepsToItsLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain 淺色 text \"quoted\"", "plain 淺色 text \"quoted\""},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f"},
      // A backslash that came in cannot pass for an escape.
      {"name\\r\\n2026-12-15", "name\\\\r\\\\n2026-12-15"},
      {"nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9 nbsp\xC2\xA0",
       "nel\\u0085 ls\\u2028 ps\\u2029 nbsp\xC2\xA0"},
      // Invisible and bidirectional format characters.
      {"rlo\xE2\x80\xAEgnp.exe", "rlo\\u202egnp.exe"},
      {"\xE2\x80\x8B\xE2\x80\x8F\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9\xEF\xBB\xBF",
       "\\u200b\\u200f\\u202a\\u2066\\u2069\\ufeff"},
      // Bytes outside valid UTF-8, each on its own; a lone lead byte does
      // not swallow the escape after it.
      {"cut\xC2", "cut\\xc2"},
      {"\xC2\\n", "\\xc2\\\\n"},
      {"\xE4\xB8\x80\xFF\xE4\xB8", "\xE4\xB8\x80\\xff\\xe4\\xb8"},
      {"\xC0\xAF overlong", "\\xc0\\xaf overlong"},
      {"\xED\xA0\x80 surrogate", "\\xed\\xa0\\x80 surrogate"},
      {"\xF4\x90\x80\x80 too high", "\\xf4\\x90\\x80\\x80 too high"},
      {"\xF0\x9F\x98\x80 emoji", "\xF0\x9F\x98\x80 emoji"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextForLog(c.first), c.second) << c.first;
}

TEST(TextForLogTest, ALimitCutsBeforeACharacterThatWouldNotFit) {
  EXPECT_EQ(TextForLog("abcdef", 6), "abcdef");
  EXPECT_EQ(TextForLog("abcdefg", 6), "abcdef...");
  // 一 is three bytes: it is left out whole, never cut in two.
  EXPECT_EQ(TextForLog("abcde\xE4\xB8\x80", 6), "abcde...");
  // The limit counts input bytes: 'a' and CR fill 2, and the escape then writes them as three
  // output bytes before the dots.
  EXPECT_EQ(TextForLog("a\r\n", 2), "a\\r...");
  // 256 bytes kept plus three dots gives 259.
  EXPECT_EQ(TextForLog(std::string(100000, 'x'), 256).size(), 259u);
}

TEST(TextForLogTest, ControlCharactersAreTold) {
  const std::pair<std::string, bool> cases[] = {
      {"plain.png", false},        {"a\r\nb.png", true},     {"a\x7f.png", true}, {"a\xC2\x85.png", true},
      {"a\xE2\x80\xA8.png", true}, {"a\xC2\xA0.png", false}, {"cut\xC2", false},  {"a\\b", false},
  };
  // Controls are C0 bytes, DEL, NEL and the line separator; a no-break space, a cut lead byte and
  // a backslash do not count.
  for (const auto& c : cases) EXPECT_EQ(HoldsControlCharacters(c.first), c.second) << c.first;
}

}  // namespace
