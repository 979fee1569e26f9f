// End to end: three simulated quote servers, the library's sessions, and the
// host's view through the data-path exports: every pushed quote reaches the
// quote callback in order per source and none after UnInit, the merged
// commodity table, K-lines with the caller's capacity, trading time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "HalvernLibrary.h"
#include "QuoteDelivery.h"
#include "quotesim/QuoteSimulator.h"
#include "support/HalvernTestSupport.h"

namespace halvern::data {
namespace {

using namespace std::chrono_literals;

constexpr int kSources = 3;
constexpr int kQuotesPerSource = 1000;
// A commodity number of 20 bytes: too long for the records' 20-byte fields.
const std::string kLongNumber(20, 'L');

// What the host's callback saw; the callback is a plain C function.
struct Received {
  std::mutex mutex;
  std::vector<tagQuoteData> quotes;
  std::atomic<bool> unInitReturned{false};
  std::atomic<int> afterUnInit{0};
};
Received g_received;

void RecordQuote(const tagQuoteData* quote) {
  if (g_received.unInitReturned.load()) g_received.afterUnInit.fetch_add(1);
  std::lock_guard<std::mutex> lock(g_received.mutex);
  g_received.quotes.push_back(*quote);
}

std::size_t ReceivedCount() {
  std::lock_guard<std::mutex> lock(g_received.mutex);
  return g_received.quotes.size();
}

quotesim::CommodityDefinition Commodity(const std::string& number, uint32_t index, uint32_t dotSize,
                                        const std::vector<quotesim::ContractDefinition>& contracts) {
  quotesim::CommodityDefinition definition;
  definition.index = index;
  definition.commodity_no = number;
  definition.commodity_name = number + " 合约";
  definition.dot_size = dotSize;
  definition.contracts = contracts;
  // Trading all day on weekdays.
  definition.segments = {{1, "00:00:00"}, {1, "23:59:59"}};
  return definition;
}

// Seconds since 1970 of the next local `weekday` (0 Sunday) at noon.
int64_t NextWeekdayNoon(int weekday) {
  std::time_t now = std::time(nullptr);
  for (int ahead = 1; ahead <= 7; ++ahead) {
    std::time_t day = now + ahead * 86400;
    std::tm local{};
    localtime_r(&day, &local);
    if (local.tm_wday == weekday) {
      local.tm_hour = 12;
      local.tm_min = local.tm_sec = 0;
      local.tm_isdst = -1;
      return static_cast<int64_t>(std::mktime(&local));
    }
  }
  return 0;
}

class QuoteForwardingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::vector<quotesim::CommodityDefinition>> lists = {
        {Commodity("CL", 2, 2, {{"2104", 0}, {"2105", 1}}), Commodity("GC", 1, 1, {{"2106", 1}})},
        {Commodity("CL", 2, 2, {{"2105", 1}}), Commodity("SI", 3, 3, {{"2107", 1}})},
        {Commodity("CL", 4, 2, {{"2106", 1}}), Commodity(kLongNumber, 5, 2, {{"2105", 1}})},
    };
    std::string sources;
    for (int i = 0; i < kSources; ++i) {
      quotesim::Options options;
      options.quote_rate = 0;  // only the quotes the test pushes
      options.seed = static_cast<uint64_t>(i + 1);
      options.commodities = lists[static_cast<std::size_t>(i)];
      m_servers.push_back(std::make_unique<quotesim::QuoteSimulator>(options));
      ASSERT_TRUE(m_servers.back()->Start()) << m_servers.back()->LastError();
      sources += "<src name=\"source" + std::to_string(i + 1) + "\" ip=\"127.0.0.1\" port=\"" +
                 std::to_string(m_servers.back()->Port()) +
                 "\" username=\"demo\" password=\"demo\" level=\"4\"/>";
    }
    m_folder.Write("config.xml", "<root><srcs>" + sources + "</srcs></root>");
    {
      std::lock_guard<std::mutex> lock(g_received.mutex);
      g_received.quotes.clear();
    }
    g_received.unInitReturned = false;
    g_received.afterUnInit = 0;
    SetQuoteCallback(&RecordQuote);
    // Every source answers: with the documented ready wait each first
    // attempt ends when its source is ready, however slow the machine, and
    // no retry replaces a connection that readied just after a short wait.
    SessionTimings timings = test::FastTimings();
    timings.readyWait = SessionTimings().readyWait;
    ASSERT_EQ(HalvernLibrary::Instance().InitWith(m_folder.File("config.xml"), timings), 0);
    for (const auto& session : HalvernLibrary::Instance().Sessions()) {
      ASSERT_TRUE(session->IsReady()) << "source " << session->Id();
    }
  }

