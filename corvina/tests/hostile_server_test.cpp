// The quote session against a quote server that sends in numbers what a
// normal one sends once: floods of quotes for one contract and for codes the
// store does not hold, answers nobody asked for, and a details answer of a
// very large market. Each case ends with a marker that travels behind the
// attack, so the checks see everything the attack sent handled.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Halvern.h"
#include "LogLines.h"
#include "quotesim/QuoteSimulator.h"
#include "testsupport/Wait.h"
#include "wyncote/Logger.h"

namespace {

using namespace std::chrono_literals;
namespace method = quotesim::method;
using fixture::LogEnd;
using fixture::LogLinesWith;

constexpr std::uint64_t kNoTickTask = 0;
constexpr auto kTimeout = 15s;
constexpr const char* kMain = "FO_CU_1905";
// The contract whose history answer ends a case of answers.
constexpr const char* kMarker = "FO_AG_2001";
constexpr std::size_t kFloodQuotes = 5000;
constexpr double kFloodRate = 20000;
// A throttled kind of line writes this many lines at first, then one per
// interval (with a line that counts the ones left out).
constexpr std::size_t kLogLineBound = LogThrottle::kDefaultBurst + 2;

quotesim::CommodityDefinition Commodity(const char* number,
                                        std::vector<quotesim::ContractDefinition> contracts) {
  quotesim::CommodityDefinition commodity;
  commodity.commodity_no = number;
  commodity.commodity_name = number;
  commodity.exchange_no = "SHFE";
  commodity.dot_size = 1;
  commodity.contracts = std::move(contracts);
  return commodity;
}

std::vector<quotesim::CommodityDefinition> SmallMarket() {
  return {Commodity("CU", {{"1905", 1}, {"1906", 0}}), Commodity("AG", {{"2001", 1}})};
}

// History answers reach the window on the I/O thread, behind every frame
// that the server sent before it.
class MarkerWindow : public IQuoteWindow {
 public:
  std::string CurrentContractCode() const override { return kMarker; }
  void UpdateChartData(std::string, std::vector<nsquote::KlineDataField>, nsquote::EnumKLineType) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++answers_;
  }
  int Answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  int answers_ = 0;
};

struct Attack {
  const char* name;
  std::vector<quotesim::CommodityDefinition> market;
  // Run after start-up and subscription; returns what the check needs to
  // know of what was sent (a count of quotes, say).
  std::function<std::size_t(quotesim::QuoteSimulator&)> attack;
  // How the end of the attack is seen: a history answer behind the frames
  // (answers, on the I/O thread) or a quote behind the quotes (the
  // delivery worker).
  bool quoteMarker;
  // The contract of the marker quote.
  std::string markerCommodity;
  std::string markerContract;
  std::function<void(Halvern&, std::size_t sent, std::streamoff logFrom)> check;
};

std::size_t RecordsWithData(Halvern& session) {
  std::size_t count = 0;
  session.VisitStore([&](const StoreCommodity& commodity) {
    for (const StoreContract& record : commodity.contracts) count += record.data != nullptr ? 1 : 0;
  });
  return count;
}

std::size_t Records(Halvern& session) {
  std::size_t count = 0;
  session.VisitStore([&](const StoreCommodity& commodity) { count += commodity.contracts.size(); });
  return count;
}

// Floods `codes` until the server has sent `count` quotes; returns how many
// it sent.
std::size_t Flood(quotesim::QuoteSimulator& server, const std::vector<std::string>& codes,
                  std::size_t count) {
  const std::uint64_t before = server.GetCounters().quotes_sent;
  server.SetQuoteFlood(codes, kFloodRate);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server.GetCounters().quotes_sent - before >= count; }));
  server.SetQuoteFlood({}, 0);
  return static_cast<std::size_t>(server.GetCounters().quotes_sent - before);
}

