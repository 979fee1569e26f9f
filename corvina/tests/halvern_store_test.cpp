// The quote session's contract store without a server: the callbacks are fed
// schema objects directly and the quote thread's work is driven on the test
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "HandleQuoteThread.h"
#include "Halvern.h"
#include "LogLines.h"
#include "StoreFixture.h"
#include "testsupport/Wait.h"

using namespace fixture;

namespace {

// No tick task: the tests drive OnTimerTick themselves.
constexpr int kShortWaitMs = 50;
constexpr std::uint64_t kNoTickTask = 0;

struct RecordedChart {
  std::size_t count;
  int period;
  std::uint64_t firstTime;
  std::uint64_t lastTime;
};

class FakeWindow : public IQuoteWindow {
 public:
  std::string CurrentContractCode() const override { return code.Get(); }
  void UpdateChartData(std::string cnt_code, std::vector<nsquote::KlineDataField> bars,
                       nsquote::EnumKLineType type) override {
    EXPECT_EQ(cnt_code, code.Get());
    charts.push_back({bars.size(), type, bars.empty() ? 0 : bars.front().time_flag(),
                      bars.empty() ? 0 : bars.back().time_flag()});
  }
  GuardedContractCode code;
  std::vector<RecordedChart> charts;
};

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : session(kShortWaitMs, kNoTickTask), thread(nullptr, &session) { Fill(session); }

  StoreContract Record(const std::string& commodityNo, const std::string& contractNo) {
    StoreContract record;
    EXPECT_TRUE(session.GetContract(record, commodityNo, contractNo));
    return record;
  }

  void Ticks(int count) {
    for (int i = 0; i < count; ++i) session.OnTimerTick();
  }

  Halvern session;
  HandleQuoteThread thread;
};

TEST_F(StoreTest, CommodityDetailsBecomeOneRecordPerContract) {
  const std::vector<StoreCommodity> store = session.CopyStore();
  ASSERT_EQ(store.size(), 3u);
  ASSERT_EQ(store[0].contracts.size(), 2u);
  const StoreContract& main = store[0].contracts[0];
  EXPECT_EQ(main.ContractCode(), kCopper);
  EXPECT_EQ(main.exchange_no, "SHFE");
  EXPECT_EQ(main.commodity_name, "copper");
  EXPECT_EQ(main.dot_size, 2u);
  EXPECT_TRUE(main.subscribed);
  EXPECT_FALSE(store[0].contracts[1].subscribed);

  // A commodity without contracts gets one subscribed placeholder.
  ASSERT_EQ(store[1].contracts.size(), 1u);
  EXPECT_EQ(store[1].contracts[0].contract_no, "");
  EXPECT_TRUE(store[1].contracts[0].subscribed);
  EXPECT_EQ(store[1].contracts[0].ContractCode(), kGold);
}

// A details answer handed in without a request of the session's own (as a
// host or a benchmark does) is logged with its cost to apply, and no time
// "after the request" that would be the time since the machine started.
TEST(StoreLog, DetailsHandedInWithoutARequestAreLoggedWithoutARequestTime) {
  const std::streamoff from = fixture::LogEnd();
  Halvern session(kShortWaitMs, kNoTickTask);
  Fill(session);
  // At least: the other tests of this program, running beside it, write
  // the same line into the same log.
  EXPECT_GE(fixture::LogLinesWith(from, "commodity details: 3 commodities, 4 contracts; applied in "), 1u);
  EXPECT_EQ(fixture::LogLinesWith(from, "after the request"), 0u);
}

TEST_F(StoreTest, QuoteFilterDropsZeroRepeatedOlderAndLowerVolumeQuotes) {
  const std::uint64_t t = 5000;
  struct Case {
    double last, volume;
    std::uint64_t time;
    bool accepted;
    const char* why;
  };
  const Case cases[] = {
      {0, 10, t, false, "zero last"},
      {100, 10, t, true, "first quote"},
      {100, 10, t + 1, false, "unchanged last and volume"},
      {101, 10, t - 1, false, "older time"},
      {101, 9, t + 1, false, "lower volume"},
      {101, 10, t, true, "equal time, new price"},
  };
  for (const Case& c : cases) {
    Push(session, Quote(kCopper, c.last, c.volume, c.time));
    EXPECT_EQ(session.PendingCount(), c.accepted ? 1u : 0u) << c.why;
    thread.ProcessNextQuote();
  }
  EXPECT_EQ(Record("CU", "1905").History().size(), 2u);
}

