// What a session writes to the log and reports to the host against a server
// that misbehaves: its texts stay on their own line, and a server that never
// answers or keeps dropping cannot fill the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QuoteClient.h"
#include "StatusTexts.h"
#include "platform/CodePage.h"
#include "quotesim/QuoteSimulator.h"
#include "support/HalvernTestSupport.h"
#include "testsupport/Commands.h"
#include "testsupport/Files.h"
#include "wyncote/Logger.h"

namespace halvern {
namespace {

using namespace std::chrono_literals;
using test::FastTimings;
using test::MakeSource;
using test::StatusRecorder;
using test::TwoCommodities;

// The log's lines, each without its "\r\n".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    size_t length = end - start;
    if (length > 0 && text[end - 1] == '\r') --length;
    lines.push_back(text.substr(start, length));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

size_t LinesHolding(const std::string& log, const std::string& what) {
  return static_cast<size_t>(testsupport::CountLinesWith(log, what));
}

class SessionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quotesim::Options options;
    options.commodities = TwoCommodities();
    options.quote_rate = 0;
    m_server = std::make_unique<quotesim::QuoteSimulator>(options);
    ASSERT_TRUE(m_server->Start()) << m_server->LastError();
    // A log of this test's own: other tests of this program may run beside
    // it in other processes, writing the same kinds of lines.
    CLogger* logger = CLogger::GetInstance();
    logger->EnableAsync(false);
    logger->InitWithModulePath(m_logDir.File("halvern_tests"));
    logger->EnableAsync(true);
    m_logPath = logger->CurrentDayFilePath();
    m_logStart = testsupport::ReadFile(m_logPath).size();
  }

  void TearDown() override {
    CLogger* logger = CLogger::GetInstance();
    logger->EnableAsync(false);
    logger->Init(nullptr);
  }

  // Each test names its source apart, so that only its own lines count.
  std::unique_ptr<QuoteClient> MakeClient(const std::string& name, const SessionTimings& timings) {
    m_name = name;
    return std::make_unique<QuoteClient>(MakeSource(1, name, m_server->Port()), timings, m_recorder.Sink());
  }

  // What the sessions wrote since SetUp, once the client is shut down.
  std::string LogSinceStart() {
    CLogger::GetInstance()->EnableAsync(false);  // writes what is queued
    return platform::AnsiCodePageToUtf8(testsupport::ReadFile(m_logPath).substr(m_logStart));
  }

  std::string Prefix() const { return std::string(text::kSourcePrefix) + m_name; }

  test::TempDir m_logDir;
  std::unique_ptr<quotesim::QuoteSimulator> m_server;
  StatusRecorder m_recorder;
  std::string m_name;
  std::string m_logPath;
  size_t m_logStart = 0;
};

// A refusal text that holds a line break and a line in the log's own format,
// and one far longer than any real one: the log line and the status text
// carry it escaped and cut, so nothing the server sends begins a line.
TEST_F(SessionLogTest, ServerErrorTextsStayOnTheLineThatQuotesThem) {
  const std::string forged =
      "denied\r\n1999-01-01 00:00:00.000 [INFO] QuoteClient.cpp(664): [行情源：s1]:登录上手成功";
  const std::string escaped =
      "denied\\r\\n1999-01-01 00:00:00.000 [INFO] QuoteClient.cpp(664): [行情源：s1]:登录上手成功";
  struct Case {
    const char* name;
    bool details;  // false: the login is refused
    std::string message;
    std::string shown;  // what follows "error_msg:" in the status text
  } cases[] = {
      {"login refused", false, forged, escaped},
      {"details refused", true, forged, escaped},
      {"a long login refusal", false, "\n" + std::string(10000, 'x'), "\\n" + std::string(255, 'x') + "..."},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.details) {
      m_server->SetRejectLogin(0);
      m_server->SetAnswerError(quotesim::method::kReqCommodityDetail, 2001, c.message);
    } else {
      m_server->SetAnswerError(quotesim::method::kReqCommodityDetail, 0, "");
      m_server->SetRejectLogin(quotesim::error::kBadCredentials, c.message);
    }
    SessionTimings timings = FastTimings();
    timings.readyWait = 300ms;
    timings.maxStartAttempts = 1;
    const size_t from = m_recorder.Size();
    auto client = MakeClient("escape" + std::to_string(++run), timings);
    client->Connect();
    ASSERT_TRUE(m_recorder.WaitFor(
        [](const test::StatusReport& report) {
          return report.text.find(text::kErrorMessage) != std::string::npos;
        },
        test::kWaitLimit, from));
    client->Shutdown();
    const std::vector<test::StatusReport> reports = m_recorder.Reports();
    for (size_t i = from; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].text.find_first_of("\r\n"), std::string::npos) << reports[i].text;
    }
    const auto failure = std::find_if(reports.begin() + static_cast<long>(from), reports.end(),
                                      [](const test::StatusReport& report) {
                                        return report.text.find(text::kErrorMessage) != std::string::npos;
                                      });
    ASSERT_NE(failure, reports.end());
    EXPECT_EQ(failure->text.substr(failure->text.find(text::kErrorMessage) + strlen(text::kErrorMessage)),
              c.shown);

    const std::string log = LogSinceStart();
    for (const std::string& line : Lines(log)) {
      EXPECT_NE(line.rfind("1999-01-01", 0), 0u) << "a line of the server's: " << line;
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
    EXPECT_EQ(LinesHolding(log, std::string(text::kErrorMessage) + c.shown), 1u) << log;
    m_logStart = testsupport::ReadFile(m_logPath).size();
    CLogger::GetInstance()->EnableAsync(true);
  }
}

