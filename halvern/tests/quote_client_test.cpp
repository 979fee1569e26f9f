// A quote session against the simulator on loopback: start-up, retries,
// reconnection, heartbeats and the watchdog, shutdown.
#include "QuoteClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "StatusTexts.h"
#include "platform/CodePage.h"
#include "quotesim/QuoteSimulator.h"
#include "support/HalvernTestSupport.h"
#include "testsupport/Files.h"
#include "testsupport/SlowBuild.h"
#include "wyncote/Logger.h"
#include "yb.pb.zentrel2.pb.h"

namespace halvern {
namespace {

using namespace std::chrono_literals;
using test::FastTimings;
using test::MakeSource;
using test::StatusRecorder;
using test::TwoCommodities;

namespace pb = yb::pb::zentrel2;

const std::string kName = "测试源";

const std::vector<std::string> kStartupTexts = {
    "]:开始初始化",   "]:正在连接服务器...",   "]:连接服务器成功",   "]:正在登录上手...",
    "]:登录上手成功", "]:正在查询品种配置...", "]:查询品种配置成功",
};

// Texts without the subscription notes, which the heartbeat task may slip in
// anywhere once a session is logged in.
std::vector<std::string> WithoutSubscriptionTexts(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const std::string& text : texts) {
    if (text.rfind("]:订阅", 0) != 0) kept.push_back(text);
  }
  return kept;
}

class QuoteClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sessions switch the logger to its writer thread; start it first so
    // that thread counts compare like with like.
    CLogger::GetInstance()->EnableAsync(true);
    quotesim::Options options;
    options.commodities = TwoCommodities();
    options.quote_rate = 0;
    m_server = std::make_unique<quotesim::QuoteSimulator>(options);
    ASSERT_TRUE(m_server->Start()) << m_server->LastError();
  }

  std::unique_ptr<QuoteClient> MakeClient(const SessionTimings& timings = FastTimings(),
                                          const Clock& clock = SystemClock::Instance()) {
    return std::make_unique<QuoteClient>(MakeSource(1, kName, m_server->Port()), timings, m_recorder.Sink(),
                                         clock);
  }

  std::vector<std::string> Texts() const { return m_recorder.Suffixes(1, kName); }

  std::unique_ptr<quotesim::QuoteSimulator> m_server;
  StatusRecorder m_recorder;
};

TEST_F(QuoteClientTest, StartUpLogsInQueriesDetailsAndSubscribesPendingCodes) {
  auto client = MakeClient();
  ASSERT_TRUE(client->Connect());
  EXPECT_EQ(client->Status(), 1);
  EXPECT_EQ(WithoutSubscriptionTexts(Texts()), kStartupTexts);

  auto logins = m_server->ReceivedWithMethod(quotesim::method::kReqLogin);
  ASSERT_EQ(logins.size(), 1u);
  pb::ReqLoginField login;
  ASSERT_TRUE(login.ParseFromString(logins[0].payload));
  EXPECT_EQ(login.user_name(), "demo");
  EXPECT_EQ(login.password(), "demo");
  EXPECT_EQ(login.protoc_version(), "2.2");
  EXPECT_EQ(logins[0].req_id, "");
  auto details = m_server->ReceivedWithMethod(quotesim::method::kReqCommodityDetail);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].req_id, "");

  // The first heartbeat run subscribes the pending codes: the main contract,
  // or the first two tokens without one, in one request with the mode.
  ASSERT_TRUE(m_server->WaitForReceived(quotesim::method::kReqSubscribe, 1, test::kWaitLimit));
  auto subscribe = m_server->ReceivedWithMethod(quotesim::method::kReqSubscribe)[0];
  pb::ReqSubscribedField request;
  ASSERT_TRUE(request.ParseFromString(subscribe.payload));
  EXPECT_EQ(subscribe.req_id, "");
  EXPECT_EQ(request.mode(), pb::MODE_SNAP);
  ASSERT_EQ(request.contract_list_size(), 2);
  EXPECT_EQ(request.contract_list(0), "FO_A_2105");
  EXPECT_EQ(request.contract_list(1), "FO_B");
  ASSERT_TRUE(m_recorder.WaitForSuffix("]:订阅列表[FO_A_2105 FO_B ]"));
  client->Shutdown();
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// A server that repeats an answer at will: the session's lines for it are
// bounded per connection, not one per answer. Each login answer also asks
// for the details again, so their answers repeat too.
TEST_F(QuoteClientTest, RepeatedAnswersWriteABoundedLog) {
  auto client = MakeClient();
  ASSERT_TRUE(client->Connect());
  CLogger* logger = CLogger::GetInstance();
  const std::string path = logger->CurrentDayFilePath();
  const size_t logStart = testsupport::ReadFile(path).size();
  quotesim::Envelope login;
  login.method = quotesim::method::kRspLogin;
  login.has_data = false;
  constexpr int kAnswers = 1000;
  for (int i = 0; i < kAnswers; ++i) ASSERT_EQ(m_server->SendEnvelope(login), 1u);
  // The loss comes after every frame before it: the answers have been handled.
  const size_t reportsBefore = m_recorder.Size();
  m_server->Stop();
  ASSERT_TRUE(m_recorder.WaitForSuffix(text::kDisconnected, test::kWaitLimit, reportsBefore));
  client->Shutdown();
  logger->EnableAsync(false);  // writes what is queued

  const std::string log = platform::AnsiCodePageToUtf8(testsupport::ReadFile(path).substr(logStart));
  EXPECT_LE(Occurrences(log, text::kLoginOk), 30u) << "one line per answer";
  EXPECT_LE(Occurrences(log, text::kDetailsOk), 30u) << "one line per answer";
  EXPECT_GE(Occurrences(log, text::kLogUnaskedLogin), 1u);
  EXPECT_LE(Occurrences(log, text::kLogUnaskedLogin), 30u) << "one line per unasked answer";
}

// A source whose ip is an IPv6 address, as config.xml may give it.
TEST(QuoteClientIPv6Test, SourceOnTheIPv6Loopback) {
  quotesim::Options options;
  options.host = "::1";
  options.commodities = TwoCommodities();
  options.quote_rate = 0;
  quotesim::QuoteSimulator server(options);
  if (!server.Start()) GTEST_SKIP() << "no IPv6 loopback here: " << server.LastError();
  SourceConfig source = MakeSource(1, kName, server.Port());
  source.ip = "::1";
  StatusRecorder recorder;
  QuoteClient client(source, FastTimings(), recorder.Sink(), SystemClock::Instance());
  EXPECT_TRUE(client.Connect());
  EXPECT_EQ(client.Status(), 1);
  client.Shutdown();
}

