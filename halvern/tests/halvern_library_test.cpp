// The library's process-wide state in process: Init, the source records,
// BeginReceiveQuote, UnInit, and a host that calls back from its callback.
#include "HalvernLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <mutex>

#include "quotesim/QuoteSimulator.h"
#include "support/HalvernTestSupport.h"
#include "testsupport/SlowBuild.h"
#include "wyncote/Logger.h"

namespace halvern {
namespace {

using namespace std::chrono_literals;

// The host's status callback is a plain C function: it records here.
test::StatusRecorder* g_recorder = nullptr;
// Run inside every report; set and read under its lock, since sessions
// report from their own threads while a test sets it.
std::mutex g_probeMutex;
std::function<void(int code, int sourceId)> g_callbackProbe;

void SetCallbackProbe(std::function<void(int code, int sourceId)> probe) {
  std::lock_guard<std::mutex> lock(g_probeMutex);
  g_callbackProbe = std::move(probe);
}

void RecordStatus(int code, int sourceId, const char* text) {
  std::function<void(int code, int sourceId)> probe;
  {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    probe = g_callbackProbe;
  }
  if (probe) probe(code, sourceId);
  if (g_recorder != nullptr) g_recorder->Sink()(code, sourceId, text);
}

class HalvernLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLogger::GetInstance()->EnableAsync(false);
    for (auto& server : m_servers) {
      quotesim::Options options;
      options.quote_rate = 0;
      server = std::make_unique<quotesim::QuoteSimulator>(options);
      ASSERT_TRUE(server->Start()) << server->LastError();
    }
    g_recorder = &m_recorder;
    SetStatusCallback(&RecordStatus);
    m_baseline = test::ThreadCount();
  }

  void TearDown() override {
    HalvernLibrary::Instance().UnInit();
    SetStatusCallback(nullptr);
    SetCallbackProbe(nullptr);
    g_recorder = nullptr;
  }

  // Two sources that answer and, third, one that refuses connections.
  std::string WriteConfig(const std::string& secondName = "二号") {
    std::string content = "<root><srcs>";
    const std::string names[] = {"上海一号", secondName};
    for (int i = 0; i < 2; ++i) {
      content += "<src name=\"" + names[i] + "\" ip=\"127.0.0.1\" port=\"" +
                 std::to_string(m_servers[i]->Port()) +
                 "\" username=\"demo\" password=\"demo\" level=\"4\"/>";
    }
    content += "<src name=\"三号\" ip=\"127.0.0.1\" port=\"" + std::to_string(test::UnusedPort()) +
               "\" username=\"u3\" password=\"p3\" level=\"4\"/>";
    content += "</srcs></root>";
    m_folder.Write("config.xml", content);
    return m_folder.File("config.xml");
  }

  // A source that misses its ready wait is tried again, which some tests
  // count: the slowest build gets a longer wait.
  static SessionTimings Timings() {
    SessionTimings timings = test::FastTimings();
    timings.readyWait = 500ms * testsupport::kSlowBuildFactor;
    return timings;
  }

  std::unique_ptr<quotesim::QuoteSimulator> m_servers[2];
  test::TempDir m_folder;
  test::StatusRecorder m_recorder;
  int m_baseline = 0;
};

