// Bar building of the quote thread, driven pass by pass on the test thread,
// and its signals delivered across a real thread to a receiver on the
// application's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "HandleQuoteThread.h"
#include "Halvern.h"
#include "StoreFixture.h"
#include "testsupport/Wait.h"

using namespace fixture;

namespace {

// Wait length, in milliseconds, given as the first argument to every session built here, which is
// never connected to a server.
constexpr int kShortWaitMs = 50;
// Given as the session's second argument; every timer tick in this file is driven by hand through
// OnTimerTick.
constexpr std::uint64_t kNoTickTask = 0;

// One signal caught by a connection: quotes carry no period, so it is -1 for them, and only
// kLatest carries a bar.
struct Emitted {
  enum Kind { kQuote, kLatest, kNew } kind;
  std::string code;
  int period;
  nsquote::KlineDataField bar;
};

class QuoteThreadTest : public ::testing::Test {
 protected:
  // The session is filled with its contracts before any quote is pushed, and the thread reads
  // quotes and records from that session.
  QuoteThreadTest() : session(kShortWaitMs, kNoTickTask), thread(nullptr, &session) {
    Fill(session);
    // Bar times come from this clock: a bar's time_flag is the value of now when its latest quote
    // was handled.
    thread.SetClock([this] { return now; });
    // Emitted on this thread: the lambdas run at once.
    QObject::connect(&thread, &HandleQuoteThread::OnRtnQuote, [this](nsquote::QuoteDetailField q) {
      emitted.push_back({Emitted::kQuote, q.contract_code(), -1, {}});
    });
    QObject::connect(&thread, &HandleQuoteThread::LatestKlineUpdated,
                     [this](std::string code, nsquote::KlineDataField bar, nsquote::EnumKLineType type) {
                       emitted.push_back({Emitted::kLatest, code, type, bar});
                     });
    QObject::connect(&thread, &HandleQuoteThread::NewKline,
                     [this](std::string code, nsquote::EnumKLineType type) {
                       emitted.push_back({Emitted::kNew, code, type, {}});
                     });
  }

  // Queues a quote through the session's filter and lets the thread handle it.
  void Feed(const std::string& code, double last, double volume) {
    // Clearing first leaves only the signals of this one quote for the checks.
    emitted.clear();
    // Each quote gets a new, larger time than the one before it.
    ++quoteTime;
    Push(session, Quote(code, last, volume, quoteTime));
    // As an ASSERT inside a void helper, a failure returns from Feed only; the test goes on, with
    // the code and price in the message.
    ASSERT_TRUE(thread.ProcessNextQuote()) << code << " " << last;
  }

  // Keeps the order in which the signals were emitted.
  std::vector<Emitted> Of(Emitted::Kind kind) const {
    std::vector<Emitted> out;
    for (const Emitted& e : emitted) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  // A missing contract is reported, and the test goes on with an empty record.
  StoreContract Record(const std::string& commodityNo, const std::string& contractNo) {
    StoreContract record;
    EXPECT_TRUE(session.GetContract(record, commodityNo, contractNo));
    return record;
  }

  void Ticks(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) session.OnTimerTick();
  }

