/*
 * Tests charset conversion: GBK as the default ANSI charset, one '?' per bad or unconvertible
 * character, a converter kept open giving the same result as ConvertCharset, the environment
 * variable choosing the charset, and input far longer than the conversion buffer.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

const std::string kGbkQuoteSoftware = "\xC6\xDA\xBB\xF5\xD0\xD0\xC7\xE9\xC8\xED\xBC\xFE";  // 期货行情软件

// Sets ZENTREL_ANSI_CHARSET for one scope.
class ScopedCharset {
 public:
  // Overwrites any existing value; the destructor unsets the variable rather than restoring it, so
  // later tests run with the default.
  explicit ScopedCharset(const char* charset) { setenv("ZENTREL_ANSI_CHARSET", charset, 1); }
  ~ScopedCharset() { unsetenv("ZENTREL_ANSI_CHARSET"); }
};

TEST(CodePageTest, AnsiIsGbkByDefault) {
  // Cleared so the default applies whatever the environment of the test run holds.
  unsetenv("ZENTREL_ANSI_CHARSET");
  EXPECT_EQ(platform::AnsiCharset(), "GBK");
  EXPECT_EQ(platform::Utf8ToAnsiCodePage("期货行情软件"), kGbkQuoteSoftware);
  EXPECT_EQ(platform::AnsiCodePageToUtf8(kGbkQuoteSoftware), "期货行情软件");
}

TEST(CodePageTest, UnconvertibleAndInvalidBytesBecomeQuestionMarks) {
  unsetenv("ZENTREL_ANSI_CHARSET");
  // In the last case an invalid byte between two complete characters costs exactly one '?', and
  // the characters on both sides still convert.
  const struct {
    std::string utf8;
    std::string ansi;
  } cases[] = {
      {"a\xF0\x9F\x98\x80"
       "b",
       "a?b"},  // a character GBK lacks
      {"a\xFF"
       "b",
       "a?b"},              // not UTF-8
      {"a\xE6\x9C", "a?"},  // cut inside a character
      {"\xE6\x9C\x9F\xFF\xE8\xB4\xA7", "\xC6\xDA?\xBB\xF5"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Utf8ToAnsiCodePage(c.utf8), c.ansi);
}

// A converter that passes ASCII runs through unconverted gives what the
// conversion of the whole text gives, including around bad bytes.
TEST(CodePageTest, ConverterKeptOpenGivesTheWholeTextConversion) {
  // Mixes ASCII runs with non-ASCII, invalid and cut-off sequences, an embedded NUL (kept by
  // passing the length 15 explicitly) and the empty string.
  const std::string texts[] = {
      "期货行情软件",
      "2026-03-12 09:05:07 045 [DEBUG] a.cpp(1): 收到行情 FO_CU_2503 last=1.00",
      "a\xF0\x9F\x98\x80"
      "b\xFF(c\xE6\x9C",
      "\xC3(",
      std::string("nul\0inside 行", 15),
      "",
  };
  // UTF-16LE changes every ASCII byte, so that converter never takes the pass-through path.
  for (const char* to : {"GBK", "UTF-16LE", "ISO-2022-JP"}) {
    platform::CharsetConverter converter("UTF-8", to);
    for (const std::string& text : texts) {
      // The prefix checks that ConvertAppend appends instead of replacing.
      std::string appended = "kept ";
      converter.ConvertAppend(text.data(), text.size(), appended);
      EXPECT_EQ(appended, "kept " + platform::ConvertCharset(text, "UTF-8", to)) << to << ": " << text;
      EXPECT_EQ(converter.Convert(text), platform::ConvertCharset(text, "UTF-8", to)) << to << ": " << text;
    }
  }
}

TEST(CodePageTest, EnvironmentChoosesAnotherCharset) {
  {
    ScopedCharset charset("UTF-8");
    EXPECT_EQ(platform::Utf8ToAnsiCodePage("期货"), "期货");
  }
  {
    ScopedCharset charset("ISO-8859-1");
    // The accented character has a one-byte form in this charset; the Chinese one has none and
    // becomes '?'.
    EXPECT_EQ(platform::Utf8ToAnsiCodePage("caf\xC3\xA9 期"), "caf\xE9 ?");
  }
  {
    ScopedCharset charset("NO-SUCH-CHARSET");
    // iconv_open fails for this name, so the text comes back unchanged.
    EXPECT_EQ(platform::Utf8ToAnsiCodePage("text"), "text");  // unchanged when unavailable
  }
}

TEST(CodePageTest, LongTextsConvertWhole) {
  std::string utf8;
  std::string gbk;
  // 2000 copies of 18 UTF-8 bytes give 36000 bytes of input and 24000 bytes of GBK, many times the
  // 1024-byte buffer, so the E2BIG path runs repeatedly.
  for (int i = 0; i < 2000; ++i) {
    utf8 += "期货行情软件";
    gbk += kGbkQuoteSoftware;
  }
  EXPECT_EQ(platform::Utf8ToAnsiCodePage(utf8), gbk);
}

}  // namespace