TEST_F(HalvernLibraryTest, InitListsEverySourceAndUnInitLeavesNoThread) {
  // A name of 25 Chinese characters is 50 bytes in the ANSI code page: too
  // long for its field, which stays empty.
  std::string longName;
  for (int i = 0; i < 25; ++i) longName += "长";
  HalvernLibrary& library = HalvernLibrary::Instance();
  ASSERT_EQ(library.InitWith(WriteConfig(longName), Timings()), 0);

  std::vector<test::StatusReport> reports = m_recorder.Reports();
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0].text, test::ToGbk("正在读取配置文件..."));
  EXPECT_EQ(reports[1].text, test::ToGbk("读取配置文件成功"));
  EXPECT_EQ(reports[0].sourceId, 0);
  EXPECT_EQ(reports[1].sourceId, 0);
  EXPECT_EQ(reports[2].text.rfind(test::ToGbk("[行情源："), 0), 0u) << "session texts follow the notes";

  EXPECT_EQ(library.GetQuoteSourceSize(), 3);
  tagQuoteSourceInfo one[1];
  EXPECT_EQ(library.GetQuoteSources(one, 1), 1);
  EXPECT_EQ(one[0].index, 1);
  EXPECT_EQ(library.GetQuoteSources(one, 0), 0);

  tagQuoteSourceInfo infos[4];
  std::memset(infos, 0xAB, sizeof(infos));
  ASSERT_EQ(library.GetQuoteSources(infos, 4), 3);
  EXPECT_EQ(infos[3].index, 0xABAB) << "nothing written past the sources";
  const std::string gbkName = test::ToGbk("上海一号");
  EXPECT_EQ(std::string(infos[0].name), gbkName);
  EXPECT_EQ(infos[0].name[gbkName.size() + 1], 0) << "bytes behind the text are zero";
  EXPECT_EQ(infos[0].port, m_servers[0]->Port());
  EXPECT_STREQ(infos[0].ip, "127.0.0.1");
  EXPECT_STREQ(infos[0].username, "demo");
  EXPECT_EQ(infos[1].name[0], 0);
  EXPECT_STREQ(infos[2].username, "u3");
  EXPECT_STREQ(infos[2].password, "p3");
  EXPECT_EQ(infos[0].status, 1);
  EXPECT_EQ(infos[1].status, 1);
  EXPECT_EQ(infos[2].status, 0);

  EXPECT_EQ(library.UnInit(), 0);
  // Every thread of the library has ended: none is left that could report.
  const size_t reportCount = m_recorder.Size();
  EXPECT_TRUE(test::WaitForThreadCount(m_baseline)) << test::ThreadCount() << " > " << m_baseline;
  EXPECT_EQ(m_recorder.Size(), reportCount) << "nothing reports after UnInit";
  for (auto& server : m_servers) EXPECT_TRUE(server->WaitForNoConnections(test::kWaitLimit));
}

// A list of 1,000 sources (some 3,000 threads and 1,000 connections if all
// were started) starts the first 64 and no more.
TEST_F(HalvernLibraryTest, ALongSourceListStartsOnlyTheFirstSixtyFour) {
  const std::string refused = std::to_string(test::UnusedPort());
  std::string content = "<root><srcs>";
  for (int i = 1; i <= 1000; ++i) {
    content += "<src name=\"s" + std::to_string(i) + "\" ip=\"127.0.0.1\" port=\"" + refused + "\"/>";
  }
  content += "</srcs></root>";
  m_folder.Write("config.xml", content);
  SessionTimings timings = test::FastTimings();
  timings.readyWait = 200ms;
  timings.maxStartAttempts = 1;
  HalvernLibrary& library = HalvernLibrary::Instance();
  ASSERT_EQ(library.InitWith(m_folder.File("config.xml"), timings), 0);
  EXPECT_EQ(library.GetQuoteSourceSize(), 64);
  EXPECT_EQ(library.Sessions().size(), 64u);
  EXPECT_TRUE(library.FindSession(65) == nullptr);
  EXPECT_TRUE(library.FindSession(64) != nullptr);
  EXPECT_EQ(library.UnInit(), 0);
  EXPECT_TRUE(test::WaitForThreadCount(m_baseline)) << test::ThreadCount() << " > " << m_baseline;
}

TEST_F(HalvernLibraryTest, InitFailsWithoutConfigurationOrSources) {
  struct Case {
    const char* label;
    const char* content;
    int result;
  } cases[] = {
      {"no file", nullptr, -1},
      {"no root", "<srcs><src/></srcs>", -1},
      {"no srcs", "<root/>", -1},
      {"no source", "<root><srcs/></root>", -2},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.label);
    test::TempDir folder;
    if (testCase.content != nullptr) folder.Write("config.xml", testCase.content);
    EXPECT_EQ(HalvernLibrary::Instance().InitWith(folder.File("config.xml"), Timings()), testCase.result);
    EXPECT_EQ(HalvernLibrary::Instance().UnInit(), 0);
  }
}

