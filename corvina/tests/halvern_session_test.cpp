// The quote session against the quote simulator on loopback: start-up steps,
// their failures, the subscription, pushed quotes and history requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Halvern.h"
#include "LogLines.h"
#include "quotesim/QuoteSimulator.h"
#include "testsupport/Ports.h"
#include "testsupport/SlowBuild.h"
#include "testsupport/Wait.h"
#include "wyncote/Logger.h"

namespace {

using namespace std::chrono_literals;
namespace method = quotesim::method;
using fixture::LogEnd;
using fixture::LogLinesWith;

constexpr std::uint64_t kNoTickTask = 0;
constexpr auto kTimeout = testsupport::kWaitLimit;
constexpr const char* kMain = "FO_CU_1905";

quotesim::Options SimOptions() {
  quotesim::Options options;
  options.quote_rate = 0;  // only the quotes a test pushes
  quotesim::CommodityDefinition copper;
  copper.commodity_no = "CU";
  copper.commodity_name = "copper";
  copper.exchange_no = "SHFE";
  copper.dot_size = 1;
  copper.contracts = {{"1905", 1}, {"1906", 0}};
  quotesim::CommodityDefinition silver = copper;
  silver.commodity_no = "AG";
  silver.commodity_name = "silver";
  silver.contracts = {{"2001", 1}};
  options.commodities = {copper, silver};
  return options;
}

using testsupport::UnusedPort;
using testsupport::WaitUntil;

template <typename Message>
Message Payload(const quotesim::ReceivedRequest& request) {
  Message message;
  EXPECT_TRUE(message.ParseFromString(request.payload));
  return message;
}

// History answers reach the window on the I/O thread.
class RecordingWindow : public IQuoteWindow {
 public:
  std::string CurrentContractCode() const override { return code.Get(); }
  void UpdateChartData(std::string, std::vector<nsquote::KlineDataField> bars,
                       nsquote::EnumKLineType type) override {
    std::lock_guard<std::mutex> lock(mutex);
    received.emplace_back(bars.size(), type);
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
  }
  GuardedContractCode code;
  std::mutex mutex;
  std::vector<std::pair<std::size_t, int>> received;
};

class SessionTest : public ::testing::Test {
 protected:
  explicit SessionTest(int waitMs = Halvern::kStartupWaitMs)
      : server(SimOptions()), session(waitMs, kNoTickTask) {}

  void SetUp() override { ASSERT_TRUE(server.Start()) << server.LastError(); }

  bool Init() { return session.Init("127.0.0.1", server.Port(), "demo", "demo"); }

  quotesim::QuoteSimulator server;
  Halvern session;
};

TEST_F(SessionTest, StartUpLogsInAndLoadsTheCommodityDetails) {
  const std::streamoff logFrom = LogEnd();
  ASSERT_TRUE(Init());
  // The answer is timed from the session's own request. At least once: the
  // other tests of this program, running beside it, log their start-ups into
  // the same file.
  EXPECT_GE(LogLinesWith(logFrom, "commodity details: 2 commodities, 3 contracts; came "), 1u);
  EXPECT_GE(LogLinesWith(logFrom, " ms after the request, applied in "), 1u);

  const auto logins = server.ReceivedWithMethod(method::kReqLogin);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].req_id, "corvane");
  const auto login = Payload<nsquote::ReqLoginField>(logins[0]);
  EXPECT_EQ(login.user_name(), "demo");
  EXPECT_EQ(login.password(), "demo");
  EXPECT_EQ(login.protoc_version(), "2.2");

  const auto queries = server.ReceivedWithMethod(method::kReqCommodityDetail);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].req_id, "corvane");
  EXPECT_EQ(Payload<nsquote::ReqQryCommodityField>(queries[0]).security_type(), nsquote::FO);

  const std::vector<StoreCommodity> store = session.CopyStore();
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store[0].contracts.size(), 2u);
  EXPECT_EQ(store[1].contracts[0].ContractCode(), "FO_AG_2001");
}

TEST_F(SessionTest, RejectedLoginEndsStartUpWithoutACommodityQuery) {
  server.SetRejectLogin(quotesim::error::kBadCredentials);
  EXPECT_FALSE(Init());
  EXPECT_EQ(server.ReceivedCount(method::kReqCommodityDetail), 0u);
}

TEST_F(SessionTest, CommodityErrorEndsStartUpWithAnEmptyStore) {
  server.SetAnswerError(method::kReqCommodityDetail, quotesim::error::kBadRequest, "bad");
  EXPECT_FALSE(Init());
  EXPECT_TRUE(session.CopyStore().empty());
}

