// The C host program against three sources with the documented waits: two
// answer, one refuses connections. Init returns after the refused source's
// first 10 s wait.
#include <gtest/gtest.h>

#include "quotesim/QuoteSimulator.h"
#include "support/HalvernTestSupport.h"
#include "support/HostProgram.h"

namespace halvern {
namespace {

using test::ToGbk;

TEST(HostProgramSlowTest, ThreeSourcesTwoUpOneRefused) {
  quotesim::QuoteSimulator first;
  quotesim::QuoteSimulator second;
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  // The third source gets a port from test::UnusedPort, so its connection is refused.
  uint16_t refusedPort = test::UnusedPort();
  const std::string names[] = {"上海一号", "二号源", "三号"};
  const uint16_t ports[] = {first.Port(), second.Port(), refusedPort};
  // The config is UTF-8, while every text the host receives is compared with its ToGbk form.
  std::string config = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><srcs>\n";
  for (int i = 0; i < 3; ++i) {
    config += "  <src name=\"" + names[i] + "\" ip=\"127.0.0.1\" port=\"" + std::to_string(ports[i]) +
              "\" username=\"demo\" password=\"demo\" level=\"4\"/>\n";
  }
  config += "</srcs></root>\n";

  test::TempDir folder;
  // The "uninit" run must end with zero from Init, UnInit and dlclose, and exit code 0.
  test::HostRun run = test::RunHostProgram(folder.Path(), config, "uninit");
  SCOPED_TRACE(run.output);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.initResult, 0);
  EXPECT_EQ(run.unInitResult, 0);
  EXPECT_EQ(run.dlcloseResult, 0);

  // The loader's notes come first, with source id 0.
  ASSERT_GE(run.statuses.size(), 2u);
  EXPECT_EQ(run.statuses[0].code, 1);
  EXPECT_EQ(run.statuses[0].sourceId, 0);
  EXPECT_EQ(run.statuses[0].text, ToGbk("正在读取配置文件..."));
  EXPECT_EQ(run.statuses[1].sourceId, 0);
  EXPECT_EQ(run.statuses[1].text, ToGbk("读取配置文件成功"));
  // Even the refused source's failure text comes with code 1.
  for (const auto& status : run.statuses) EXPECT_EQ(status.code, 1) << "nothing but progress notes";

  const char* startup[] = {"]:开始初始化",      "]:正在连接服务器...", "]:连接服务器成功",
                           "]:正在登录上手...", "]:登录上手成功",      "]:正在查询品种配置...",
                           "]:查询品种配置成功"};
  // Ids follow config order from 1: each answering source first reports the seven startup steps,
  // in order, after "[行情源：" and its name.
  for (int id = 1; id <= 2; ++id) {
    SCOPED_TRACE(id);
    std::string prefix = "[行情源：" + names[id - 1];
    std::vector<std::string> texts = test::TextsOf(run, id);
    ASSERT_GE(texts.size(), std::size(startup));
    for (size_t i = 0; i < std::size(startup); ++i) EXPECT_EQ(texts[i], ToGbk(prefix + startup[i]));
    // Afterwards only the subscription notes of the heartbeat task.
    for (size_t i = std::size(startup); i < texts.size(); ++i) {
      // rfind with position 0 is a prefix test: every later text begins with the subscription
      // note.
      EXPECT_EQ(texts[i].rfind(ToGbk(prefix + "]:订阅"), 0), 0u);
    }
  }
  std::string refusedPrefix = "[行情源：" + names[2];
  std::vector<std::string> refused = test::TextsOf(run, 3);
  std::vector<std::string> expected = {ToGbk(refusedPrefix + "]:开始初始化"),
                                       ToGbk(refusedPrefix + "]:正在连接服务器..."),
                                       ToGbk(refusedPrefix + "]:连接服务器失败，-1")};
  // The refused source shows only its first attempt, with error -1; no second attempt appears.
  EXPECT_EQ(refused, expected) << "UnInit ends the retry that was due 2 s later";

  ASSERT_EQ(run.sourceRecords.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The records keep config order; the last argument is 1 for the two answering sources and 0
    // for the refused one.
    EXPECT_EQ(run.sourceRecords[i],
              test::ExpectedSourceRecord(static_cast<uint16_t>(i + 1), ports[i], ToGbk(names[i]), "demo",
                                         "demo", "127.0.0.1", i < 2 ? 1 : 0));
  }

  // Init starts threads, and UnInit must bring the count back to where it stood before Init.
  EXPECT_GT(run.threadsAfterInit, run.threadsBefore);
  EXPECT_EQ(run.threadsAtEnd, run.threadsBefore) << "UnInit leaves no thread of the library";
  // Both servers must see every connection closed once the host has finished.
  EXPECT_TRUE(first.WaitForNoConnections(test::kWaitLimit));
  EXPECT_TRUE(second.WaitForNoConnections(test::kWaitLimit));
}

}  // namespace
}  // namespace halvern