TEST_F(HalvernLibraryTest, SecondInitEndsTheFirstSessionsAndReadsTheListAfresh) {
  HalvernLibrary& library = HalvernLibrary::Instance();
  std::string config = WriteConfig();
  ASSERT_EQ(library.InitWith(config, Timings()), 0);
  ASSERT_EQ(library.InitWith(config, Timings()), 0);
  EXPECT_EQ(library.GetQuoteSourceSize(), 3);
  EXPECT_EQ(library.Sessions().size(), 3u);
  for (auto& server : m_servers) {
    EXPECT_TRUE(test::WaitUntil([&] { return server->GetCounters().connections_open == 1; }));
    EXPECT_EQ(server->GetCounters().connections_accepted, 2u);
  }
  EXPECT_EQ(library.UnInit(), 0);
  EXPECT_TRUE(test::WaitForThreadCount(m_baseline));
}

TEST_F(HalvernLibraryTest, HostMayCallTheLibraryFromItsStatusCallback) {
  HalvernLibrary& library = HalvernLibrary::Instance();
  std::atomic<int> stuck{0};
  // Each report calls exports that take the client-list lock; a report made
  // under that lock would never return.
  SetCallbackProbe([&](int, int) {
    auto probe = std::async(std::launch::async, [&] {
      library.GetCommoditySize();
      tagQuoteSourceInfo infos[3];
      library.GetQuoteSources(infos, 3);
      library.IsInTradingTime(1, "FO_CU_2503", 0);
    });
    if (probe.wait_for(5s) != std::future_status::ready) ++stuck;
  });
  ASSERT_EQ(library.InitWith(WriteConfig(), Timings()), 0);
  library.BeginReceiveQuote();
  ASSERT_TRUE(m_servers[0]->WaitForReceived(quotesim::method::kReqSubscribe, 1, test::kWaitLimit));
  EXPECT_EQ(library.UnInit(), 0);
  EXPECT_EQ(stuck.load(), 0);
  EXPECT_GT(library.GetCommoditySize(), 0) << "the sessions stay listed after UnInit";
}

TEST_F(HalvernLibraryTest, SubscriptionReportOfBeginReceiveQuoteHoldsNoLock) {
  SessionTimings timings = Timings();
  timings.heartbeatPeriod = 1h;  // only BeginReceiveQuote subscribes
  // Init returns once each source's first attempt has ended: with a long
  // ready wait both sources are ready by then, also on a slow (sanitizer)
  // run; a source that readied later would never be subscribed here.
  timings.readyWait = 10s;
  // Unanswered codes stay pending, so the second request sends them again.
  for (auto& server : m_servers) server->SetIgnoredCodes(server->MainContractCodes());
  HalvernLibrary& library = HalvernLibrary::Instance();
  ASSERT_EQ(library.InitWith(WriteConfig(), timings), 0);
  const std::string subscribing = test::ToGbk("]:订阅列表[");
  std::atomic<int> subscriptionReports{0};
  std::atomic<int> stuck{0};
  // The report of the request is made on the subscription thread; from it
  // the host asks again and calls exports that take the client-list lock
  // and the session's subscription lock.
  m_recorder.SetHook([&](const test::StatusReport& report) {
    if (report.text.find(subscribing) == std::string::npos) return;
    if (subscriptionReports.fetch_add(1) == 0) library.BeginReceiveQuote();
    auto probe = std::async(std::launch::async, [&] {
      library.GetCommoditySize();
      for (const auto& session : library.Sessions()) session->Subscriptions().Pending();
    });
    if (probe.wait_for(5s) != std::future_status::ready) ++stuck;
  });
  // The hook refers to this test's locals: it goes, and the sessions end,
  // before they do, also when an assertion below returns early.
  struct EndBeforeLocals {
    test::StatusRecorder& recorder;
    HalvernLibrary& library;
    ~EndBeforeLocals() {
      library.UnInit();
      recorder.SetHook(nullptr);
    }
  } endBeforeLocals{m_recorder, library};
  library.BeginReceiveQuote();
  // Two sources, each subscribed by both requests.
  ASSERT_TRUE(test::WaitUntil([&] { return subscriptionReports.load() == 4; }));
  EXPECT_EQ(stuck.load(), 0);
  EXPECT_EQ(library.UnInit(), 0);
}