// Under a burst the quote thread has not stored the earlier quotes yet; each
// quote is still judged against the last one let through.
TEST_F(StoreTest, QuoteFilterJudgesABurstByTheLastAcceptedQuote) {
  Push(session, Quote(kCopper, 100, 10, 1));
  Push(session, Quote(kCopper, 101, 20, 2));
  Push(session, Quote(kCopper, 102, 15, 3));  // lower volume than the one queued before it
  Push(session, Quote(kCopper, 101, 20, 4));  // repeats the queued 101/20
  Push(session, Quote(kCopper, 103, 30, 1));  // older than the queued 101/20
  EXPECT_EQ(session.PendingCount(), 2u);
  while (thread.ProcessNextQuote()) {
  }
  const StoreContract record = Record("CU", "1905");
  ASSERT_EQ(record.History().size(), 2u);
  EXPECT_EQ(record.History().back().volume(), 20);
}

TEST_F(StoreTest, QuotesOfContractsOutsideTheStoreAreDropped) {
  for (const char* code : {"FO_AG_2001", "FO_CU_2001", "CU_1905", "FO", "", "_"}) {
    Push(session, Quote(code, 100, 1));
    EXPECT_EQ(session.PendingCount(), 0u) << code;
  }
  // Not subscribed is still in the store.
  Push(session, Quote(kCopperNext, 100, 1));
  EXPECT_EQ(session.PendingCount(), 1u);
}

TEST_F(StoreTest, SubscriptionAnswerRemovesFailedContractsAndEmptiedCommodities) {
  nsquote::RspSubscribedField answer;
  for (const char* code : {kCopperNext, kGold, "FO_ZZ_1", "nounderscore"}) {
    answer.add_fail_list()->set_contract_code(code);
  }
  // An answer with an error code changes nothing.
  session.Await(Halvern::Awaited::kSubscription);
  session.OnSubscribeRsp(answer, Param(1));
  EXPECT_EQ(session.CopyStore().size(), 3u);

  session.Await(Halvern::Awaited::kSubscription);

  session.OnSubscribeRsp(answer, Param());
  const std::vector<StoreCommodity> store = session.CopyStore();
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store[0].commodity.commodity_no(), "CU");
  ASSERT_EQ(store[0].contracts.size(), 1u);
  EXPECT_EQ(store[0].contracts[0].contract_no, "1905");
  EXPECT_EQ(store[1].commodity.commodity_no(), "CU_1905");

  // Quotes of the removed records no longer pass.
  Push(session, Quote(kCopperNext, 100, 1));
  Push(session, Quote(kGold, 100, 1));
  EXPECT_EQ(session.PendingCount(), 0u);
}

TEST_F(StoreTest, TimerCountersRaiseTheirFlagOnTheTickAfterTheirPeriod) {
  // Every counter runs for every record from its creation, with or without
  // quotes; a raised flag holds its counter until the quote thread clears it.
  int tick = 0;
  for (std::size_t group = 0; group < kBarGroups; ++group) {
    const std::uint64_t period = kGroupSeconds[group];
    Ticks(static_cast<int>(period) - tick);
    tick = static_cast<int>(period);
    StoreContract record = Record("CU", "1906");
    EXPECT_EQ(record.seconds[group], period) << period;
    EXPECT_FALSE(record.bar_complete[group]) << period;

    Ticks(1);
    ++tick;
    record = Record("CU", "1906");
    EXPECT_EQ(record.seconds[group], period + 1) << period;
    EXPECT_TRUE(record.bar_complete[group]) << period;
    for (std::size_t earlier = 0; earlier < group; ++earlier) {
      EXPECT_TRUE(record.bar_complete[earlier]) << period;
      EXPECT_EQ(record.seconds[earlier], kGroupSeconds[earlier] + 1) << period;
    }
  }
  EXPECT_TRUE(Record("AU", "").bar_complete[4]);
}

TEST(StoreTimer, TheSessionsTimerTaskCountsTheSeconds) {
  // A short interval stands in for the 1000 ms of the program.
  Halvern session(kShortWaitMs, 2);
  Fill(session);
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
  StoreContract record;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(session.GetContract(record, "CU", "1905"));
  } while (record.seconds[0] < 3 && std::chrono::steady_clock::now() < deadline);
  EXPECT_GE(record.seconds[0], 3u);
}