TEST_F(QuoteClientTest, RejectedLoginReportsOnceAndTheAttemptTimesOut) {
  m_server->SetRejectLogin(quotesim::error::kBadCredentials, "用户名或密码错误");
  SessionTimings timings = FastTimings();
  timings.readyWait = 300ms;
  timings.maxStartAttempts = 1;
  auto client = MakeClient(timings);
  EXPECT_FALSE(client->Connect());
  ASSERT_TRUE(m_recorder.WaitForSuffix("error_msg:用户名或密码错误"));
  EXPECT_FALSE(client->IsLoggedIn());
  std::vector<std::string> expected(kStartupTexts.begin(), kStartupTexts.begin() + 4);
  expected.push_back("]:登录上手失败，error_code:1001 error_msg:用户名或密码错误");
  EXPECT_EQ(Texts(), expected);
  EXPECT_EQ(m_server->ReceivedCount(quotesim::method::kReqCommodityDetail), 0u);
}

TEST_F(QuoteClientTest, RefusedSourceMakesThreeStartUpAttemptsAndThenStops) {
  SessionTimings timings = FastTimings();
  timings.readyWait = 150ms;
  auto client =
      std::make_unique<QuoteClient>(MakeSource(1, kName, test::UnusedPort()), timings, m_recorder.Sink());
  EXPECT_FALSE(client->Connect());
  auto failures = [&] {
    auto texts = Texts();
    return std::count(texts.begin(), texts.end(), "]:连接服务器失败，-1");
  };
  ASSERT_TRUE(test::WaitUntil([&] { return failures() == 3; }));
  // The third attempt waits out its time and schedules nothing more.
  // Negative check: room for a fourth attempt, which no event could mark.
  std::this_thread::sleep_for(timings.readyWait + 4 * timings.retryDelay);

  std::vector<std::string> series = {"]:开始初始化", "]:正在连接服务器...", "]:连接服务器失败，-1"};
  std::vector<std::string> expected;
  for (int attempt = 0; attempt < 3; ++attempt) expected.insert(expected.end(), series.begin(), series.end());
  EXPECT_EQ(Texts(), expected);
  EXPECT_EQ(client->Status(), 0);
  EXPECT_EQ(m_recorder.Count(STATUS_READY), 0u);
}

TEST_F(QuoteClientTest, PortOutsideOneTo65535FailsTheStartAtOnceWithoutDialling) {
  SessionTimings timings = FastTimings();
  timings.readyWait = 150ms;
  for (int port : {0, -1, 65536, 2147483647}) {
    SCOPED_TRACE(port);
    StatusRecorder recorder;
    SourceConfig source = MakeSource(1, kName, m_server->Port());
    source.port = port;
    auto client = std::make_unique<QuoteClient>(source, timings, recorder.Sink());
    EXPECT_FALSE(client->Connect());
    // Negative check: room for a retry that must not come; nothing marks
    // that none was scheduled.
    std::this_thread::sleep_for(timings.readyWait + 2 * timings.retryDelay);
    EXPECT_EQ(recorder.Suffixes(1, kName),
              (std::vector<std::string>{"]:开始初始化", "]:连接服务器失败，-1"}));
    EXPECT_EQ(client->Status(), 0);
    client->Shutdown();
  }
}

TEST_F(QuoteClientTest, DroppedConnectionIsRebuiltAndReportedOnce) {
  auto client = MakeClient();
  ASSERT_TRUE(client->Connect());
  size_t before = m_recorder.Size();

  m_server->DropAll();
  ASSERT_TRUE(m_recorder.WaitFor([](const test::StatusReport& report) { return report.code == STATUS_READY; },
                                 test::kWaitLimit, before));
  std::vector<std::string> texts = WithoutSubscriptionTexts(Texts());
  texts.erase(texts.begin(), texts.begin() + static_cast<long>(kStartupTexts.size()));
  std::vector<std::string> expected = {"]:连接服务器失败，-2", "]:断开连接", "]:正在重连上手..."};
  expected.insert(expected.end(), kStartupTexts.begin() + 1, kStartupTexts.end());
  expected.push_back("]:品种配置已更新");
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(m_recorder.Count(STATUS_DISCONNECTED), 1u);
  EXPECT_EQ(client->Status(), 1);
  EXPECT_TRUE(client->IsReady());
  EXPECT_TRUE(test::WaitUntil([&] { return !client->IsReconnecting(); }));
}

TEST_F(QuoteClientTest, NearSimultaneousLossesReportOneDisconnectAndStartOneLoop) {
  auto client = MakeClient();
  ASSERT_TRUE(client->Connect());
  // Reconnection attempts fail until the server listens again.
  m_server->StopListening();
  std::thread first([&] { client->OnDisconnect(-2); });
  std::thread second([&] { client->OnDisconnect(-2); });
  m_server->DropAll();
  first.join();
  second.join();
  ASSERT_TRUE(m_recorder.WaitForSuffix("]:正在重连上手..."));
  EXPECT_EQ(m_recorder.Count(STATUS_DISCONNECTED), 1u);

  size_t before = m_recorder.Size();
  ASSERT_TRUE(m_server->ResumeListening());
  ASSERT_TRUE(m_recorder.WaitFor([](const test::StatusReport& report) { return report.code == STATUS_READY; },
                                 test::kWaitLimit, before));
  EXPECT_EQ(m_recorder.Count(STATUS_DISCONNECTED), 1u);
  EXPECT_EQ(m_recorder.Count(STATUS_READY), 1u);
}