  // Must stay declared before thread: members are built in declaration order, and the thread is
  // given this session's address.
  Halvern session;
  HandleQuoteThread thread;
  std::uint64_t now = 1700000000;
  std::uint64_t quoteTime = 1000;
  std::vector<Emitted> emitted;
};

void ExpectBar(const nsquote::KlineDataField& bar, double open, double high, double low, double close,
               double volume, std::uint64_t time) {
  EXPECT_EQ(bar.open(), open);
  EXPECT_EQ(bar.high(), high);
  EXPECT_EQ(bar.low(), low);
  EXPECT_EQ(bar.close(), close);
  EXPECT_EQ(bar.volume(), volume);
  EXPECT_EQ(bar.time_flag(), time);
}

// One group per row: its period slot, flag and current bar.
struct GroupCase {
  // The period the row loads.
  int period;
  // Index into Klines, the stored bars of the period.
  std::size_t slot;
  // Index into bar_complete and kGroupSeconds.
  std::size_t group;
  // Index into current_klines; for the one-minute row this is 0, not its slot, because one-minute
  // shares its bar with time-sharing.
  std::size_t currentBar;
};

TEST_F(QuoteThreadTest, BarsOfEachLoadedPeriodAreUpdatedAndCompleted) {
  const GroupCase cases[] = {
      {nsquote::KLINE_1MIN, 1, 0, 0},  {nsquote::KLINE_5MIN, 2, 1, 2}, {nsquote::KLINE_15MIN, 3, 2, 3},
      {nsquote::KLINE_30MIN, 4, 3, 4}, {nsquote::KLINE_1DAY, 5, 4, 5},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.period);
    // Each row gets its own session and worker, so no row inherits loaded slots or bars from the
    // row before it.
    Halvern fresh(kShortWaitMs, kNoTickTask);
    Fill(fresh);
    HandleQuoteThread worker(nullptr, &fresh);
    worker.SetClock([this] { return now; });
    std::vector<Emitted> seen;
    QObject::connect(&worker, &HandleQuoteThread::LatestKlineUpdated,
                     [&](std::string code, nsquote::KlineDataField bar, nsquote::EnumKLineType type) {
                       seen.push_back({Emitted::kLatest, code, type, bar});
                     });
    QObject::connect(&worker, &HandleQuoteThread::NewKline,
                     [&](std::string code, nsquote::EnumKLineType type) {
                       seen.push_back({Emitted::kNew, code, type, {}});
                     });
    // A full slot: the closed bar takes the place of the oldest.
    const std::size_t limit = kSlotCopyLimit[c.slot];
    // Loads limit history bars with time_flag 1 to limit, filling the slot.
    LoadPeriod(fresh, kCopper, c.period, static_cast<int>(limit));
    auto feed = [&](double last, double volume) {
      seen.clear();
      ++quoteTime;
      Push(fresh, Quote(kCopper, last, volume, quoteTime));
      ASSERT_TRUE(worker.ProcessNextQuote());
    };

    // The first quote of a contract counts its whole volume.
    now = 100;
    // Volume 5000 is taken as it is, so the bar starts with volume 5000.
    feed(100, 5000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, Emitted::kLatest);
    EXPECT_EQ(seen[0].code, kCopper);
    EXPECT_EQ(seen[0].period, c.period);
    ExpectBar(seen[0].bar, 100, 100, 100, 100, 5000, 100);

    now = 110;
    feed(101, 5004);
    // Volume grows by the differences between quotes: 5000 + 4 + 6 = 5010; the high of 101 and the
    // low of 99 come from the two quotes.
    feed(99, 5010);
    // The helper clears seen on each call, so only the second quote's signal is left.
    ASSERT_EQ(seen.size(), 1u);
    ExpectBar(seen[0].bar, 100, 101, 99, 99, 5010, 110);

    // The tick after the period raises the flag; the next quote closes the bar.
    for (std::uint64_t i = 0; i <= kGroupSeconds[c.group]; ++i) fresh.OnTimerTick();
    now = 120;
    feed(102, 5020);
    // The quote that closes the bar emits only NewKline, not LatestKlineUpdated for the bar it
    // starts.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, Emitted::kNew);
    EXPECT_EQ(seen[0].period, c.period);
    StoreContract record;
    ASSERT_TRUE(fresh.GetContract(record, "CU", "1905"));
    ASSERT_EQ(record.Klines(c.slot).size(), limit);  // the history bars and the closed one
    // Bar 1 was dropped to make room, so the front is bar 2, index limit - 2 holds bar limit, and
    // the closed bar is last.
    EXPECT_EQ(record.Klines(c.slot).front().time_flag(), 2u);
    EXPECT_EQ(record.Klines(c.slot)[limit - 2].time_flag(), limit);
    ExpectBar(record.Klines(c.slot).back(), 100, 101, 99, 99, 5010, 110);
    // The new bar opens at 102 with volume 5020 - 5010 = 10.
    ExpectBar(record.data->current_klines[c.currentBar], 102, 102, 102, 102, 10, 120);
    // Closing the bar lowers the group's flag again.
    EXPECT_FALSE(record.bar_complete[c.group]);
    // Groups whose slots are not loaded are never touched.
    for (std::size_t other = 0; other < kPeriodSlots; ++other) {
      // An open of 0 marks a current bar that no quote has touched.
      if (other != c.currentBar) {
        EXPECT_EQ(record.data->current_klines[other].open(), 0) << other;
      }
    }
  }
}

