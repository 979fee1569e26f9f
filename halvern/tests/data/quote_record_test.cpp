/*
 * Tests how BuildQuoteRecord fills the 228-byte tagQuoteData record from a QuoteDetailField, how a
 * contract code splits into commodity and contract numbers, and how prices are rounded to a
 * commodity's decimals. Records are compared byte by byte with images written by Put. Rounding is
 * checked on fixed cases, against a printf-and-strtod reference on a random sample, and under a
 * numeric locale with a decimal comma.
 */
#include "data/QuoteRecord.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "wyncote/StringUtil.h"

namespace halvern::data {
namespace {

// Writes a value at an offset of a 228-byte image, little-endian as the
// machine is.
template <class T>
void Put(unsigned char* image, std::size_t offset, T value) {
  // memcpy is used because the layout has no padding: doubles start at offsets such as 2 and 10,
  // which a typed store could not rely on.
  std::memcpy(image + offset, &value, sizeof(value));
}

// Each field gets a distinct value, so a field written to the wrong offset shows in the byte
// check. The fields marked "not passed" have no place in the record.
QuoteDetailField SampleQuote() {
  QuoteDetailField quote;
  quote.set_contract_code("FO_CL_2105");
  quote.set_time_flag(1700000000123ULL);
  quote.set_pre_settle(3.01);
  quote.set_pre_closing(3.02);
  quote.set_last(3.14159);
  quote.set_open(3.03);
  quote.set_low(1.5);   // not passed
  quote.set_high(9.5);  // not passed
  quote.set_last_vol(4);
  quote.set_volume(5000);
  quote.set_position(600);
  quote.set_ask_price(3.1);
  quote.set_ask_vol(7);
  quote.set_bid_price(3.125);
  quote.set_bid_vol(8);
  quote.set_src_type("CTP");
  quote.set_gw_recv_time(11);
  quote.set_gw_send_time(12);
  quote.set_front_recv_time(13);
  quote.set_turnover(14);       // not passed
  quote.set_turnover_rate(15);  // not passed
  return quote;
}

TEST(QuoteRecordTest, EveryByteOfTheRecord) {
  tagQuoteData record;
  // Filling with 0xEE first shows that every byte is written, including the tails of the text
  // fields and their padding.
  std::memset(&record, 0xEE, sizeof(record));
  BuildQuoteRecord(SampleQuote(), 0x0102, -5, 1700000000999ULL, record);
  // With 2 decimals, last 3.14159 becomes 3.14, bid 3.125 becomes 3.12, and ask 3.1 stays as it
  // is.
  RoundQuotePrices(record, 2);

  // Zero-initialised, so every text field is expected to be zero after its characters.
  unsigned char expected[228] = {};
  Put<uint16_t>(expected, 0, 0x0102);
  Put<double>(expected, 2, 3.14);
  Put<double>(expected, 10, 5000);
  Put<uint64_t>(expected, 18, 1700000000123ULL);
  Put<double>(expected, 26, 3.03);
  std::memcpy(expected + 34, "CL", 2);
  std::memcpy(expected + 54, "2105", 4);
  Put<double>(expected, 74, 3.1);
  Put<double>(expected, 82, 3.12);  // 3.125 is an exact tie: it goes to the even digit
  Put<double>(expected, 90, 600);
  Put<double>(expected, 98, 7);
  Put<double>(expected, 106, 8);
  Put<double>(expected, 114, 3.01);
  Put<double>(expected, 122, 3.02);
  Put<double>(expected, 130, 4);
  std::memcpy(expected + 138, "FO_CL_2105", 10);
  std::memcpy(expected + 168, "CTP", 3);
  Put<uint64_t>(expected, 188, 11);
  Put<uint64_t>(expected, 196, 12);
  Put<uint64_t>(expected, 204, 13);
  Put<int64_t>(expected, 212, -5);  // the envelope's stamp, bits unchanged
  Put<uint64_t>(expected, 220, 1700000000999ULL);

  const auto* actual = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t offset = 0; offset < sizeof(expected); ++offset) {
    EXPECT_EQ(actual[offset], expected[offset]) << "offset " << offset;
  }
}

TEST(QuoteRecordTest, ContractCodeTokens) {
  struct TokenCase {
    std::string code;
    std::string commodityNo;
    std::string contractNo;
    std::string contractCode;  // as stored in the record
  };
  const std::string long30(30, 'x');
  const std::string token20(20, 'T');
  // The code splits on underscores. The commodity number is the second piece when there are at
  // least two; the contract number is the third only when there are exactly three. A piece of 20
  // characters or more leaves its field empty, and a code of 30 characters or more leaves
  // contract_code empty.
  const std::vector<TokenCase> cases = {
      {"FO_CL_2105", "CL", "2105", "FO_CL_2105"},
      {"FO_CL", "CL", "", "FO_CL"},
      {"FO_CL_2105_A", "CL", "", "FO_CL_2105_A"},
      {"FO", "", "", "FO"},
      {"", "", "", ""},
      {"FO__2105", "", "2105", "FO__2105"},
      {"FO_CL_", "CL", "", "FO_CL_"},
      {"FO_CL,", "CL,", "", "FO_CL,"},  // a trailing comma adds an empty piece
      {"FO_CL_2105,", "CL", "", "FO_CL_2105,"},
      {long30, "", "", ""},
      {"FO_" + token20 + "_1", "", "1", ""},  // 24 characters: the code fits, the token does not
      {"FO_" + std::string(19, 'T') + "_1", std::string(19, 'T'), "1", "FO_" + std::string(19, 'T') + "_1"},
  };
  for (const TokenCase& c : cases) {
    QuoteDetailField quote;
    quote.set_contract_code(c.code);
    tagQuoteData record;
    BuildQuoteRecord(quote, 1, 0, 0, record);
    EXPECT_EQ(std::string(record.commodity_no), c.commodityNo) << c.code;
    EXPECT_EQ(std::string(record.contract_no), c.contractNo) << c.code;
    EXPECT_EQ(std::string(record.contract_code), c.code.size() < 30 ? c.code : "") << c.code;

    // The same pieces as the utility library's Split gives.
    const auto pieces = Split(c.code, '_');
    EXPECT_EQ(std::string(SplitContractCode(c.code).commodityNo), pieces.size() > 1 ? pieces[1] : "")
        << c.code;
    EXPECT_EQ(std::string(SplitContractCode(c.code).contractNo), pieces.size() == 3 ? pieces[2] : "")
        << c.code;
  }

  QuoteDetailField quote = SampleQuote();
  // A 20-character source type does not fit, so only that field stays empty.
  quote.set_src_type(token20);
  tagQuoteData record;
  BuildQuoteRecord(quote, 1, 0, 0, record);
  EXPECT_STREQ(record.src_type, "");
  EXPECT_STREQ(record.contract_code, "FO_CL_2105") << "the rest of the record is still filled";
}

TEST(QuoteRecordTest, RoundingToTheCommoditysDecimals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct RoundCase {
    double value;
    uint32_t decimals;
    double expected;
  };
  // Ties go to the even digit: 2.5 gives 2, 3.5 gives 4, 0.125 gives 0.12. Infinities, 1e300, and
  // decimals past a double's precision come back unchanged. 1/3 at 17 places reads back as the
  // same double.
  const std::vector<RoundCase> cases = {
      {3.14159, 2, 3.14},     {3.1, 2, 3.1},    {123.456, 0, 123},
      {99.9, 0, 100},         {2.5, 0, 2},      {3.5, 0, 4},
      {-2.345, 1, -2.3},      {0.0, 3, 0.0},    {1e300, 2, 1e300},
      {-inf, 2, -inf},        {inf, 0, inf},    {5e-324, 4000000000u, 5e-324},
      {1e-300, 1100, 1e-300}, {0.125, 2, 0.12}, {1.0 / 3, 17, 0.33333333333333331},
  };
  for (const RoundCase& c : cases) {
    EXPECT_EQ(RoundToDecimals(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
  }
  EXPECT_TRUE(std::isnan(RoundToDecimals(nan, 2)));
  EXPECT_TRUE(std::signbit(RoundToDecimals(-0.001, 2))) << "-0.001 prints as -0.00";

  tagQuoteData record;
  QuoteDetailField quote = SampleQuote();
  quote.set_last(nan);
  quote.set_ask_price(123.456);
  quote.set_bid_price(99.9);
  quote.set_open(123.456);
  // Set up so that all three rounded prices and open round differently: NaN stays NaN, 123.456
  // gives 123, and 99.9 gives 100.
  BuildQuoteRecord(quote, 1, 0, 0, record);
  RoundQuotePrices(record, 0);  // an unknown commodity has 0 decimals
  const double last = record.last;
  const double ask = record.ask_price;
  const double bid = record.bid_price;
  const double open = record.open;
  EXPECT_TRUE(std::isnan(last));
  EXPECT_EQ(ask, 123);
  EXPECT_EQ(bid, 100);
  EXPECT_EQ(open, 123.456) << "only last, ask and bid are rounded";
}

// The reference: print with "%.*f" and read back with strtod, in the C locale.
double PrintfRoundTrip(double value, int decimals) {
  // The first call, without a buffer, returns the length needed, so the second call never
  // truncates. %.*f takes an int precision, which is why decimals is an int here.
  const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  // strtod parses the printed text as a number; the random test runs in the C locale.
  return std::strtod(text.c_str(), nullptr);
}

// Comparing bits tells -0.0 from 0.0, which == would not.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

TEST(QuoteRecordTest, EqualsThePrintfRoundTripOnARandomSample) {
  std::mt19937_64 random(20261214);
  std::uniform_int_distribution<uint64_t> anyBits;
  std::uniform_real_distribution<double> prices(-100000.0, 100000.0);
  std::uniform_int_distribution<int> exponents(-30, 30);
  std::uniform_int_distribution<int> smallDecimals(0, 12);
  std::uniform_int_distribution<int> kind(0, 9);
  constexpr int kSamples = 300000;
  int mismatches = 0;
  for (int i = 0; i < kSamples; ++i) {
    double value = 0;
    int decimals = smallDecimals(random);
    // Kind 0 draws any bit pattern with up to 399 decimals, and kind 1 values near the third
    // decimal with 3 decimals. Kind 2 scales prices by 10^-30 to 10^30. The other kinds are plain
    // prices with 0 to 12 decimals.
    switch (kind(random)) {
      case 0: {  // any bit pattern: subnormals, huge values, NaN
        const uint64_t bits = anyBits(random);
        std::memcpy(&value, &bits, sizeof(value));
        decimals = static_cast<int>(anyBits(random) % 400);
        break;
      }
      case 1:  // exact ties of the decimal grid
        value = std::round(prices(random) * 1000) / 1000 + 0.0005;
        decimals = 3;
        break;
      case 2:
        value = prices(random) * std::pow(10.0, exponents(random));
        break;
      default:
        value = prices(random);
        break;
    }
    const double ours = RoundToDecimals(value, static_cast<uint32_t>(decimals));
    const double reference = PrintfRoundTrip(value, decimals);
    // NaN is judged only as being NaN, since its bits need not match what strtod reads back from
    // the printed text.
    const bool same = std::isnan(value) ? std::isnan(ours) : SameBits(ours, reference);
    // Every mismatch is counted, but only the first five are reported, so the output stays short.
    if (!same && ++mismatches <= 5) {
      ADD_FAILURE() << "value " << value << " decimals " << decimals << ": " << ours << " vs " << reference;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A locale with a decimal comma, compiled into a temporary folder, since a
// bare machine has none installed; the test is skipped without the tools.
bool UseDecimalCommaLocale() {
  // localedef compiles the locale into the test's temporary folder, and LOCPATH makes setlocale
  // look there. If the tools or setlocale fail, the function returns false and the test is
  // skipped.
  const std::string folder = ::testing::TempDir() + "halvern_data_locale";
  const std::string command =
      "mkdir -p " + folder + " && localedef -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  setenv("LOCPATH", folder.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(QuoteRecordTest, RoundingIgnoresTheProcesssNumericLocale) {
  if (!UseDecimalCommaLocale()) GTEST_SKIP() << "cannot build a locale with a decimal comma here";
  // Every value is taken while the decimal-comma locale is active. The locale is reset before any
  // assertion, so a failing ASSERT cannot leave it set for later tests.
  char printed[16];
  std::snprintf(printed, sizeof(printed), "%.2f", 3.14159);
  const double rounded = RoundToDecimals(3.14159, 2);
  const double roundedTie = RoundToDecimals(2.5, 0);
  // More decimals than the fast path handles: the printed text is used.
  const double manyDecimals = RoundToDecimals(3.14159265, 6);
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  // "3,14" shows the locale was active, so matching rounded values show RoundToDecimals does not
  // depend on it.
  ASSERT_STREQ(printed, "3,14") << "the locale is in effect";
  EXPECT_EQ(rounded, 3.14);
  EXPECT_EQ(roundedTie, 2);
  EXPECT_EQ(manyDecimals, 3.141593);
}

}  // namespace
}  // namespace halvern::data