TEST_F(QuoteClientTest, SilentServerGetsHeartbeatsAndIsGivenUpAfterThirtySeconds) {
  test::ManualClock clock;
  auto client = MakeClient(FastTimings(), clock);
  ASSERT_TRUE(client->Connect());
  // Once the subscription answer has been handled, nothing else comes.
  ASSERT_TRUE(m_recorder.WaitForSuffix("]:订阅成功列表[FO_A_2105 FO_B ]"));
  // Its handler counts the answer as activity after the report: a history
  // answer, handled behind it on the same thread and not counted as
  // activity, marks that the handler has finished, before the clock moves.
  std::vector<tagKlineData> bars;
  client->QueryHistoryByCount("FO_A_2105", 1, 1, bars);
  ASSERT_EQ(bars.size(), 1u) << "the history answer";
  EXPECT_EQ(client->LastActiveTime(), clock.NowSeconds());
  m_server->ClearReceived();

  // The heartbeat task's decision at the present clock, made once more on
  // this thread whatever the timer's runs did meanwhile, and a request after
  // it as the marker: a heartbeat sent by that run would reach the server
  // ahead of the marker, which is never answered.
  m_server->SetNoAnswer(quotesim::method::kReqCommodityList);
  auto runHeartbeatTaskAndMark = [&] {
    const size_t markers = m_server->ReceivedCount(quotesim::method::kReqCommodityList);
    client->OnHeartBeatTimer();
    pb::ReqQryCommodityField marker;
    EXPECT_TRUE(client->WithApi([&](CZentrelApi& api) { api.ReqQryCommodity(&marker, "marker"); }));
    return m_server->WaitForReceived(quotesim::method::kReqCommodityList, markers + 1, test::kWaitLimit);
  };

  // A clock set back makes the silence negative: neither heartbeat nor loss.
  clock.Advance(-40);
  ASSERT_TRUE(runHeartbeatTaskAndMark());
  EXPECT_EQ(m_server->ReceivedCount(quotesim::method::kReqHeartbeat), 0u);
  EXPECT_TRUE(client->IsLoggedIn());
  clock.Advance(40);

  // An answered heartbeat counts as activity: the runs after it stay quiet.
  clock.Advance(15);
  ASSERT_TRUE(m_server->WaitForReceived(quotesim::method::kReqHeartbeat, 1, test::kWaitLimit));
  auto heartbeat = m_server->ReceivedWithMethod(quotesim::method::kReqHeartbeat)[0];
  pb::HeartBeatField field;
  ASSERT_TRUE(field.ParseFromString(heartbeat.payload));
  EXPECT_EQ(field.ref(), "nonono");
  EXPECT_EQ(heartbeat.req_id, "heart");
  ASSERT_TRUE(test::WaitUntil([&] {
    size_t count = m_server->ReceivedCount(quotesim::method::kReqHeartbeat);
    std::this_thread::sleep_for(100ms);
    return m_server->ReceivedCount(quotesim::method::kReqHeartbeat) == count;
  }));

  // Silence: nothing below 10 s, heartbeats from 10 s, the loss at 30 s.
  m_server->SetStalled(true);
  m_server->ClearReceived();
  clock.Advance(9);
  ASSERT_TRUE(runHeartbeatTaskAndMark());
  EXPECT_EQ(m_server->ReceivedCount(quotesim::method::kReqHeartbeat), 0u);
  clock.Advance(1);
  ASSERT_TRUE(m_server->WaitForReceived(quotesim::method::kReqHeartbeat, 2, test::kWaitLimit));
  EXPECT_EQ(m_recorder.Count(STATUS_DISCONNECTED), 0u);

  size_t before = m_recorder.Size();
  clock.Advance(20);
  ASSERT_TRUE(
      m_recorder.WaitFor([](const test::StatusReport& report) { return report.code == STATUS_DISCONNECTED; },
                         test::kWaitLimit, before));
  m_server->SetStalled(false);
  ASSERT_TRUE(m_recorder.WaitFor([](const test::StatusReport& report) { return report.code == STATUS_READY; },
                                 test::kWaitLimit, before));
  std::vector<std::string> texts = WithoutSubscriptionTexts(Texts());
  auto loss = std::find(texts.begin(), texts.end(), "]:连接服务器失败，-2");
  ASSERT_NE(loss, texts.end());
  EXPECT_EQ(*(loss + 1), "]:断开连接");
  EXPECT_EQ(m_recorder.Count(STATUS_DISCONNECTED), 1u);
  EXPECT_TRUE(client->IsReady());
}

TEST(SessionTimingsTest, DefaultsAreTheDocumentedWaits) {
  const SessionTimings timings;
  EXPECT_EQ(timings.readyWait, 10000ms);
  EXPECT_EQ(timings.retryDelay, 2000ms);
  EXPECT_EQ(timings.reconnectDelay, 2000ms);
  EXPECT_EQ(timings.heartbeatPeriod, 2000ms);
  EXPECT_EQ(timings.heartbeatIdleSeconds, 10);
  EXPECT_EQ(timings.connectionLostSeconds, 30);
  EXPECT_EQ(timings.maxStartAttempts, 3);
  EXPECT_EQ(timings.historyLookInterval, 100ms);
  EXPECT_EQ(timings.historyMaxLooks, 100);
}

TEST_F(QuoteClientTest, ALateAnswerOfAnEarlierAttemptDoesNotReadyTheNextOne) {
  SessionTimings timings = FastTimings();
  timings.readyWait = 200ms;
  timings.maxStartAttempts = 1;
  // The details are answered by the test, after the attempt has ended.
  m_server->SetNoAnswer(quotesim::method::kReqCommodityDetail);
  test::ManualClock clock;
  auto client = MakeClient(timings, clock);
  EXPECT_FALSE(client->Connect());
  // The login answer (activity, set last) has been handled: the details
  // were asked for before it.
  ASSERT_TRUE(m_server->WaitForReceived(quotesim::method::kReqCommodityDetail, 1, test::kWaitLimit));
  ASSERT_TRUE(test::WaitUntil([&] { return client->LastActiveTime() == clock.NowSeconds(); }));
  // The late details leave the ready event signalled; the activity clock,
  // set last by the answer, shows that it is done.
  clock.Advance(5);
  ASSERT_EQ(m_server->Push(quotesim::method::kRspCommodityDetail, "yb.pb.zentrel2.RspQryCommodityDetailField",
                           quotesim::QuoteSimulator::EncodeCommodityDetails(TwoCommodities())),
            1u);
  ASSERT_TRUE(test::WaitUntil([&] { return client->LastActiveTime() == clock.NowSeconds(); }));
  ASSERT_TRUE(client->IsReady());
  // The next attempt gets no answer of its own (the object is connected
  // already): only the earlier attempt's signal could make it succeed.
  EXPECT_FALSE(client->Connect());
  client->Shutdown();
}