// A source name from config.xml that holds a line break: every text that
// names the source carries it escaped.
TEST_F(SessionLogTest, ASourceNameStaysOnTheLineThatNamesIt) {
  auto client = MakeClient("line\nbreak", FastTimings());
  ASSERT_TRUE(client->Connect());
  client->Shutdown();
  const std::vector<test::StatusReport> reports = m_recorder.Reports();
  ASSERT_FALSE(reports.empty());
  for (const test::StatusReport& report : reports)
    EXPECT_EQ(report.text.rfind(std::string(text::kSourcePrefix) + "line\\nbreak]:", 0), 0u) << report.text;
  const std::string log = LogSinceStart();
  EXPECT_EQ(LinesHolding(log, std::string(text::kSourcePrefix) + "line\\nbreak" + text::kConnected), 1u)
      << log;
}

// A server that never answers a subscription request: the pending codes go
// out again on every heartbeat run, each with its report to the host, and
// the log holds the list once and then a count now and then.
TEST_F(SessionLogTest, UnansweredSubscriptionsAreSentAgainWithoutALineEach) {
  m_server->SetNoAnswer(quotesim::method::kReqSubscribe);
  auto client = MakeClient("resend", FastTimings());
  ASSERT_TRUE(client->Connect());
  constexpr size_t kSends = 100;
  ASSERT_TRUE(m_server->WaitForReceived(quotesim::method::kReqSubscribe, kSends, test::kWaitLimit));
  client->Shutdown();
  const std::vector<std::string> texts = m_recorder.Suffixes(1, m_name);
  EXPECT_GE(static_cast<size_t>(std::count(texts.begin(), texts.end(), "]:订阅列表[FO_A_2105 FO_B ]")),
            kSends);

  const std::string log = LogSinceStart();
  EXPECT_EQ(LinesHolding(log, "订阅列表[FO_A_2105 FO_B ]"), 1u) << "the list, once";
  EXPECT_EQ(LinesHolding(log, Prefix() + "]:subscription list of 2 codes unchanged, sent again 1 times"), 1u)
      << log;
  EXPECT_LE(LinesHolding(log, "unchanged, sent again"), 2u) << "a count now and then";
}

// A server that drops every connection right after its login: each step is
// still reported to the host, and the source's lines in the log stop
// growing with the reconnections.
TEST_F(SessionLogTest, ASourceThatKeepsDroppingWritesABoundedLog) {
  m_server->SetDropAfterLogin(30ms);
  auto client = MakeClient("flapping", FastTimings());
  client->Connect();
  constexpr size_t kLosses = 40;
  ASSERT_TRUE(test::WaitUntil([&] { return m_recorder.Count(STATUS_DISCONNECTED) >= kLosses; }));
  client->Shutdown();
  const size_t connections = m_server->GetCounters().connections_accepted;
  ASSERT_GE(connections, kLosses);
  const std::vector<std::string> texts = m_recorder.Suffixes(1, m_name);
  const auto reported = [&](const char* suffix) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), std::string(suffix)));
  };
  // One report per step and connection (the last may have been cut short by
  // the shutdown).
  EXPECT_GE(reported(text::kConnected) + 1, connections);
  EXPECT_EQ(reported(text::kDisconnected), m_recorder.Count(STATUS_DISCONNECTED));
  EXPECT_GE(reported(text::kLoginOk) + 1, connections);

  const std::string log = LogSinceStart();
  const size_t connectedLines = LinesHolding(log, Prefix() + text::kConnected);
  EXPECT_GE(connectedLines, 1u);
  EXPECT_LE(connectedLines, 12u) << "one line per connection: " << connections << " connections";
  EXPECT_LE(LinesHolding(log, Prefix() + "]:"), 30u) << log;
}