TEST_F(HalvernLibraryTest, CallsFromACallbackThatWouldWaitReturnAtOnce) {
  HalvernLibrary& library = HalvernLibrary::Instance();
  // A history answer is waited for far longer than this test waits for
  // anything (the library's own wait is 10 s), and the asked source has just
  // lost its connection, so no answer can come: a call that waited would hold
  // the probe past the bound below, however fast or slow the machine.
  SessionTimings timings = Timings();
  timings.historyLookInterval = 1h;
  timings.historyMaxLooks = 1;
  ASSERT_EQ(library.InitWith(WriteConfig(), timings), 0);
  // Shared with the probe, which outlives a failed test until the teardown
  // ends the wait it is stuck in.
  struct Outcome {
    std::atomic<bool> asked{false};
    std::atomic<bool> returned{false};
    int klines = -1;
    int init = 0;
  };
  const auto outcome = std::make_shared<Outcome>();
  const std::string config = m_folder.File("config.xml");
  // The first source's loss is reported on its network thread: the source
  // must not stall.
  SetCallbackProbe([outcome, config, timings, &library](int code, int sourceId) {
    if (code != STATUS_DISCONNECTED || sourceId != 1 || outcome->asked.exchange(true)) return;
    tagKlineData bars[4];
    outcome->klines = library.GetKlinesByCount(1, "FO_CU_2503", 1, bars, 4);
    outcome->init = library.InitWith(config, timings);
    library.UnInit();
    outcome->returned = true;
  });
  const size_t requestsBefore = m_servers[0]->ReceivedCount(quotesim::method::kReqHistory);
  m_servers[0]->DropAll();
  ASSERT_TRUE(test::WaitUntil([&] { return outcome->returned.load(); })) << "a call from the callback waited";
  ASSERT_TRUE(
      m_recorder.WaitFor([](const test::StatusReport& report) { return report.code == STATUS_READY; }));
  SetCallbackProbe(nullptr);
  EXPECT_EQ(outcome->klines, 0);
  EXPECT_EQ(outcome->init, -1);
  EXPECT_EQ(m_servers[0]->ReceivedCount(quotesim::method::kReqHistory), requestsBefore) << "nothing sent";
  EXPECT_EQ(library.Sessions().size(), 3u) << "the sessions of the first Init run on";
  EXPECT_EQ(library.UnInit(), 0);
}

TEST_F(HalvernLibraryTest, BeginReceiveQuoteSubscribesReadySessionsAtOnce) {
  SessionTimings timings = Timings();
  timings.heartbeatPeriod = 1h;  // no heartbeat run subscribes meanwhile
  HalvernLibrary& library = HalvernLibrary::Instance();
  ASSERT_EQ(library.InitWith(WriteConfig(), timings), 0);
  EXPECT_EQ(m_servers[0]->ReceivedCount(quotesim::method::kReqSubscribe), 0u);
  library.BeginReceiveQuote();
  for (auto& server : m_servers) {
    EXPECT_TRUE(server->WaitForReceived(quotesim::method::kReqSubscribe, 1, test::kWaitLimit));
  }
  const std::string confirmed = test::ToGbk("]:订阅成功列表[");
  EXPECT_TRUE(m_recorder.WaitFor(
      [&](const test::StatusReport& report) { return report.text.find(confirmed) != std::string::npos; }));
  EXPECT_EQ(library.UnInit(), 0);
  // After UnInit no session has an API object: nothing is sent.
  for (auto& server : m_servers) server->ClearReceived();
  library.BeginReceiveQuote();
  tagKlineData bars[4];
  EXPECT_EQ(library.GetKlinesByCount(1, "FO_CU_2503", 1, bars, 4), 0);
  EXPECT_EQ(library.UnInit(), 0);
  for (auto& server : m_servers) EXPECT_EQ(server->ReceivedCount(), 0u);
}

}  // namespace
}  // namespace halvern