// A clock whose readers are held, once Hold() was called, until Release().
class HeldClock : public test::ManualClock {
 public:
  int64_t NowSeconds() const override {
    if (m_held.load()) m_gate.Wait();
    return ManualClock::NowSeconds();
  }
  void Hold() { m_held.store(true); }
  bool WaitUntilHeld() { return m_gate.WaitUntilReached(); }
  void Release() { m_gate.Open(); }

 private:
  std::atomic<bool> m_held{false};
  mutable testsupport::Gate m_gate;
};

TEST_F(QuoteClientTest, AnAttemptWhoseDetailsArriveInTimeWaitsUntilTheirTableIsApplied) {
  // The details are answered by the test, and their handler is held (it
  // reads the clock for the trading times) until the ready wait is over.
  m_server->SetNoAnswer(quotesim::method::kReqCommodityDetail);
  SessionTimings timings = FastTimings();
  timings.readyWait = 2000ms;
  timings.maxStartAttempts = 1;
  timings.heartbeatPeriod = std::chrono::hours(1);  // no run reads the clock
  HeldClock clock;
  auto client = MakeClient(timings, clock);
  auto attempt = std::async(std::launch::async, [&] { return client->Connect(); });
  ASSERT_TRUE(m_server->WaitForReceived(quotesim::method::kReqCommodityDetail, 1, test::kWaitLimit));
  // The login answer's handler, which reads the clock last, has finished.
  ASSERT_TRUE(test::WaitUntil([&] { return client->LastActiveTime() == clock.NowSeconds(); }));
  clock.Hold();
  ASSERT_EQ(m_server->Push(quotesim::method::kRspCommodityDetail, "yb.pb.zentrel2.RspQryCommodityDetailField",
                           quotesim::QuoteSimulator::EncodeCommodityDetails(TwoCommodities())),
            1u);
  ASSERT_TRUE(clock.WaitUntilHeld());
  // The attempt began before the answer: its ready wait is over by now.
  EXPECT_EQ(attempt.wait_for(timings.readyWait + 500ms), std::future_status::timeout)
      << "the attempt ended before the table of its answer was applied";
  clock.Release();
  ASSERT_EQ(attempt.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(attempt.get());
  EXPECT_EQ(client->Commodities().Summaries()->size(), 2u);
  EXPECT_EQ(client->Status(), 1);
  client->Shutdown();
}

// A start-up retry looks whether the source is ready and, when it is not,
// replaces the connection. A late details answer of the attempt before it
// must not make the source ready on a connection about to be torn down:
// one that comes after the look changes nothing at all, and one whose table
// is being applied while the retry looks leaves the source not ready.
TEST_F(QuoteClientTest, ALateAnswerBetweenTheRetrysLookAndItsReplacementIsIgnored) {
  for (const bool appliedDuringTheLook : {false, true}) {
    SCOPED_TRACE(appliedDuringTheLook ? "applied while the retry looks" : "after the retry's look");
    quotesim::Options options;
    options.commodities = TwoCommodities();
    options.quote_rate = 0;
    quotesim::QuoteSimulator server(options);
    ASSERT_TRUE(server.Start()) << server.LastError();
    server.SetNoAnswer(quotesim::method::kReqCommodityDetail);
    SessionTimings timings = FastTimings();
    timings.readyWait = 200ms;
    timings.maxStartAttempts = 2;
    timings.heartbeatPeriod = std::chrono::hours(1);  // no run reads the clock
    HeldClock clock;
    StatusRecorder recorder;
    auto client =
        std::make_unique<QuoteClient>(MakeSource(1, kName, server.Port()), timings, recorder.Sink(), clock);
    testsupport::Gate look;      // holds the retry before its look
    testsupport::Gate decision;  // holds it after its decision to replace the connection
    client->SetReadinessLookHook([&] {
      if (appliedDuringTheLook) look.Wait(test::kWaitLimit);
    });
    client->SetReplaceDecisionHook([&] { decision.Wait(test::kWaitLimit); });
    // Whatever fails, nothing stays held when the client is shut down.
    struct OpenAll {
      testsupport::Gate& look;
      testsupport::Gate& decision;
      HeldClock& clock;
      ~OpenAll() {
        look.Open();
        decision.Open();
        clock.Release();
      }
    } openAll{look, decision, clock};
    EXPECT_FALSE(client->Connect());
    // The login answer (activity, set last) has been handled.
    ASSERT_TRUE(test::WaitUntil([&] { return client->LastActiveTime() == clock.NowSeconds(); }));
    const auto details = [&] {
      return server.Push(quotesim::method::kRspCommodityDetail, "yb.pb.zentrel2.RspQryCommodityDetailField",
                         quotesim::QuoteSimulator::EncodeCommodityDetails(TwoCommodities()));
    };
    clock.Advance(5);
    if (appliedDuringTheLook) {
      // The first attempt's details come before the look and are held while
      // their table is applied (the handler reads the clock there); the
      // retry looks, finds the source not ready and decides to replace the
      // connection; only then does the handler go on.
      ASSERT_TRUE(look.WaitUntilReached());
      clock.Hold();
      ASSERT_EQ(details(), 1u);
      ASSERT_TRUE(clock.WaitUntilHeld());
      look.Open();
      ASSERT_TRUE(decision.WaitUntilReached());
      clock.Release();
    } else {
      // The retry is held after its look; the first attempt's details come
      // now, on the connection the retry is about to replace.
      ASSERT_TRUE(decision.WaitUntilReached());
      ASSERT_EQ(details(), 1u);
    }
    // The activity clock, set last by the answer, shows that it has been handled.
    ASSERT_TRUE(test::WaitUntil([&] { return client->LastActiveTime() == clock.NowSeconds(); }));
    EXPECT_FALSE(client->IsReady()) << "ready on a connection that is being torn down";
    EXPECT_EQ(client->Status(), 0);
    if (!appliedDuringTheLook) {
      const auto texts = recorder.Suffixes(1, kName);
      EXPECT_EQ(std::count(texts.begin(), texts.end(), "]:查询品种配置成功"), 0);
      EXPECT_TRUE(client->Commodities().Commodities().empty()) << "the table of a retired connection";
    }

    // The retry goes on with a new connection, whose own answer readies it.
    server.SetNoAnswer(quotesim::method::kReqCommodityDetail, false);
    decision.Open();
    ASSERT_TRUE(
        recorder.WaitFor([](const test::StatusReport& report) { return report.code == STATUS_READY; }));
    EXPECT_TRUE(client->IsReady());
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(client->Status(), 1);
    client->Shutdown();
  }
}

// A server that repeats answers, or sends them unasked: each login request
// gets one details request, each details request one rebuild, and each
// subscription request one answer taken. An unasked refusal of a pending
// code, even right behind the details answer, leaves the code pending.
TEST_F(QuoteClientTest, AnswersNobodyAskedForAreIgnored) {
  const auto loginAnswer = [](int errorCode) {
    quotesim::Envelope envelope;
    envelope.method = quotesim::method::kRspLogin;
    envelope.error_code = errorCode;
    envelope.error_message = errorCode != 0 ? "用户名或密码错误" : "";
    envelope.type_name = "yb.pb.zentrel2.RspLoginField";
    envelope.payload = quotesim::QuoteSimulator::EncodeLoginAnswer("demo", "demo");
    return envelope;
  };
  const auto refusal = [](const std::string& code) {
    quotesim::Envelope envelope;
    envelope.method = quotesim::method::kRspSubscribe;
    envelope.type_name = "yb.pb.zentrel2.RspSubscribedField";
    envelope.payload = quotesim::QuoteSimulator::EncodeSubscribeAnswer({}, {{code, "无订阅权限"}});
    return envelope;
  };
  quotesim::CommodityDefinition other;
  other.index = 3;
  other.commodity_no = "Z";
  other.contracts = {{"2109", 1}};
  const std::string otherDetails = quotesim::QuoteSimulator::EncodeCommodityDetails({other});
  constexpr int kCopies = 50;
  struct Case {
    const char* name;
    int repeatedRequest;  // its answers come with kCopies unasked copies; 0: none
    std::function<void(quotesim::QuoteSimulator&)> beforeStart;
    std::function<void(quotesim::QuoteSimulator&)> whileReady;
  } cases[] = {
      {"copies of the login answer", quotesim::method::kReqLogin, nullptr, nullptr},
      {"copies of the details answer", quotesim::method::kReqCommodityDetail, nullptr, nullptr},
      {"copies of the subscription answer", quotesim::method::kReqSubscribe, nullptr, nullptr},
      {"login answers while ready", 0, nullptr,
       [&](quotesim::QuoteSimulator& server) {
         for (int i = 0; i < kCopies; ++i) server.SendEnvelope(loginAnswer(0));
       }},
      {"login errors while ready", 0, nullptr,
       [&](quotesim::QuoteSimulator& server) {
         for (int i = 0; i < kCopies; ++i) server.SendEnvelope(loginAnswer(quotesim::error::kBadCredentials));
       }},
      {"details answers while ready", 0, nullptr,
       [&](quotesim::QuoteSimulator& server) {
         for (int i = 0; i < kCopies; ++i)
           server.Push(quotesim::method::kRspCommodityDetail, "yb.pb.zentrel2.RspQryCommodityDetailField",
                       otherDetails);
       }},
      {"a refusal right behind the details answer", 0,
       [&](quotesim::QuoteSimulator& server) {
         const std::string details = quotesim::QuoteSimulator::EncodeCommodityDetails(TwoCommodities());
         server.SetAnswerOverride(quotesim::method::kReqCommodityDetail, [&, details](const auto& request) {
           quotesim::Envelope answer;
           answer.method = quotesim::method::kRspCommodityDetail;
           answer.req_id = request.req_id;
           answer.type_name = "yb.pb.zentrel2.RspQryCommodityDetailField";
           answer.payload = details;
           return std::vector<quotesim::Frame>{
               {true, quotesim::QuoteSimulator::EncodeEnvelope(answer)},
               {true, quotesim::QuoteSimulator::EncodeEnvelope(refusal("FO_A_2105"))}};
         });
       },
       nullptr},
      {"refusals and confirmations while ready", 0, nullptr,
       [&](quotesim::QuoteSimulator& server) {
         for (int i = 0; i < kCopies; ++i) server.SendEnvelope(refusal("FO_A_2105"));
         quotesim::Envelope confirmation = refusal("FO_B");
         confirmation.payload = quotesim::QuoteSimulator::EncodeSubscribeAnswer({"FO_B"}, {});
         for (int i = 0; i < kCopies; ++i) server.SendEnvelope(confirmation);
       }},
  };
  // A history answer comes behind every frame sent before it.
  const auto handled = [](QuoteClient& client) {
    std::vector<tagKlineData> bars;
    client.QueryHistoryByCount("FO_A_2105", 1, 1, bars);
    return bars.size() == 1u;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quotesim::Options options;
    options.commodities = TwoCommodities();
    options.quote_rate = 0;
    quotesim::QuoteSimulator server(options);
    ASSERT_TRUE(server.Start()) << server.LastError();
    if (c.repeatedRequest != 0) server.SetAnswerRepeats(c.repeatedRequest, kCopies);
    if (c.beforeStart) c.beforeStart(server);
    StatusRecorder recorder;
    // The test subscribes itself, once the unasked answers are in.
    SessionTimings timings = FastTimings();
    timings.heartbeatPeriod = std::chrono::hours(1);
    auto client =
        std::make_unique<QuoteClient>(MakeSource(1, kName, server.Port()), timings, recorder.Sink());
    ASSERT_TRUE(client->Connect());
    if (c.whileReady) c.whileReady(server);
    ASSERT_TRUE(handled(*client)) << "the history answer";
    client->Subscribe();
    ASSERT_TRUE(test::WaitUntil([&] { return !client->Subscriptions().HasPending(); }));
    ASSERT_TRUE(handled(*client)) << "the history answer behind the subscription answer";

    EXPECT_EQ(server.ReceivedCount(quotesim::method::kReqLogin), 1u);
    EXPECT_EQ(server.ReceivedCount(quotesim::method::kReqCommodityDetail), 1u);
    EXPECT_EQ(server.ReceivedCount(quotesim::method::kReqSubscribe), 1u);
    const auto texts = recorder.Suffixes(1, kName);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "]:登录上手成功"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "]:查询品种配置成功"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "]:订阅成功列表[FO_A_2105 FO_B ]"), 1);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) { return text.rfind("]:订阅成功列表[", 0) == 0; }),
              1);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) { return text.rfind("]:订阅失败列表[", 0) == 0; }),
              0);
    EXPECT_TRUE(client->IsLoggedIn());
    EXPECT_TRUE(client->IsReady());
    ASSERT_EQ(client->Commodities().Summaries()->size(), 2u);
    EXPECT_EQ(client->Commodities().Summaries()->front().commodity_no, "A");
    EXPECT_EQ(client->Subscriptions().Subscribed(), (std::vector<std::string>{"FO_A_2105_0", "FO_B_0"}));
    client->Shutdown();
  }
}