TEST_F(QuoteThreadTest, TimeSharingAndOneMinuteShareOneBar) {
  LoadPeriod(session, kCopper, nsquote::KLINE_1MIN);
  now = 500;
  Feed(kCopper, 100.0, 5000);
  ASSERT_EQ(Of(Emitted::kLatest).size(), 1u);
  EXPECT_EQ(Of(Emitted::kLatest)[0].period, nsquote::KLINE_1MIN);

  // Period 0 is loaded after the first quote, yet its bar below still opens at 100 from that
  // quote, because it reads the same current bar.
  LoadPeriod(session, kCopper, 0);
  Feed(kCopper, 101.0, 5004);
  const std::vector<Emitted> latest = Of(Emitted::kLatest);
  ASSERT_EQ(latest.size(), 2u);
  // The time-sharing signal comes before the one-minute signal.
  EXPECT_EQ(latest[0].period, 0);
  EXPECT_EQ(latest[1].period, nsquote::KLINE_1MIN);
  ExpectBar(latest[0].bar, 100, 101, 100, 101, 5004, 500);

  Ticks(61);
  Feed(kCopper, 102.0, 5005);
  const std::vector<Emitted> completed = Of(Emitted::kNew);
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[0].period, 0);
  EXPECT_EQ(completed[1].period, nsquote::KLINE_1MIN);
  const StoreContract record = Record("CU", "1905");
  // Each slot holds its one loaded history bar plus the bar just closed.
  EXPECT_EQ(record.Klines(0).size(), 2u);
  EXPECT_EQ(record.Klines(1).size(), 2u);
}

TEST_F(QuoteThreadTest, RaisedFlagWithoutAnOpenPriceStartsABarWithoutCompletingOne) {
  LoadPeriod(session, kCopper, nsquote::KLINE_5MIN);
  // The flag is raised before any quote has given the bar an open price.
  Ticks(301);
  Feed(kCopper, 100.0, 20);
  EXPECT_TRUE(Of(Emitted::kNew).empty());
  // Starting the bar emits no LatestKlineUpdated either.
  EXPECT_TRUE(Of(Emitted::kLatest).empty());
  const StoreContract record = Record("CU", "1905");
  EXPECT_EQ(record.Klines(2).size(), 1u);
  EXPECT_EQ(record.data->current_klines[2].open(), 100.0);
  EXPECT_FALSE(record.bar_complete[1]);
}

TEST_F(QuoteThreadTest, QuotesWithoutAStoredRecordAreOnlyAnnounced) {
  // Slots are loaded so the quotes would have bars to update if their codes split.
  for (int period : {0, 1, 2, 3, 4, 9}) {
    LoadPeriod(session, kGold, period);
    LoadPeriod(session, kOddCode, period);
  }
  // Both pass the session's filter, but neither code splits into three pieces.
  for (const char* code : {kGold, kOddCode}) {
    Feed(code, 100.0, 1);
    ASSERT_EQ(emitted.size(), 1u) << code;
    EXPECT_EQ(emitted[0].kind, Emitted::kQuote);
    EXPECT_EQ(emitted[0].code, code);
  }
  // Both stored records stay empty, though their slots are loaded.
  EXPECT_TRUE(Record("AU", "").History().empty());
  EXPECT_TRUE(Record("CU_1905", "X").History().empty());

  // A record removed after its quote was queued.
  Push(session, Quote(kCopperNext, 100.0, 1, ++quoteTime));
  nsquote::RspSubscribedField answer;
  answer.add_fail_list()->set_contract_code(kCopperNext);
  // The answer is marked as awaited, so OnSubscribeRsp acts on it and removes kCopperNext while
  // its quote is still queued.
  session.Await(Halvern::Awaited::kSubscription);
  session.OnSubscribeRsp(answer, Param());
  emitted.clear();
  // The thread still takes the queued quote, finds no record and only announces it.
  ASSERT_TRUE(thread.ProcessNextQuote());
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].kind, Emitted::kQuote);
}

// Receives the thread's signals through signature-string connections, as the
// main window and the quote list do.
class Receiver : public QObject {
  Q_OBJECT

 public:
  std::vector<Emitted> received;
  // Stays true only if every slot ran on the thread the receiver belongs to, which is the test
  // thread.
  bool allOnOwnThread = true;