  void TearDown() override {
    HalvernLibrary::Instance().UnInit();
    SetQuoteCallback(nullptr);
    for (auto& server : m_servers) server->Stop();
  }

  static quotesim::QuoteFields Quote(const std::string& code, int sequence) {
    quotesim::QuoteFields quote;
    quote.contract_code = code;
    quote.time_flag = 1700000000000ULL + static_cast<uint64_t>(sequence);
    quote.last = 100 + sequence + 0.123456;
    quote.volume = sequence;
    quote.src_type = "SIM";
    return quote;
  }

  test::TempDir m_folder;
  std::vector<std::unique_ptr<quotesim::QuoteSimulator>> m_servers;
};

const char* const kCodes[kSources] = {"FO_CL_2105", "FO_SI_2107", "FO_CL_2106"};

TEST_F(QuoteForwardingTest, EveryQuoteArrivesInOrderPerSourceAndNoneAfterUnInit) {
  // A server pushes a quote only to connections subscribed to its contract;
  // a ready session may not have subscribed yet.
  for (int i = 0; i < kSources; ++i) {
    ASSERT_TRUE(m_servers[static_cast<std::size_t>(i)]->WaitForSubscribed(kCodes[i], test::kWaitLimit))
        << kCodes[i];
  }
  std::vector<std::thread> pushers;
  for (int i = 0; i < kSources; ++i) {
    pushers.emplace_back([this, i] {
      for (int sequence = 0; sequence < kQuotesPerSource; ++sequence) {
        m_servers[static_cast<std::size_t>(i)]->PushQuote(Quote(kCodes[i], sequence));
      }
    });
  }
  for (auto& pusher : pushers) pusher.join();
  ASSERT_TRUE(test::WaitUntil([] { return ReceivedCount() >= kSources * kQuotesPerSource; }))
      << "received " << ReceivedCount();

  std::map<int, std::vector<tagQuoteData>> bySource;
  {
    std::lock_guard<std::mutex> lock(g_received.mutex);
    EXPECT_EQ(g_received.quotes.size(), static_cast<std::size_t>(kSources * kQuotesPerSource));
    for (const tagQuoteData& quote : g_received.quotes) bySource[quote.source_id].push_back(quote);
  }
  ASSERT_EQ(bySource.size(), static_cast<std::size_t>(kSources));
  for (int id = 1; id <= kSources; ++id) {
    const auto& quotes = bySource[id];
    ASSERT_EQ(quotes.size(), static_cast<std::size_t>(kQuotesPerSource)) << "source " << id;
    for (int sequence = 0; sequence < kQuotesPerSource; ++sequence) {
      const double volume = quotes[static_cast<std::size_t>(sequence)].volume;
      ASSERT_EQ(volume, sequence) << "source " << id << " out of order";
    }
    EXPECT_STREQ(quotes[0].contract_code, kCodes[id - 1]);
    EXPECT_STREQ(quotes[0].src_type, "SIM");
  }
  // Rounded to the commodity's decimals: CL has 2, SI has 3.
  const double clLast = bySource[1][0].last;
  const double siLast = bySource[2][5].last;
  EXPECT_EQ(clLast, 100.12);
  EXPECT_EQ(siLast, 105.123);
  EXPECT_STREQ(bySource[1][0].commodity_no, "CL");
  EXPECT_STREQ(bySource[1][0].contract_no, "2105");

  // UnInit while quotes are still streaming in: nothing reaches the host
  // once it has returned.
  std::atomic<bool> stop{false};
  std::thread streamer([this, &stop] {
    for (int sequence = 0; !stop.load() && sequence < 200000; ++sequence) {
      for (auto& server : m_servers) server->PushQuote(Quote("FO_CL_2105", sequence));
    }
  });
  const std::size_t before = ReceivedCount();
  EXPECT_TRUE(test::WaitUntil([before] { return ReceivedCount() > before; })) << "quotes stream in";
  HalvernLibrary::Instance().UnInit();
  g_received.unInitReturned = true;
  // Negative check: room for a late quote while the stream goes on; nothing
  // marks that one will not come.
  std::this_thread::sleep_for(200ms);
  stop = true;
  streamer.join();
  EXPECT_EQ(g_received.afterUnInit.load(), 0);
  for (auto& server : m_servers) EXPECT_TRUE(server->WaitForNoConnections(test::kWaitLimit));
}

TEST_F(QuoteForwardingTest, PrecisionOfACommodityNumberTooLongForTheRecord) {
  m_servers[2]->PushQuote(Quote("FO_" + kLongNumber + "_2105", 0));
  ASSERT_TRUE(test::WaitUntil([] { return ReceivedCount() >= 1; }));
  std::lock_guard<std::mutex> lock(g_received.mutex);
  const tagQuoteData& quote = g_received.quotes[0];
  EXPECT_STREQ(quote.commodity_no, "");
  EXPECT_STREQ(quote.contract_no, "2105");
  const double last = quote.last;
  EXPECT_EQ(last, 100.12) << "rounded to the 2 decimals of the whole commodity number";
}