// Requests out at once each have their answer taken: the heartbeat sends
// the pending codes again while the first requests wait for their answers,
// which the server sends together with the third request's.
TEST_F(QuoteClientTest, AnswersToSubscriptionRequestsOutAtOnceAreEachTaken) {
  std::mutex heldMutex;
  std::vector<quotesim::Frame> held;
  bool released = false;
  m_server->SetAnswerOverride(quotesim::method::kReqSubscribe, [&](const quotesim::ReceivedRequest& request) {
    pb::ReqSubscribedField asked;
    asked.ParseFromString(request.payload);
    quotesim::Envelope answer;
    answer.method = quotesim::method::kRspSubscribe;
    answer.req_id = request.req_id;
    answer.type_name = "yb.pb.zentrel2.RspSubscribedField";
    answer.payload = quotesim::QuoteSimulator::EncodeSubscribeAnswer(
        std::vector<std::string>(asked.contract_list().begin(), asked.contract_list().end()), {});
    std::lock_guard<std::mutex> lock(heldMutex);
    held.push_back({true, quotesim::QuoteSimulator::EncodeEnvelope(answer)});
    std::vector<quotesim::Frame> frames;
    if (released || held.size() == 3) {
      released = true;
      frames.swap(held);
    }
    return frames;
  });
  auto client = MakeClient();
  ASSERT_TRUE(client->Connect());
  ASSERT_TRUE(test::WaitUntil([&] { return !client->Subscriptions().HasPending(); }));
  // The heartbeat sends nothing once nothing is pending; the answers of the
  // requests sent until then come before the history answer.
  std::vector<tagKlineData> bars;
  client->QueryHistoryByCount("FO_A_2105", 1, 1, bars);
  ASSERT_EQ(bars.size(), 1u) << "the history answer";
  const size_t requests = m_server->ReceivedCount(quotesim::method::kReqSubscribe);
  ASSERT_GE(requests, 3u);
  const auto texts = Texts();
  EXPECT_EQ(static_cast<size_t>(std::count(texts.begin(), texts.end(), "]:订阅成功列表[FO_A_2105 FO_B ]")),
            requests);
  EXPECT_EQ(client->Subscriptions().Subscribed(), (std::vector<std::string>{"FO_A_2105_0", "FO_B_0"}));
  client->Shutdown();
}

