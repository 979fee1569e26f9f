// A C host program that loads libHalvern.so with dlopen and ends in each way
// a host can end: every ending exits with status 0 and leaves no thread of
// the library running, and no callback comes after it.
#include <gtest/gtest.h>

#include <filesystem>

#include "quotesim/QuoteSimulator.h"
#include "support/HalvernTestSupport.h"
#include "support/HostProgram.h"

namespace halvern {
namespace {

TEST(HostProgramTest, EveryEndingExitsCleanlyAndLeavesNoThread) {
  struct Ending {
    const char* mode;
    bool quotesFlow;  // the host subscribes and ends while quotes arrive
    int threadsLeft;  // threads beside the host's own at the end
  } endings[] = {
      {"uninit", false, 0},         // UnInit, dlclose
      {"unload", false, 0},         // dlclose without UnInit
      {"uninit-return", false, 0},  // UnInit, return from main
      {"exit-flowing", true, 0},    // exit without UnInit while connected
      {"exit-thread", true, 1},     // exit from another thread; it is still there
  };
  quotesim::Options options;
  options.quote_rate = 200;
  quotesim::QuoteSimulator first(options);
  quotesim::QuoteSimulator second(options);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  std::string config = "<root><srcs>";
  for (auto* server : {&first, &second}) {
    config += "<src name=\"s\" ip=\"127.0.0.1\" port=\"" + std::to_string(server->Port()) +
              "\" username=\"demo\" password=\"demo\" level=\"4\"/>";
  }
  config += "</srcs></root>";

  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.mode);
    test::TempDir folder;
    test::HostRun run = test::RunHostProgram(folder.Path(), config, ending.mode);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.initResult, 0);
    ASSERT_EQ(run.sourceRecords.size(), 2u);
    if (ending.quotesFlow) {
      EXPECT_GT(run.quotes, 0);
    }
    EXPECT_GT(run.threadsAfterInit, run.threadsBefore);
    EXPECT_EQ(run.threadsAtEnd, run.threadsBefore + ending.threadsLeft);
    EXPECT_EQ(run.late, 0);
    EXPECT_TRUE(first.WaitForNoConnections(test::kWaitLimit));
    EXPECT_TRUE(second.WaitForNoConnections(test::kWaitLimit));
  }
}

TEST(HostProgramTest, InitFailsWithoutAUsableConfigurationBesideTheHost) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  const struct {
    const char* label;
    std::string configXml;  // empty: none, or the folder below
    bool folder;            // config.xml is a folder
  } cases[] = {
      {"no file", "", false},
      {"a folder", "", true},
      // Each of these once got past the nesting screen and overflowed the
      // host's stack in the XML parser.
      {"'<?' ends at the first '>'", "<root><srcs><src/></srcs></root><?x>" + deep, false},
      {"'<' and a quote", "<'x><root><srcs><src/></srcs></root>" + deep, false},
      {"a UTF-8 character takes a quote with it",
       "<?xml version=\"1.0\"?><root><srcs><src name=\"\xF0\"/><src name=\"/>" + deep, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir folder;
    if (c.folder) std::filesystem::create_directory(folder.File("config.xml"));
    test::HostRun run = test::RunHostProgram(folder.Path(), c.configXml, "uninit");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.initResult, -1);
    // The file read is named first, then the failure.
    ASSERT_EQ(run.statuses.size(), 3u);
    EXPECT_EQ(run.statuses[1].text.rfind(test::ToGbk(folder.File("config.xml") + ": "), 0), 0u);
    EXPECT_EQ(run.statuses[2].text, test::ToGbk("配置文件读取出错！！！"));
  }
}

}  // namespace
}  // namespace halvern
