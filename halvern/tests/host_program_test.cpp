// A C host program that loads libHalvern.so with dlopen and unloads it
// without UnInit: unloading ends every thread of the library.
#include <gtest/gtest.h>

#include "quotesim/QuoteSimulator.h"
#include "support/HalvernTestSupport.h"
#include "support/HostProgram.h"

namespace halvern {
namespace {

TEST(HostProgramTest, UnloadingWithoutUnInitStopsEverything) {
  quotesim::QuoteSimulator first;
  quotesim::QuoteSimulator second;
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  test::TempDir folder;
  std::string config = "<root><srcs>";
  for (auto* server : {&first, &second}) {
    config += "<src name=\"s\" ip=\"127.0.0.1\" port=\"" + std::to_string(server->Port()) +
              "\" username=\"demo\" password=\"demo\" level=\"4\"/>";
  }
  config += "</srcs></root>";

  test::HostRun run = test::RunHostProgram(folder.Path(), config, "unload");
  SCOPED_TRACE(run.output);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.initResult, 0);
  ASSERT_EQ(run.sourceRecords.size(), 2u);
  EXPECT_EQ(run.dlcloseResult, 0);
  EXPECT_GT(run.threadsAfterInit, run.threadsBefore);
  EXPECT_EQ(run.threadsAtEnd, run.threadsBefore);
  EXPECT_TRUE(first.WaitForNoConnections(test::kWaitLimit));
  EXPECT_TRUE(second.WaitForNoConnections(test::kWaitLimit));
}

TEST(HostProgramTest, InitFailsWithoutAConfigurationBesideTheHost) {
  test::TempDir folder;
  test::HostRun run = test::RunHostProgram(folder.Path(), "", "uninit");
  SCOPED_TRACE(run.output);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.initResult, -1);
  ASSERT_EQ(run.statuses.size(), 2u);
  EXPECT_EQ(run.statuses[1].text, test::ToGbk("配置文件读取出错！！！"));
}

}  // namespace
}  // namespace halvern