TEST_F(SessionTest, RefusedPortFailsAtOnceInsteadOfWaitingOut) {
  // The failure notice ends the wait: a time-out would take the whole wait,
  // here far longer than the bound below, however fast or slow the machine.
  constexpr auto kLongWait = 4 * testsupport::kWaitLimit;
  Halvern longWait(static_cast<int>(kLongWait.count()), kNoTickTask);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(longWait.Init("127.0.0.1", UnusedPort(), "demo", "demo"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::kWaitLimit);
}

TEST_F(SessionTest, PortOutsideOneTo65535FailsWithoutDialling) {
  // server.Port() + 65536 would reach the simulator if it were cut to 16 bits.
  for (int port : {0, -1, server.Port() + 65536, 2147483647}) {
    Halvern fresh(200, 0);
    EXPECT_FALSE(fresh.Init("127.0.0.1", port, "demo", "demo")) << port;
  }
  EXPECT_EQ(server.GetCounters().connections_accepted, 0u);
}

class ShortWaitSessionTest : public SessionTest {
 protected:
  ShortWaitSessionTest() : SessionTest(200) {}
};

TEST_F(ShortWaitSessionTest, UnansweredStepFailsAfterItsWait) {
  server.SetNoAnswer(method::kReqLogin);
  EXPECT_FALSE(Init());
  EXPECT_EQ(server.ReceivedCount(method::kReqCommodityDetail), 0u);
}

class ApplyWaitSessionTest : public SessionTest {
 protected:
  // Long enough for a loaded machine to connect and log in, short enough
  // for the test to run out the details step's wait.
  ApplyWaitSessionTest() : SessionTest(2000) {}
};

TEST_F(ApplyWaitSessionTest, DetailsAnswerThatArrivedInTimeIsWaitedForUntilApplied) {
  // Lines are written before WRITE_LOG returns, so the test can wait for one.
  CLogger::GetInstance()->EnableAsync(false);
  const std::streamoff logFrom = LogEnd();
  // The details callback has started but cannot fill the store while the
  // test holds its lock: the answer takes longer to apply than the step's
  // wait, as a very large one does.
  std::unique_lock<std::mutex> storeLock(session.StoreMutex());
  std::atomic<int> outcome{-1};
  std::thread starter([&] { outcome = Init() ? 1 : 0; });
  const bool waitWentOn =
      WaitUntil([&] { return LogLinesWith(logFrom, "waiting until it is applied") == 1 || outcome != -1; });
  EXPECT_TRUE(waitWentOn);
  EXPECT_EQ(outcome, -1) << "the start-up ended while the details answer was being applied";
  storeLock.unlock();
  starter.join();
  EXPECT_EQ(outcome, 1);
  EXPECT_EQ(session.CopyStore().size(), 2u);
}

TEST_F(ApplyWaitSessionTest, AnAnswerThatIsNeverAppliedEndsTheWaitAtItsLimit) {
  // The store stays locked: the details answer arrives within the wait but
  // cannot be applied. The wait ends at the session's limit for applying,
  // not at the test's release of the lock.
  constexpr int kApplyLimitMs = 200 * testsupport::kSlowBuildFactor;
  Halvern limited(2000, kNoTickTask, kApplyLimitMs);
  std::unique_lock<std::mutex> storeLock(limited.StoreMutex());
  std::atomic<int> outcome{-1};
  std::thread starter([&] { outcome = limited.Init("127.0.0.1", server.Port(), "demo", "demo") ? 1 : 0; });
  const bool ended = WaitUntil([&] { return outcome != -1; });
  storeLock.unlock();
  starter.join();
  EXPECT_TRUE(ended) << "the start-up wait went on past its limit while the answer was not applied";
  EXPECT_EQ(outcome, 0);
}

TEST_F(SessionTest, AnAnswerOfAnotherKindDoesNotEndTheStepsWait) {
  // Lines are written before WRITE_LOG returns, so the test can count them.
  CLogger::GetInstance()->EnableAsync(false);
  struct Case {
    const char* kind;
    int method;
    const char* typeName;
    std::string payload;
  };
  const Case cases[] = {
      {"login", method::kRspLogin, "yb.pb.zentrel2.RspLoginField",
       quotesim::QuoteSimulator::EncodeLoginAnswer("demo", "demo")},
      {"subscription", method::kRspSubscribe, "yb.pb.zentrel2.RspSubscribedField",
       quotesim::QuoteSimulator::EncodeSubscribeAnswer({kMain}, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The details query is answered by a successful answer of the other
    // kind; once that has been handled, the test sends a refusal of the
    // query: only the refusal may end the step.
    server.SetAnswerOverride(method::kReqCommodityDetail, [&c](const quotesim::ReceivedRequest& request) {
      quotesim::Envelope stray;
      stray.method = c.method;
      stray.req_id = request.req_id;
      stray.type_name = c.typeName;
      stray.payload = c.payload;
      return std::vector<quotesim::Frame>{{true, quotesim::QuoteSimulator::EncodeEnvelope(stray)}};
    });
    const std::streamoff logFrom = LogEnd();
    const std::string ignored = std::string(c.kind) + " answer ignored: none was asked for";
    Halvern fresh(Halvern::kStartupWaitMs, kNoTickTask);
    std::atomic<int> outcome{-1};
    std::thread starter([&] { outcome = fresh.Init("127.0.0.1", server.Port(), "demo", "demo") ? 1 : 0; });
    EXPECT_TRUE(WaitUntil([&] { return LogLinesWith(logFrom, ignored) == 1 || outcome != -1; }));
    EXPECT_EQ(outcome, -1) << "the " << c.kind << " answer ended the wait for the details";
    quotesim::Envelope refusal;
    refusal.method = method::kRspCommodityDetail;
    refusal.req_id = Halvern::kRequestId;
    refusal.error_code = quotesim::error::kBadRequest;
    refusal.error_message = "refused";
    refusal.type_name = "yb.pb.zentrel2.RspQryCommodityDetailField";
    server.SendEnvelope(refusal);
    starter.join();
    EXPECT_EQ(outcome, 0);
    EXPECT_TRUE(fresh.CopyStore().empty());
    EXPECT_EQ(LogLinesWith(logFrom, ignored), 1u);
    EXPECT_EQ(LogLinesWith(logFrom, "commodity details query at 127.0.0.1:" + std::to_string(server.Port()) +
                                        " refused by the server: error " +
                                        std::to_string(quotesim::error::kBadRequest)),
              1u);
  }
  server.SetAnswerOverride(method::kReqCommodityDetail, nullptr);
}

TEST_F(SessionTest, EachFailedStepLogsItsCause) {
  CLogger::GetInstance()->EnableAsync(false);
  const int shortWaitMs = 200 * testsupport::kSlowBuildFactor;
  const std::string at = "127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int port;
    std::string logged;
  };
  const int unused = UnusedPort();
  const Case cases[] = {
      {"a refused login, its text with line breaks",
       [&] { server.SetRejectLogin(quotesim::error::kBadCredentials, "bad\r\nFAKE [ERROR] line\x7f"); },
       server.Port(),
       "login at " + at + " refused by the server: error " +
           std::to_string(quotesim::error::kBadCredentials) + ", \"bad\\r\\nFAKE [ERROR] line\\x7f\""},
      {"an unanswered login", [&] { server.SetNoAnswer(method::kReqLogin); }, server.Port(),
       "login at " + at + " failed: no answer within " + std::to_string(shortWaitMs) + " ms"},
      {"a refused details query",
       [&] {
         server.SetAnswerError(method::kReqCommodityDetail, quotesim::error::kBadRequest, "no such type");
       },
       server.Port(),
       "commodity details query at " + at + " refused by the server: error " +
           std::to_string(quotesim::error::kBadRequest) + ", \"no such type\""},
      {"no server on the port", [] {}, unused,
       "connection at 127.0.0.1:" + std::to_string(unused) + " failed: the connection ended (reason "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.SetRejectLogin(0);
    server.SetNoAnswer(method::kReqLogin, false);
    server.SetAnswerError(method::kReqCommodityDetail, 0, "");
    c.arrange();
    const std::streamoff logFrom = LogEnd();
    Halvern fresh(shortWaitMs, kNoTickTask);
    EXPECT_FALSE(fresh.Init("127.0.0.1", c.port, "demo", "demo"));
    EXPECT_EQ(LogLinesWith(logFrom, c.logged), 1u) << c.logged;
    // One line for this case's server (other tests of this program write
    // into the same log beside it), and the server's text starts no line of
    // its own.
    EXPECT_EQ(LogLinesWith(logFrom, " at 127.0.0.1:" + std::to_string(c.port) + " "), 1u);
    EXPECT_EQ(LogLinesWith(logFrom, "FAKE [ERROR] line"), LogLinesWith(logFrom, "\\r\\nFAKE [ERROR] line"));
  }
}

TEST_F(SessionTest, SubscriptionSendsMarkedContractsAndDropsRefusedOnes) {
  ASSERT_TRUE(Init());
  server.SetRefusedCodes({"FO_AG_2001"});
  ASSERT_TRUE(session.Subscribe());

  const auto requests = server.ReceivedWithMethod(method::kReqSubscribe);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].req_id, "corvane");
  const auto request = Payload<nsquote::ReqSubscribedField>(requests[0]);
  EXPECT_EQ(request.mode(), nsquote::MODE_SNAP);
  ASSERT_EQ(request.contract_list_size(), 2);
  EXPECT_EQ(request.contract_list(0), kMain);
  EXPECT_EQ(request.contract_list(1), "FO_AG_2001");

  // AG lost its only contract and with it its place in the store.
  ASSERT_EQ(session.CopyStore().size(), 1u);

  // Pushed quotes pass the filter into the pending queue.
  quotesim::QuoteFields quote;
  quote.contract_code = kMain;
  quote.last = 100;
  quote.volume = 10;
  quote.time_flag = 1000;
  server.PushQuote(quote);
  quote.contract_code = "FO_AG_2001";
  server.PushQuote(quote);
  quote.contract_code = kMain;
  quote.last = 101;
  server.PushQuote(quote);
  ASSERT_TRUE(WaitUntil([&] { return session.PendingCount() == 2; }));
  nsquote::QuoteDetailField first;
  ASSERT_TRUE(session.TakePendingQuote(first));
  EXPECT_EQ(first.contract_code(), kMain);
  EXPECT_EQ(first.last(), 100);

  // After the server has closed the connection nothing more is subscribed.
  server.CloseAll();
  ASSERT_TRUE(server.WaitForNoConnections(kTimeout));
  EXPECT_FALSE(session.Subscribe());
}

TEST_F(SessionTest, HistoryIsRequestedPerCallUntilItsAnswerLoadsThePeriod) {
  ASSERT_TRUE(Init());
  RecordingWindow window;
  window.code.Set(kMain);
  session.SetWindow(&window);

  // Two calls before an answer: two requests, each with the contract code as
  // its request id.
  server.SetNoAnswer(method::kReqHistory);
  std::vector<nsquote::KlineDataField> bars;
  session.GetKlines(bars, "CU", "1905", nsquote::KLINE_5MIN, 50);
  session.GetKlines(bars, "CU", "1905", nsquote::KLINE_5MIN, 50);
  ASSERT_TRUE(server.WaitForReceived(method::kReqHistory, 2, kTimeout));
  for (const auto& request : server.ReceivedWithMethod(method::kReqHistory)) {
    EXPECT_EQ(request.req_id, kMain);
    const auto query = Payload<nsquote::ReqQryHistoryField>(request);
    EXPECT_EQ(query.contract_code(), kMain);
    EXPECT_EQ(query.period(), nsquote::KLINE_5MIN);
    EXPECT_EQ(query.count(), 50u);
  }
  EXPECT_TRUE(bars.empty());

  server.SetNoAnswer(method::kReqHistory, false);
  session.GetKlines(bars, "CU", "1905", nsquote::KLINE_5MIN, 60);
  ASSERT_TRUE(WaitUntil([&] {
    StoreContract record;
    return session.GetContract(record, "CU", "1905") && record.loaded[2];
  }));
  ASSERT_TRUE(WaitUntil([&] { return window.Count() == 1; }));
  EXPECT_EQ(window.received[0], std::make_pair(std::size_t{60}, int{nsquote::KLINE_5MIN}));

  // Loaded: copied from the store, nothing sent. Neither a period without a
  // slot nor an unknown contract sends anything; the next request that does
  // go out is the only new one.
  session.GetKlines(bars, "CU", "1905", nsquote::KLINE_5MIN, 50);
  EXPECT_EQ(bars.size(), 50u);
  session.GetKlines(bars, "CU", "1905", nsquote::KLINE_4HR, 50);
  session.GetKlines(bars, "ZN", "1905", nsquote::KLINE_5MIN, 50);
  session.GetKlines(bars, "CU", "1906", nsquote::KLINE_1DAY, 50);
  // The last call's request is the marker: a request of the calls before it
  // would have come ahead of it.
  ASSERT_TRUE(server.WaitForReceived(method::kReqHistory, 4, kTimeout));
  const auto requests = server.ReceivedWithMethod(method::kReqHistory);
  EXPECT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests.back().req_id, "FO_CU_1906");
  // The window goes before the session, while the last answer may still be
  // on its way to it.
  session.SetWindow(nullptr);
}

}  // namespace