// A server with 20,000 commodities: one subscription request asks for them
// all and its answer confirms them all, and the texts that list codes stay
// short. (The book's own test holds the apply's linear time.)
TEST_F(QuoteClientTest, ALargeSubscriptionAnswerIsAppliedAndListedInBoundedTexts) {
  constexpr std::size_t kCommodities = 20000;
  quotesim::Options options;
  options.commodities = quotesim::QuoteSimulator::ManyCommodities(kCommodities);
  options.quote_rate = 0;
  quotesim::QuoteSimulator server(options);
  ASSERT_TRUE(server.Start()) << server.LastError();
  SessionTimings timings = FastTimings();
  timings.heartbeatPeriod = 200ms;
  // The answer of 20,000 commodities takes a while to build and apply.
  timings.readyWait = SessionTimings().readyWait * testsupport::kSlowBuildFactor;
  auto client =
      std::make_unique<QuoteClient>(MakeSource(1, kName, server.Port()), timings, m_recorder.Sink());
  ASSERT_TRUE(client->Connect());
  ASSERT_TRUE(m_recorder.WaitFor([](const test::StatusReport& report) {
    return report.text.find("]:订阅成功列表[") != std::string::npos;
  }));
  ASSERT_TRUE(test::WaitUntil([&] { return !client->Subscriptions().HasPending(); }));
  EXPECT_EQ(client->Subscriptions().Subscribed().size(), kCommodities);

  const std::string more = "(" + std::to_string(kCommodities - data::kMaxListedCodes) + " more)]";
  for (const std::string title : {"]:订阅列表[FO_G0000000_2501 ", "]:订阅成功列表[FO_G0000000_2501 "}) {
    SCOPED_TRACE(title);
    const auto texts = Texts();
    const auto found = std::find_if(texts.begin(), texts.end(),
                                    [&](const std::string& text) { return text.rfind(title, 0) == 0; });
    ASSERT_NE(found, texts.end());
    EXPECT_LE(found->size(), data::kMaxListedCodeBytes + 100);
    EXPECT_EQ(found->substr(found->size() - more.size()), more);
  }
  client->Shutdown();
}

// The same gap in the reconnection loop: an attempt whose details came late
// is followed by one that looks whether the source became ready and, when
// not, replaces the connection.
TEST_F(QuoteClientTest, ALateAnswerBetweenAReconnectionsLookAndItsReplacementIsIgnored) {
  SessionTimings timings = FastTimings();
  // Short, so that the unanswered attempt ends soon, yet long enough for
  // the first connection's answer in the slowest build.
  timings.readyWait = 200ms * testsupport::kSlowBuildFactor;
  test::ManualClock clock;
  auto client = MakeClient(timings, clock);
  std::atomic<int> decisions{0};
  std::atomic<bool> release{false};
  // The first decision is the reconnection's first attempt; the second
  // comes after that attempt has gone unanswered, and is held.
  client->SetReplaceDecisionHook([&] {
    if (decisions.fetch_add(1) + 1 == 2) test::WaitUntil([&] { return release.load(); });
  });
  ASSERT_TRUE(client->Connect());
  m_server->SetNoAnswer(quotesim::method::kReqCommodityDetail);
  m_server->DropAll();
  ASSERT_TRUE(test::WaitUntil([&] { return decisions.load() == 2; }));

  clock.Advance(5);
  ASSERT_EQ(m_server->Push(quotesim::method::kRspCommodityDetail, "yb.pb.zentrel2.RspQryCommodityDetailField",
                           quotesim::QuoteSimulator::EncodeCommodityDetails(TwoCommodities())),
            1u);
  ASSERT_TRUE(test::WaitUntil([&] { return client->LastActiveTime() == clock.NowSeconds(); }));
  EXPECT_FALSE(client->IsReady()) << "ready on a connection that is being torn down";
  EXPECT_EQ(client->Status(), 0);

  m_server->SetNoAnswer(quotesim::method::kReqCommodityDetail, false);
  const size_t before = m_recorder.Size();
  release = true;
  ASSERT_TRUE(m_recorder.WaitFor([](const test::StatusReport& report) { return report.code == STATUS_READY; },
                                 test::kWaitLimit, before));
  EXPECT_TRUE(client->IsReady());
  EXPECT_EQ(client->Status(), 1);
  EXPECT_TRUE(test::WaitUntil([&] { return !client->IsReconnecting(); }));
  client->Shutdown();
}