std::vector<Attack> Attacks() {
  std::vector<Attack> attacks;
  attacks.push_back({"unasked details answers, repeated", SmallMarket(),
                     [](quotesim::QuoteSimulator& server) {
                       // About 600 bytes each, as a small market's answer is.
                       std::vector<quotesim::CommodityDefinition> market =
                           quotesim::QuoteSimulator::DefaultCommodities();
                       market.resize(3);
                       return server.PushUnaskedDetails(market, 2000) == 1 ? 2000 : 0;
                     },
                     false, "", "",
                     [](Halvern& session, std::size_t sent, std::streamoff logFrom) {
                       EXPECT_EQ(sent, 2000u);
                       EXPECT_EQ(session.CopyStore().size(), 2u);
                       EXPECT_EQ(Records(session), 3u);
                       EXPECT_LE(LogLinesWith(logFrom, "commodity details answer ignored"), kLogLineBound);
                     }});
  attacks.push_back(
      {"unasked login and subscription answers", SmallMarket(),
       [](quotesim::QuoteSimulator& server) {
         // A subscription answer that fails the main contract
         // would take it out of the store.
         std::vector<quotesim::Frame> frames;
         for (int i = 0; i < 100; ++i) {
           quotesim::Envelope login;
           login.method = method::kRspLogin;
           login.type_name = "yb.pb.zentrel2.RspLoginField";
           login.payload = quotesim::QuoteSimulator::EncodeLoginAnswer("demo", "demo");
           frames.push_back({true, quotesim::QuoteSimulator::EncodeEnvelope(login)});
           quotesim::Envelope subscription;
           subscription.method = method::kRspSubscribe;
           subscription.type_name = "yb.pb.zentrel2.RspSubscribedField";
           subscription.payload = quotesim::QuoteSimulator::EncodeSubscribeAnswer({}, {{kMain, "refused"}});
           frames.push_back({true, quotesim::QuoteSimulator::EncodeEnvelope(subscription)});
         }
         return server.SendFrames(frames) == 1 ? frames.size() : 0;
       },
       false, "", "",
       [](Halvern& session, std::size_t sent, std::streamoff logFrom) {
         EXPECT_EQ(sent, 200u);
         StoreContract record;
         EXPECT_TRUE(session.GetContract(record, "CU", "1905"));
         EXPECT_EQ(Records(session), 3u);
         const std::size_t subscriptionLines = LogLinesWith(logFrom, "subscription answer ignored");
         const std::size_t loginLines = LogLinesWith(logFrom, "login answer ignored");
         EXPECT_GE(subscriptionLines, 1u);
         EXPECT_LE(subscriptionLines, kLogLineBound);
         EXPECT_GE(loginLines, 1u);
         EXPECT_LE(loginLines, kLogLineBound);
       }});
  attacks.push_back({"unasked history answers of every period", SmallMarket(),
                     [](quotesim::QuoteSimulator& server) {
                       // With the request id a real answer carries: only the request that
                       // is out tells them apart.
                       std::vector<quotesim::BarFields> bars(20000);
                       for (std::size_t i = 0; i < bars.size(); ++i) {
                         bars[i] = {1600000000 + 60 * i, 100, 100, 99, 101, 1};
                       }
                       std::vector<quotesim::Frame> frames;
                       for (int round = 0; round < 5; ++round) {
                         for (int period : kSlotPeriod) {
                           quotesim::Envelope history;
                           history.method = method::kRspHistory;
                           history.req_id = kMain;
                           history.type_name = "yb.pb.zentrel2.RspReqQryHistoryField";
                           history.payload =
                               quotesim::QuoteSimulator::EncodeHistoryAnswer(kMain, period, bars);
                           frames.push_back({true, quotesim::QuoteSimulator::EncodeEnvelope(history)});
                         }
                       }
                       return server.SendFrames(frames) == 1 ? frames.size() : 0;
                     },
                     false, "", "",
                     [](Halvern& session, std::size_t sent, std::streamoff logFrom) {
                       EXPECT_EQ(sent, 5 * kPeriodSlots);
                       StoreContract record;
                       ASSERT_TRUE(session.GetContract(record, "CU", "1905"));
                       EXPECT_TRUE(record.data == nullptr)
                           << "the contract gathered bars that nobody asked for";
                       EXPECT_EQ(record.loaded, (std::array<bool, kPeriodSlots>{}));
                       const std::size_t lines = LogLinesWith(logFrom, "history answer ignored");
                       EXPECT_GE(lines, 1u);
                       EXPECT_LE(lines, kLogLineBound);
                     }});
  attacks.push_back({"a flood of codes the store does not hold", SmallMarket(),
                     [](quotesim::QuoteSimulator& server) {
                       std::vector<std::string> unknown;
                       for (int i = 0; i < 1000; ++i)
                         unknown.push_back("FO_ZZ" + std::to_string(i) + "_2501");
                       return Flood(server, unknown, kFloodQuotes);
                     },
                     true, "AG", "2001",
                     [](Halvern& session, std::size_t sent, std::streamoff) {
                       EXPECT_GE(sent, kFloodQuotes);
                       // Only the marker was queued, and only its contract
                       // gathered anything.
                       EXPECT_EQ(session.PendingCount(), 1u);
                       EXPECT_EQ(RecordsWithData(session), 1u);
                     }});
  attacks.push_back({"a flood for one subscribed contract", SmallMarket(),
                     [](quotesim::QuoteSimulator& server) { return Flood(server, {kMain}, kFloodQuotes); },
                     true, "AG", "2001",
                     [](Halvern& session, std::size_t sent, std::streamoff) {
                       // Every quote is taken: none is dropped on the way.
                       EXPECT_EQ(session.PendingCount(), sent + 1);
                     }});
  attacks.push_back({"a details answer of a large market", quotesim::QuoteSimulator::LargeMarket(200006, 100),
                     [](quotesim::QuoteSimulator&) { return std::size_t{0}; }, true, "L5", "0000000000",
                     [](Halvern& session, std::size_t, std::streamoff) {
                       EXPECT_EQ(Records(session), 200006u);
                       // Only the contract that got a quote has per-quote
                       // and per-bar storage.
                       EXPECT_EQ(RecordsWithData(session), 1u);
                     }});
  return attacks;
}