 public slots:
  void Update(nsquote::QuoteDetailField quote) { Record({Emitted::kQuote, quote.contract_code(), -1, {}}); }
  void DynamicChart(std::string cnt_code, nsquote::KlineDataField kline, nsquote::EnumKLineType type) {
    Record({Emitted::kLatest, cnt_code, type, kline});
  }
  void NewKline(std::string cnt_code, nsquote::EnumKLineType type) {
    Record({Emitted::kNew, cnt_code, type, {}});
  }

 private:
  void Record(const Emitted& e) {
    // thread() is the thread the receiver was created on, and the slots must run there.
    allOnOwnThread = allOnOwnThread && QThread::currentThread() == thread();
    received.push_back(e);
  }
};

// Delivers queued slot calls, at most 5 ms of events per pass, until done holds; returns false
// once the wait limit passes.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

TEST_F(QuoteThreadTest, SignalsReachAReceiverOnTheApplicationThread) {
  int argc = 1;
  char name[] = "corvina_test";
  char* argv[] = {name, nullptr};
  // Queued calls to the receiver need an event loop, and processEvents needs an application
  // object.
  QCoreApplication app(argc, argv);
  // Queued connections copy their arguments, which needs these types registered with Qt's metatype
  // system.
  RegisterQuoteMetaTypes();

  Receiver receiver;
  ASSERT_TRUE(QObject::connect(&thread, SIGNAL(OnRtnQuote(nsquote::QuoteDetailField)), &receiver,
                               SLOT(Update(nsquote::QuoteDetailField))));
  ASSERT_TRUE(QObject::connect(
      &thread, SIGNAL(LatestKlineUpdated(std::string, nsquote::KlineDataField, nsquote::EnumKLineType)),
      &receiver, SLOT(DynamicChart(std::string, nsquote::KlineDataField, nsquote::EnumKLineType))));
  ASSERT_TRUE(QObject::connect(&thread, SIGNAL(NewKline(std::string, nsquote::EnumKLineType)), &receiver,
                               SLOT(NewKline(std::string, nsquote::EnumKLineType))));
  LoadPeriod(session, kCopper, nsquote::KLINE_1MIN);
  // Set before start: the loop never raises the flag itself.
  thread.running = true;
  thread.start();

  Push(session, Quote(kCopper, 100.0, 5000, 1));
  auto count = [&](Emitted::Kind kind) {
    std::size_t n = 0;
    for (const Emitted& e : receiver.received) n += e.kind == kind;
    return n;
  };
  ASSERT_TRUE(PumpUntil([&] { return count(Emitted::kLatest) == 1; }));
  // The ticks run on the test thread while the worker is running.
  Ticks(61);
  Push(session, Quote(kCopper, 101.0, 5001, 2));
  ASSERT_TRUE(PumpUntil([&] { return count(Emitted::kNew) == 1; }));

  thread.running = false;
  // Clearing running ends the loop; wait gives it up to 5000 ms to return.
  ASSERT_TRUE(thread.wait(5000));
  EXPECT_TRUE(receiver.allOnOwnThread);
  // Quote, bar update, quote, then NewKline: the quote that closes the bar emits no bar update.
  ASSERT_EQ(receiver.received.size(), 4u);
  EXPECT_EQ(receiver.received[0].kind, Emitted::kQuote);
  EXPECT_EQ(receiver.received[1].kind, Emitted::kLatest);
  EXPECT_EQ(receiver.received[1].code, kCopper);
  EXPECT_EQ(receiver.received[1].period, nsquote::KLINE_1MIN);
  EXPECT_EQ(receiver.received[1].bar.close(), 100.0);
  EXPECT_EQ(receiver.received[2].kind, Emitted::kQuote);
  EXPECT_EQ(receiver.received[3].kind, Emitted::kNew);

  // A stopped thread leaves later quotes queued.
  Push(session, Quote(kCopper, 102.0, 5002, 3));
  // Nothing takes the quote off the queue any more.
  EXPECT_EQ(session.PendingCount(), 1u);
}

// The owner's stop wins even when it comes before the loop has begun: the
// loop never sets the flag itself.
TEST_F(QuoteThreadTest, AStopRightAfterStartEndsTheLoop) {
  // Fifty rounds give the stop many chances to land before the loop has begun; each round starts
  // the same thread again after wait.
  for (int round = 0; round < 50; ++round) {
    thread.running = true;
    thread.start();
    thread.running = false;
    ASSERT_TRUE(thread.wait(5000)) << "round " << round;
  }
}

}  // namespace

#include "handle_quote_thread_test.moc"