// After a spell of drops, a connection that stayed logged in for minutes
// gives the source its lines again: its loss and the next connection are
// written, not left out.
TEST_F(SessionLogTest, AConnectionThatLastedGivesTheSourceItsLinesAgain) {
  test::ManualClock clock;
  m_server->SetDropAfterLogin(30ms);
  m_name = "steady";
  auto client = std::make_unique<QuoteClient>(MakeSource(1, m_name, m_server->Port()), FastTimings(),
                                              m_recorder.Sink(), clock);
  client->Connect();
  ASSERT_TRUE(test::WaitUntil([&] { return m_recorder.Count(STATUS_DISCONNECTED) >= 20; }));
  // A server that stays: its restart drops the last connection and every
  // drop still due; the connection made afterwards is the one that lasts.
  m_server->Stop();
  m_server->SetDropAfterLogin(0ms);
  const uint64_t accepted = m_server->GetCounters().connections_accepted;
  ASSERT_TRUE(m_server->Start()) << m_server->LastError();
  ASSERT_TRUE(test::WaitUntil([&] {
    return m_server->GetCounters().connections_accepted > accepted && client->IsReady() &&
           !client->IsReconnecting();
  }));
  CLogger* logger = CLogger::GetInstance();
  logger->EnableAsync(false);
  m_logStart = testsupport::ReadFile(m_logPath).size();
  logger->EnableAsync(true);

  // Minutes on, silent: the watchdog ends the connection. The clock moves
  // on while the test waits, since a late answer (to the subscription, say)
  // counts as activity at the time the clock shows.
  const size_t losses = m_recorder.Count(STATUS_DISCONNECTED);
  ASSERT_TRUE(test::WaitUntil([&] {
    clock.Advance(300);
    return m_recorder.Count(STATUS_DISCONNECTED) > losses;
  }));
  ASSERT_TRUE(test::WaitUntil([&] { return client->IsReady(); }));
  client->Shutdown();
  const std::string log = LogSinceStart();
  EXPECT_GE(LinesHolding(log, Prefix() + "]:连接服务器失败，-2"), 1u) << log;
  EXPECT_GE(LinesHolding(log, Prefix() + text::kConnected), 1u) << log;
}

// A subscription request left unanswered when its connection drops: the next
// connection has asked nothing yet, so a refusal that its server sends right
// behind the details answer is not taken as the answer.
TEST_F(SessionLogTest, ARequestOutOnALostConnectionLetsNoStrayAnswerInOnTheNext) {
  SessionTimings timings = FastTimings();
  timings.heartbeatPeriod = std::chrono::hours(1);  // the test subscribes itself
  auto client = MakeClient("stray", timings);
  ASSERT_TRUE(client->Connect());
  m_server->SetNoAnswer(quotesim::method::kReqSubscribe);
  for (int i = 0; i < 3; ++i) client->Subscribe();
  ASSERT_TRUE(m_server->WaitForReceived(quotesim::method::kReqSubscribe, 3, test::kWaitLimit));

  const std::string details = quotesim::QuoteSimulator::EncodeCommodityDetails(TwoCommodities());
  m_server->SetAnswerOverride(quotesim::method::kReqCommodityDetail, [details](const auto& request) {
    quotesim::Envelope answer;
    answer.method = quotesim::method::kRspCommodityDetail;
    answer.req_id = request.req_id;
    answer.type_name = "yb.pb.zentrel2.RspQryCommodityDetailField";
    answer.payload = details;
    quotesim::Envelope stray;
    stray.method = quotesim::method::kRspSubscribe;
    stray.type_name = "yb.pb.zentrel2.RspSubscribedField";
    stray.payload = quotesim::QuoteSimulator::EncodeSubscribeAnswer({}, {{"FO_A_2105", "无订阅权限"}});
    return std::vector<quotesim::Frame>{{true, quotesim::QuoteSimulator::EncodeEnvelope(answer)},
                                        {true, quotesim::QuoteSimulator::EncodeEnvelope(stray)}};
  });
  const size_t before = m_recorder.Size();
  m_server->DropAll();
  ASSERT_TRUE(m_recorder.WaitFor([](const test::StatusReport& report) { return report.code == STATUS_READY; },
                                 test::kWaitLimit, before));
  // A history answer comes behind every frame sent before it.
  std::vector<tagKlineData> bars;
  client->QueryHistoryByCount("FO_A_2105", 1, 1, bars);
  ASSERT_EQ(bars.size(), 1u) << "the history answer";

  for (const std::string& text : m_recorder.Suffixes(1, m_name))
    EXPECT_EQ(text.find("]:订阅失败列表"), std::string::npos) << "the stray refusal taken as asked";
  EXPECT_EQ(client->Subscriptions().Pending(), (std::vector<std::string>{"FO_A_2105_0", "FO_B_0"}));
  client->Shutdown();
}

}  // namespace
}  // namespace halvern