TEST_F(StoreTest, ClearedFlagRestartsItsCounterOnTheNextTick) {
  LoadPeriod(session, kCopper, nsquote::KLINE_1MIN);
  Ticks(61);
  Push(session, Quote(kCopper, 100, 1));
  ASSERT_TRUE(thread.ProcessNextQuote());
  EXPECT_FALSE(Record("CU", "1905").bar_complete[0]);
  EXPECT_EQ(Record("CU", "1905").seconds[0], 61u);

  Ticks(1);
  EXPECT_EQ(Record("CU", "1905").seconds[0], 0u);
  Ticks(60);
  EXPECT_FALSE(Record("CU", "1905").bar_complete[0]);
  Ticks(1);
  EXPECT_TRUE(Record("CU", "1905").bar_complete[0]);
  // The flag of an unloaded group is never cleared.
  EXPECT_TRUE(Record("CU", "1906").bar_complete[0]);
}

TEST_F(StoreTest, HistoryKeepsTheNewestThousandQuotes) {
  for (int i = 1; i <= 1005; ++i) {
    Push(session, Quote(kCopper, 100 + i % 2, i, i));
    ASSERT_TRUE(thread.ProcessNextQuote());
  }
  const StoreContract record = Record("CU", "1905");
  ASSERT_EQ(record.History().size(), kMaxQuoteHistory);
  EXPECT_EQ(record.History().front().volume(), 6);
  EXPECT_EQ(record.History().back().volume(), 1005);
}

TEST_F(StoreTest, HistoryAnswerKeepsAndCopiesTheNewestBarsUpToTheViewLimit) {
  // A slot keeps no more bars than a copy of it takes: an answer may carry
  // hundreds of thousands.
  std::vector<nsquote::KlineDataField> bars;
  LoadPeriod(session, kCopper, nsquote::KLINE_1MIN, 800);
  ASSERT_EQ(Record("CU", "1905").Klines(1).size(), 50u);
  EXPECT_EQ(Record("CU", "1905").Klines(1).front().time_flag(), 751u);
  EXPECT_TRUE(Record("CU", "1905").loaded[1]);

  session.GetKlines(bars, "CU", "1905", nsquote::KLINE_1MIN, 50);
  ASSERT_EQ(bars.size(), 50u);
  EXPECT_EQ(bars.front().time_flag(), 751u);
  EXPECT_EQ(bars.back().time_flag(), 800u);

  // Time-sharing is not loaded yet: nothing copied.
  bars.clear();
  session.GetKlines(bars, "CU", "1905", 0, 50);
  EXPECT_TRUE(bars.empty());

  LoadPeriod(session, kCopper, 0, 800);
  EXPECT_EQ(Record("CU", "1905").Klines(0).size(), 500u);
  session.GetKlines(bars, "CU", "1905", 0, 50);
  ASSERT_EQ(bars.size(), 500u);
  EXPECT_EQ(bars.front().time_flag(), 301u);

  // Fewer bars than the limit: all of them.
  LoadPeriod(session, kCopper, nsquote::KLINE_1DAY, 7);
  session.GetKlines(bars, "CU", "1905", nsquote::KLINE_1DAY, 50);
  EXPECT_EQ(bars.size(), 7u);
}

TEST_F(StoreTest, HistoryAnswersNobodyAskedForAreIgnored) {
  // Lines are written before WRITE_LOG returns, so the test can count them.
  CLogger::GetInstance()->EnableAsync(false);
  const std::streamoff logFrom = LogEnd();
  FakeWindow window;
  window.code.Set(kCopper);
  session.SetWindow(&window);
  // One request out for the 1-minute bars of the main contract.
  session.AwaitHistory(kCopper, nsquote::KLINE_1MIN);
  struct Case {
    const char* what;
    const char* code;
    int period;
    bool taken;
  };
  const Case cases[] = {
      {"another period of the contract", kCopper, nsquote::KLINE_5MIN, false},
      {"another contract", kCopperNext, nsquote::KLINE_1MIN, false},
      {"the answer to the request", kCopper, nsquote::KLINE_1MIN, true},
      {"a second answer to the same request", kCopper, nsquote::KLINE_1MIN, false},
  };
  std::size_t shown = 0;
  for (const Case& c : cases) {
    session.OnQryHistoryRsp(History(c.code, c.period, 60 + static_cast<int>(shown)), Param(0, c.code));
    shown += c.taken ? 1 : 0;
    EXPECT_EQ(window.charts.size(), shown) << c.what;
  }
  EXPECT_EQ(Record("CU", "1905").Klines(1).back().time_flag(), 60u);
  EXPECT_FALSE(Record("CU", "1905").loaded[2]);
  EXPECT_FALSE(Record("CU", "1906").loaded[1]);
  EXPECT_EQ(LogLinesWith(logFrom, "history answer ignored: none was asked for"), 3u);
  session.SetWindow(nullptr);
}