TEST(HostileServer, FloodsAndUnaskedAnswersStayBounded) {
  // Lines are written before WRITE_LOG returns, so the checks can count them.
  CLogger::GetInstance()->EnableAsync(false);
  for (Attack& a : Attacks()) {
    SCOPED_TRACE(a.name);
    quotesim::Options options;
    options.quote_rate = 0;
    options.commodities = a.market;
    quotesim::QuoteSimulator server(options);
    ASSERT_TRUE(server.Start()) << server.LastError();
    Halvern session(static_cast<int>(std::chrono::milliseconds(kTimeout).count()), kNoTickTask);
    ASSERT_TRUE(session.Init("127.0.0.1", server.Port(), "demo", "demo"));
    ASSERT_TRUE(session.Subscribe());
    MarkerWindow window;
    session.SetWindow(&window);

    const std::streamoff logFrom = LogEnd();
    const std::size_t sent = a.attack(server);

    if (a.quoteMarker) {
      // The delivery worker hands quotes over in order: once the marker is
      // queued, everything before it has been judged.
      quotesim::QuoteFields quote;
      quote.contract_code = MakeContractCode(nsquote::FO, a.markerCommodity, a.markerContract);
      quote.last = 100;
      quote.volume = 1;
      quote.time_flag = 1;
      server.PushQuote(quote);
      ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(session.StoreMutex());
        StoreContract* record = session.FindContract(a.markerCommodity, a.markerContract);
        return record != nullptr && record->data != nullptr && record->data->has_accepted;
      }));
    } else {
      session.QueryHistory(kMarker, nsquote::KLINE_1MIN, 5);
      ASSERT_TRUE(testsupport::WaitUntil([&] { return window.Answers() == 1; }));
    }
    a.check(session, sent, logFrom);
    session.SetWindow(nullptr);
  }
}

}  // namespace