TEST_F(QuoteForwardingTest, MergedCommodityTableOfAllSources) {
  HalvernLibrary& library = HalvernLibrary::Instance();
  const int size = library.GetCommoditySize();
  ASSERT_EQ(size, 5);
  std::vector<tagCommodityInfo> table(static_cast<std::size_t>(size) + 1);
  std::memset(table.data(), 0xCD, table.size() * sizeof(tagCommodityInfo));
  library.GetCommoditys(table.data(), size);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&table[5])[0], 0xCD) << "nothing beyond the capacity";

  // A commodity number that does not fit is left empty.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"GC", "2106"}, {"CL", "2105"}, {"SI", "2107"}, {"CL", "2106"}, {"", "2105"}};
  for (int i = 0; i < size; ++i) {
    EXPECT_EQ(table[i].commodity_no, expected[i].first) << i;
    EXPECT_EQ(table[i].main_contract_no, expected[i].second) << i;
    EXPECT_EQ(table[i].security_type, 1);
  }
  // CL 2105 is listed by sources 1 and 2, in the order of the session list.
  std::vector<int32_t> ids(table[1].source_ids, table[1].source_ids + 3);
  std::sort(ids.begin(), ids.begin() + 2);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(table[2].dot_size, 3u);
  EXPECT_EQ(std::string(table[0].commodity_name), test::ToGbk("GC 合约"));

  library.GetCommoditys(nullptr, 4);
  library.GetCommoditys(table.data(), -1);
}

TEST_F(QuoteForwardingTest, KlinesWithinTheCallersCapacity) {
  HalvernLibrary& library = HalvernLibrary::Instance();
  quotesim::QuoteSimulator& server = *m_servers[0];
  const std::size_t requestsBefore = server.ReceivedCount(quotesim::method::kReqHistory);

  std::vector<tagKlineData> bars(10);
  EXPECT_EQ(library.GetKlinesByCount(1, "FO_CL_2105", 1, bars.data(), 5), 5);
  EXPECT_EQ(bars[1].time_flag - bars[0].time_flag, 60u);
  EXPECT_EQ(bars[5].time_flag, 0u) << "nothing beyond the count";

  const uint64_t end = bars[4].time_flag;
  EXPECT_EQ(library.GetKlines(1, "FO_CL_2105", end - 3600, end, 1, bars.data(), 3), 3);
  EXPECT_EQ(bars[2].time_flag, end - 3600 + 120) << "the first bars of the answer";

  // Calls that cannot deliver anything send nothing.
  EXPECT_EQ(library.GetKlinesByCount(1, "FO_CL_2105", 1, bars.data(), 0), 0);
  EXPECT_EQ(library.GetKlinesByCount(1, "FO_CL_2105", 1, bars.data(), -1), 0);
  EXPECT_EQ(library.GetKlinesByCount(1, nullptr, 1, bars.data(), 5), 0);
  EXPECT_EQ(library.GetKlines(1, "FO_CL_2105", 0, end, 1, nullptr, 5), 0);
  EXPECT_EQ(library.GetKlines(1, "FO_CL_2105", 0, end, 1, bars.data(), -7), 0);
  EXPECT_EQ(library.GetKlinesByCount(9, "FO_CL_2105", 1, bars.data(), 5), 0) << "unknown source";
  EXPECT_EQ(server.ReceivedCount(quotesim::method::kReqHistory), requestsBefore + 2);

  // Requests are forgotten when their callers return.
  for (const auto& session : library.Sessions()) EXPECT_EQ(session->History().PendingCount(), 0u);
}

TEST_F(QuoteForwardingTest, TradingTimeOfAKnownContract) {
  HalvernLibrary& library = HalvernLibrary::Instance();
  EXPECT_TRUE(library.IsInTradingTime(1, "FO_CL_2105", NextWeekdayNoon(3)));
  EXPECT_FALSE(library.IsInTradingTime(1, "FO_CL_2105", NextWeekdayNoon(6)));
  EXPECT_TRUE(library.IsInTradingTime(1, "FO_XX_2105", NextWeekdayNoon(6))) << "unknown commodity";
  EXPECT_FALSE(library.IsInTradingTime(9, "FO_CL_2105", NextWeekdayNoon(3))) << "unknown source";
  EXPECT_FALSE(library.IsInTradingTime(1, nullptr, NextWeekdayNoon(3)));
}

}  // namespace
}  // namespace halvern::data