TEST_F(QuoteClientTest, ErrorAnswerToTheDetailsEndsTheAttemptAtOnce) {
  m_server->SetAnswerError(quotesim::method::kReqCommodityDetail, 2001, "无权限");
  SessionTimings timings = FastTimings();
  timings.readyWait = SessionTimings().readyWait;
  timings.maxStartAttempts = 1;
  auto client = MakeClient(timings);
  auto attempt = std::async(std::launch::async, [&] { return client->Connect(); });
  ASSERT_EQ(attempt.wait_for(timings.readyWait / 2), std::future_status::ready) << "not by time-out";
  EXPECT_FALSE(attempt.get());
  std::vector<std::string> expected(kStartupTexts.begin(), kStartupTexts.end() - 1);
  expected.push_back("]:查询品种配置失败，error_code:2001 error_msg:无权限");
  EXPECT_EQ(Texts(), expected);
  EXPECT_FALSE(client->IsReady());
  EXPECT_EQ(client->Status(), 0);
  EXPECT_TRUE(client->Commodities().Commodities().empty());
  EXPECT_TRUE(client->Subscriptions().Pending().empty());
  client->Shutdown();
}

TEST_F(QuoteClientTest, ErrorAnswerToASubscriptionKeepsTheCodesPending) {
  m_server->SetAnswerError(quotesim::method::kReqSubscribe, 3001, "稍后再试");
  test::ManualClock clock;
  auto client = MakeClient(FastTimings(), clock);
  ASSERT_TRUE(client->Connect());
  clock.Advance(5);
  // Every heartbeat run sends the same codes again; each error answer is
  // activity, and nothing is reported or removed.
  ASSERT_TRUE(m_server->WaitForReceived(quotesim::method::kReqSubscribe, 3, test::kWaitLimit));
  ASSERT_TRUE(test::WaitUntil([&] { return client->LastActiveTime() == clock.NowSeconds(); }));
  EXPECT_EQ(client->Subscriptions().Pending(), (std::vector<std::string>{"FO_A_2105_0", "FO_B_0"}));
  for (const std::string& text : Texts()) {
    EXPECT_EQ(text.find("]:订阅成功列表"), std::string::npos);
    EXPECT_EQ(text.find("]:订阅失败列表"), std::string::npos);
  }
  client->Shutdown();
}

TEST_F(QuoteClientTest, HistoryWaitFollowsTheSessionTimings) {
  m_server->SetNoAnswer(quotesim::method::kReqHistory);
  SessionTimings timings = FastTimings();
  timings.historyLookInterval = 10ms;
  timings.historyMaxLooks = 5;
  auto client = MakeClient(timings);
  ASSERT_TRUE(client->Connect());
  std::vector<tagKlineData> bars = {tagKlineData{}};
  auto query = std::async(std::launch::async, [&] { client->QueryHistoryByCount("FO_A_2105", 10, 1, bars); });
  // The documented wait would be 10 s.
  ASSERT_EQ(query.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(bars.size(), 1u) << "left unchanged";
  EXPECT_EQ(m_server->ReceivedCount(quotesim::method::kReqHistory), 1u);
  client->Shutdown();
}

TEST_F(QuoteClientTest, SleepsBeforeARetryOrAReconnectionEndAtShutdown) {
  struct Case {
    const char* name;
    bool lossAfterReady;  // false: a start-up that fails and waits to retry
  } cases[] = {{"start-up retry", false}, {"reconnection loop", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::StatusRecorder recorder;
    // Pauses far longer than the test waits for the shutdown: one that
    // waited for the pause to end fails by the bound, however fast or slow
    // the machine. Shorter ready waits.
    SessionTimings timings;
    timings.retryDelay = 4 * test::kWaitLimit;
    timings.reconnectDelay = 4 * test::kWaitLimit;
    timings.readyWait = 1000ms;
    uint16_t port = c.lossAfterReady ? m_server->Port() : test::UnusedPort();
    auto client = std::make_unique<QuoteClient>(MakeSource(1, kName, port), timings, recorder.Sink());
    if (c.lossAfterReady) {
      ASSERT_TRUE(client->Connect());
      m_server->StopListening();
      m_server->DropAll();
      ASSERT_TRUE(recorder.WaitForSuffix("]:正在重连上手..."));
    } else {
      EXPECT_FALSE(client->Connect());
    }
    ASSERT_TRUE(recorder.WaitForSuffix("]:连接服务器失败，-1"));
    // Past the attempt's ready wait: the session is in its pause. Nothing
    // marks the start of the pause; a shutdown that came before it would
    // end the ready wait instead, which must not wait either.
    std::this_thread::sleep_for(timings.readyWait + 300ms);
    auto shutdown = std::async(std::launch::async, [&client] { client->Shutdown(); });
    ASSERT_EQ(shutdown.wait_for(test::kWaitLimit), std::future_status::ready)
        << "Shutdown waited out the pause";
    if (c.lossAfterReady) {
      ASSERT_TRUE(m_server->ResumeListening());
    }
  }
}

TEST_F(QuoteClientTest, EachLossReportsOneDisconnectAlsoAtTheEndOfAReconnection) {
  auto client = MakeClient();
  ASSERT_TRUE(client->Connect());
  // The second loss comes while the first reconnection is making its ready
  // report, before the loop has ended: the loss finds the loop still running
  // and leaves the reconnection to it, which must report and rebuild again.
  // (The loss is handled whole inside the report, on the loop's thread.)
  std::atomic<bool> lost{false};
  m_recorder.SetHook([&](const test::StatusReport& report) {
    if (report.code == STATUS_READY && !lost.exchange(true)) client->OnDisconnect(-2);
  });
  m_server->DropAll();
  ASSERT_TRUE(test::WaitUntil([&] { return m_recorder.Count(STATUS_READY) == 2; }));
  m_recorder.SetHook(nullptr);
  EXPECT_EQ(m_recorder.Count(STATUS_DISCONNECTED), 2u);
  std::vector<std::string> texts = WithoutSubscriptionTexts(Texts());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "]:连接服务器失败，-2"), 2);
  EXPECT_TRUE(test::WaitUntil([&] { return !client->IsReconnecting() && client->IsReady(); }));
  client->Shutdown();
}