TEST_F(StoreTest, GetKlinesLeavesOutUntouchedWithoutASlotOrARecord) {
  LoadPeriod(session, kCopper, nsquote::KLINE_4HR);
  std::vector<nsquote::KlineDataField> bars(3);
  session.GetKlines(bars, "CU", "1905", nsquote::KLINE_4HR, 50);
  session.GetKlines(bars, "AG", "1905", nsquote::KLINE_1MIN, 50);
  session.GetKlines(bars, "CU", "2001", nsquote::KLINE_1MIN, 50);
  EXPECT_EQ(bars.size(), 3u);
}

TEST_F(StoreTest, HistoryAnswerReachesTheWindowOnlyForTheContractOnScreen) {
  FakeWindow window;
  session.SetWindow(&window);

  window.code.Set(kCopperNext);
  LoadPeriod(session, kCopper, nsquote::KLINE_1MIN, 800);
  EXPECT_TRUE(window.charts.empty());

  window.code.Set(kCopper);
  LoadPeriod(session, kCopper, nsquote::KLINE_1MIN, 800);
  // A period without a slot is not stored but still shown.
  LoadPeriod(session, kCopper, nsquote::KLINE_4HR, 30);
  ASSERT_EQ(window.charts.size(), 2u);
  EXPECT_EQ(window.charts[0].count, 500u);
  EXPECT_EQ(window.charts[0].period, nsquote::KLINE_1MIN);
  EXPECT_EQ(window.charts[0].firstTime, 301u);
  EXPECT_EQ(window.charts[0].lastTime, 800u);
  EXPECT_EQ(window.charts[1].count, 30u);
  EXPECT_EQ(window.charts[1].period, nsquote::KLINE_4HR);

  // Error answers and unknown contracts are ignored altogether.
  session.AwaitHistory(kCopper, 0);
  session.OnQryHistoryRsp(History(kCopper, 0, 5), Param(1, kCopper));
  session.AwaitHistory("FO_CU_2001", 0);
  session.OnQryHistoryRsp(History("FO_CU_2001", 0, 5), Param(0, "FO_CU_2001"));
  EXPECT_FALSE(Record("CU", "1905").loaded[0]);
  EXPECT_EQ(window.charts.size(), 2u);

  session.SetWindow(nullptr);
  LoadPeriod(session, kCopper, nsquote::KLINE_1MIN, 10);
  EXPECT_EQ(window.charts.size(), 2u);
}

// A window whose UpdateChartData is held until the test lets it go.
class BlockingWindow : public IQuoteWindow {
 public:
  std::string CurrentContractCode() const override { return kCopper; }
  void UpdateChartData(std::string, std::vector<nsquote::KlineDataField>, nsquote::EnumKLineType) override {
    std::unique_lock<std::mutex> lock(mutex);
    inside = true;
    condition.notify_all();
    condition.wait(lock, [this] { return released; });
    leftAt = ++order;
  }
  std::mutex mutex;
  std::condition_variable condition;
  bool inside = false;
  bool released = false;
  std::atomic<int> order{0};
  int leftAt = 0;
};

TEST_F(StoreTest, UnregisteringTheWindowWaitsForAHistoryHandOverInUse) {
  BlockingWindow window;
  session.SetWindow(&window);
  std::thread io([&] { LoadPeriod(session, kCopper, nsquote::KLINE_1MIN, 10); });
  {
    std::unique_lock<std::mutex> lock(window.mutex);
    ASSERT_TRUE(window.condition.wait_for(lock, testsupport::kWaitLimit, [&] { return window.inside; }));
  }
  int unregisteredAt = 0;
  std::thread gui([&] {
    session.SetWindow(nullptr);
    unregisteredAt = ++window.order;
  });
  // Negative check: give a wrong SetWindow the chance to return while the
  // window is in use; nothing marks that the gui thread is inside it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(window.mutex);
    window.released = true;
  }
  window.condition.notify_all();
  io.join();
  gui.join();
  EXPECT_EQ(window.leftAt, 1);
  EXPECT_EQ(unregisteredAt, 2);
}

}  // namespace