TEST_F(QuoteClientTest, RequestsAndAttemptsFromManyThreadsWhileTheConnectionIsReplaced) {
  int baseline = test::ThreadCount();
  SessionTimings timings = FastTimings();
  timings.historyLookInterval = 5ms;
  timings.historyMaxLooks = 20;
  auto client = MakeClient(timings);
  ASSERT_TRUE(client->Connect());
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Requests on whatever API object the session has at the moment.
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        client->Subscribe();
        client->OnHeartBeatTimer();
        std::vector<tagKlineData> bars;
        client->QueryHistoryByCount("FO_A_2105", 5, 1, bars);
      }
    });
  }
  // Start-up attempts from several threads beside the reconnection loop.
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      for (int attempt = 0; attempt < 3 && !stop.load(); ++attempt) client->Connect();
    });
  }
  for (int loss = 0; loss < 5; ++loss) {
    m_server->DropAll();
    // Pacing, not a wait: the losses are to hit the session at whatever
    // stage of its rebuilding it has reached.
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  client->Shutdown();
  EXPECT_TRUE(m_server->WaitForNoConnections(test::kWaitLimit));
  EXPECT_TRUE(test::WaitForThreadCount(baseline));
}

TEST_F(QuoteClientTest, StartUpReportsComeBeforeTheAttemptLock) {
  // Shutdown takes the attempt lock: asked for from inside a report of the
  // attempt, it would wait for ever if the report were made under that lock.
  for (const char* suffix : {"]:开始初始化", "]:正在连接服务器..."}) {
    SCOPED_TRACE(suffix);
    test::StatusRecorder recorder;
    auto client =
        std::make_unique<QuoteClient>(MakeSource(1, kName, m_server->Port()), FastTimings(), recorder.Sink());
    std::future<void> shutdown;
    std::atomic<bool> stuck{false};
    recorder.SetHook([&](const test::StatusReport& report) {
      if (report.text.size() < std::strlen(suffix) ||
          report.text.compare(report.text.size() - std::strlen(suffix), std::string::npos, suffix) != 0) {
        return;
      }
      // Kept outside the hook, so that a stuck shutdown does not hold it.
      shutdown = std::async(std::launch::async, [&] { client->Shutdown(); });
      stuck = shutdown.wait_for(5s) != std::future_status::ready;
    });
    EXPECT_FALSE(client->Connect());
    EXPECT_FALSE(stuck.load());
    shutdown.wait();
  }
}

TEST_F(QuoteClientTest, ReportsAreMadeWithoutSessionLocksHeld) {
  auto client = MakeClient();
  std::atomic<int> stuck{0};
  std::atomic<int> calls{0};
  // Every report calls back into the session and needs each of its locks; a
  // report made under one of them would never return.
  m_recorder.SetHook([&](const test::StatusReport&) {
    auto probe = std::async(std::launch::async, [&] {
      client->Subscriptions().Pending();
      client->Commodities().Commodities();
      client->TradingTimes().HasKey("FO_A");
      client->WithApi([](CZentrelApi&) {});
    });
    if (probe.wait_for(5s) != std::future_status::ready) ++stuck;
    ++calls;
  });
  ASSERT_TRUE(client->Connect());
  ASSERT_TRUE(m_recorder.WaitForSuffix("]:订阅成功列表[FO_A_2105 FO_B ]"));
  m_recorder.SetHook(nullptr);
  EXPECT_GE(calls.load(), static_cast<int>(kStartupTexts.size()) + 2);
  EXPECT_EQ(stuck.load(), 0);
  client->Shutdown();
}

TEST_F(QuoteClientTest, ShutdownEndsAStartUpWaitAndLeavesNoThread) {
  int baseline = test::ThreadCount();
  // Documented waits: the attempt would wait 10 s for a server that refuses.
  auto client = std::make_unique<QuoteClient>(MakeSource(1, kName, test::UnusedPort()), SessionTimings(),
                                              m_recorder.Sink());
  auto attempt = std::async(std::launch::async, [&] { return client->Connect(); });
  ASSERT_TRUE(m_recorder.WaitForSuffix("]:连接服务器失败，-1"));
  client->Shutdown();
  ASSERT_EQ(attempt.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(attempt.get());
  // Every thread of the session has ended: none is left that could report.
  size_t reports = m_recorder.Size();
  EXPECT_TRUE(test::WaitForThreadCount(baseline));
  EXPECT_EQ(m_recorder.Size(), reports);
}

TEST_F(QuoteClientTest, ShutdownEndsAReconnectionLoopAndNothingRunsAfterwards) {
  int baseline = test::ThreadCount();
  SessionTimings timings = FastTimings();
  timings.reconnectDelay = SessionTimings().reconnectDelay;
  auto client = MakeClient(timings);
  ASSERT_TRUE(client->Connect());
  m_server->StopListening();
  m_server->DropAll();
  ASSERT_TRUE(m_recorder.WaitForSuffix("]:正在重连上手..."));
  ASSERT_TRUE(m_recorder.WaitForSuffix("]:连接服务器失败，-1"));

  auto shutdown = std::async(std::launch::async, [&] { client->Shutdown(); });
  ASSERT_EQ(shutdown.wait_for(5s), std::future_status::ready);
  size_t reports = m_recorder.Size();
  // Every thread of the session has ended: none is left that could report
  // or dial the server once it listens again.
  EXPECT_TRUE(test::WaitForThreadCount(baseline));
  ASSERT_TRUE(m_server->ResumeListening());
  EXPECT_EQ(m_recorder.Size(), reports);
  EXPECT_EQ(m_server->GetCounters().connections_open, 0u);
  // After shutdown the session sends nothing.
  client->Subscribe();
  EXPECT_FALSE(client->WithApi([](CZentrelApi&) {}));
}

}  // namespace
}  // namespace halvern
