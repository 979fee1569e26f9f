// Loading config.xml: ids, attributes, the element rules and the failures.
#include "SourceConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/CodePage.h"
#include "support/HalvernTestSupport.h"
#include "wyncote/Logger.h"
#include "testsupport/Files.h"

namespace halvern {
namespace {

// One row of the load table: the file content, what LoadConfig should return, the entries expected
// in order, and optionally the start of the middle status line that names the file. A row with
// `named` expects three reports; any other row expects two.
struct ConfigCase {
  const char* label;
  const char* content;  // nullptr: no file at all
  bool loaded;
  std::vector<SourceConfig> sources;  // compared without status
  // What the line that names the file says after "<path>: " (nullptr: no
  // such line, the file is well-formed).
  const char* named = nullptr;
};

// Aggregate-initialises a SourceConfig from the arguments in declaration order, with a final 0.
SourceConfig Source(int id, const char* name, const char* ip, int port, const char* user,
                    const char* password, int level) {
  return SourceConfig{id, name, ip, port, user, password, level, 0};
}

// Ids count from 1 in file order. Numbers keep their leading digits, so "123abc" gives 123, " 4x"
// gives 4 and "abc" gives 0. A port too large for int is expected as 2147483647. A file broken off
// after complete sources still returns true with those sources, plus a line giving the parser's
// row and column.
const ConfigCase kCases[] = {
    {"three sources in file order",
     R"(<root><srcs>
          <src name="一号" ip="10.0.0.1" port="9001" username="u1" password="p1" level="4"/>
          <src name="二号" ip="10.0.0.2" port="9002" username="u2" password="p2" level="1"/>
          <src name="三号" ip="10.0.0.3" port="9003" username="u3" password="p3" level="5"/>
        </srcs></root>)",
     true,
     {Source(1, "一号", "10.0.0.1", 9001, "u1", "p1", 4), Source(2, "二号", "10.0.0.2", 9002, "u2", "p2", 1),
      Source(3, "三号", "10.0.0.3", 9003, "u3", "p3", 5)}},
    {"elements after the first src count whatever their name; those before do not",
     R"(<root><srcs><other name="before"/><!-- note --><src name="a"/>text<backup name="b"/></srcs></root>)",
     true,
     {Source(1, "a", "", 0, "", "", 0), Source(2, "b", "", 0, "", "", 0)}},
    {"missing attributes are empty or 0",
     R"(<root><srcs><src name="x" ip="h"/></srcs></root>)",
     true,
     {Source(1, "x", "h", 0, "", "", 0)}},
    {"numbers are read as %d reads them",
     R"(<root><srcs><src port="123abc" level=" 4x"/><src port="abc" level="-2"/></srcs></root>)",
     true,
     {Source(1, "", "", 123, "", "", 4), Source(2, "", "", 0, "", "", -2)}},
    {"a port outside 1 to 65535 is listed as read; its session's start fails",
     R"(<root><srcs><src port="65536"/><src port="99999999999"/></srcs></root>)",
     true,
     {Source(1, "", "", 65536, "", "", 0), Source(2, "", "", 2147483647, "", "", 0)}},
    {"entities are decoded, bytes kept",
     R"(<root><srcs><src name="a&amp;b" password="p&lt;q%s"/></srcs></root>)",
     true,
     {Source(1, "a&b", "", 0, "", "p<q%s", 0)}},
    {"srcs without sources", "<root><srcs/></root>", true, {}},
    {"no file", nullptr, false, {}, "配置文件不存在"},
    {"empty file", "", false, {}, "配置文件不是格式正确的XML，"},
    {"no root element", "<config><srcs><src/></srcs></config>", false, {}},
    {"root without srcs", "<root><sources><src/></sources></root>", false, {}},
    {"file broken off after the sources",
     R"(<root><srcs><src name="a" port="1"/><src name="b" port="2"/>)",
     true,
     {Source(1, "a", "", 1, "", "", 0), Source(2, "b", "", 2, "", "", 0)},
     "配置文件不是格式正确的XML，第1行第37列："},
    {"file cut off inside an attribute",
     "<root><srcs>\n<src name=\"a\" port=\"1\"/>\n<src name=\"b\" port=\"43",
     true,
     {Source(1, "a", "", 1, "", "", 0)},
     "配置文件不是格式正确的XML，第3行第15列："},
};

TEST(SourceConfigTest, LoadsEveryCaseOfTheTable) {
  for (const ConfigCase& testCase : kCases) {
    SCOPED_TRACE(testCase.label);
    // A fresh folder per row, so the 'no file' row truly finds nothing.
    test::TempDir folder;
    // nullptr leaves config.xml absent, while "" writes an empty file, which is expected to be
    // reported as malformed rather than missing.
    if (testCase.content != nullptr) folder.Write("config.xml", testCase.content);
    test::StatusRecorder recorder;
    SourceConfigList list;
    EXPECT_EQ(list.LoadConfig(folder.File("config.xml"), recorder.Sink()), testCase.loaded);

    std::vector<test::StatusReport> reports = recorder.Reports();
    // Every load reports an opening line and a closing line. Only rows with `named` expect a line
    // between them, so 'no root element' fails with two reports.
    ASSERT_EQ(reports.size(), testCase.named != nullptr ? 3u : 2u);
    EXPECT_EQ(reports[0].text, "正在读取配置文件...");
    if (testCase.named != nullptr) {
      // rfind(x, 0) == 0 checks that the text starts with the full path, ": " and the expected
      // words. Any parser message after them is not compared.
      EXPECT_EQ(reports[1].text.rfind(folder.File("config.xml") + ": " + testCase.named, 0), 0u)
          << reports[1].text;
    }
    EXPECT_EQ(reports.back().text, testCase.loaded ? "读取配置文件成功" : "配置文件读取出错！！！");
    // No session is involved, so every line is informational with source id 0.
    for (const auto& report : reports) {
      EXPECT_EQ(report.code, STATUS_INFO);
      EXPECT_EQ(report.sourceId, 0);
    }

    // Failing rows expect an empty list here too, so a failed load must leave no entries.
    std::vector<SourceConfig> entries = list.Entries();
    ASSERT_EQ(entries.size(), testCase.sources.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const SourceConfig& got = entries[i];
      const SourceConfig& want = testCase.sources[i];
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.ip, want.ip);
      EXPECT_EQ(got.port, want.port);
      EXPECT_EQ(got.username, want.username);
      EXPECT_EQ(got.password, want.password);
      EXPECT_EQ(got.level, want.level);
      // Status starts at 0 after any load.
      EXPECT_EQ(got.status, 0);
    }
  }
}

// The example the README shows is the sample file beside the library's code,
// and it loads.
TEST(SourceConfigTest, TheReadmeExampleIsTheSampleFileAndLoads) {
  const std::string sample = testsupport::ReadFile(HALVERN_CONFIG_EXAMPLE);
  ASSERT_FALSE(sample.empty());
  // The sample must sit verbatim inside an xml fence, its own last newline directly before the
  // closing backticks, so editing either file alone fails here.
  EXPECT_NE(testsupport::ReadFile(ZENTREL_README).find("```xml\n" + sample + "```"), std::string::npos)
      << "README.md does not show " << HALVERN_CONFIG_EXAMPLE << " as it stands";
  test::StatusRecorder recorder;
  SourceConfigList list;
  ASSERT_TRUE(list.LoadConfig(HALVERN_CONFIG_EXAMPLE, recorder.Sink()));
  const std::vector<SourceConfig> entries = list.Entries();
  ASSERT_EQ(entries.size(), 2u);
  const SourceConfig want[] = {Source(1, "主行情", "127.0.0.1", 9000, "demo", "demo", 4),
                               Source(2, "备用行情", "127.0.0.1", 9001, "demo", "demo", 4)};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].id, want[i].id);
    EXPECT_EQ(entries[i].name, want[i].name);
    EXPECT_EQ(entries[i].ip, want[i].ip);
    EXPECT_EQ(entries[i].port, want[i].port);
    EXPECT_EQ(entries[i].username, want[i].username);
    EXPECT_EQ(entries[i].password, want[i].password);
    EXPECT_EQ(entries[i].level, want[i].level);
  }
}

TEST(SourceConfigTest, UnusableFilesFailWithALogLine) {
  // The XML parser recurses once per level: these would overflow the stack
  // of the thread that reads the file, the last three once behind a screen
  // that read '<?' and quotes otherwise than the parser.
  std::string deep;
  // 100000 nested <x> elements, far past the nesting limit the expected text names. In the 'too
  // deep' row they follow complete sources, so only a depth check can reject the file.
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  const std::string sources = "<root><srcs><src name=\"a\"/></srcs></root>";
  // The parser looks each attribute up among those before it: a megabyte of
  // them on one element would hold it up for most of a minute.
  std::string wide = "<root><srcs><src name=\"a\"";
  // Adds a0="" through a999="", 1000 attributes on one element, above the attribute limit in the
  // expected text.
  for (int i = 0; i < 1000; ++i) wide += " a" + std::to_string(i) + "=\"\"";
  wide += "/></srcs></root>";
  // Beyond the four limits, the last three rows hide the deep tail behind '<?x>', a '<' followed
  // by a quote, or a lone 0xF0 byte before '</x>'. Each must still be rejected for depth.
  const struct {
    const char* label;
    std::string content;  // empty: config.xml is a folder
    const char* logged;
  } cases[] = {
      {"a folder", "", "配置文件是一个文件夹，无法读取"},
      {"too large", sources + std::string(2 << 20, ' '), "字节，拒绝读取"},
      {"too deep", "<root><srcs><src name=\"a\"/>" + deep, "嵌套超过64层"},
      {"too many attributes", wide, "超过256个属性"},
      {"'<?' ends at the first '>'", sources + "<?x>" + deep, "嵌套超过64层"},
      {"'<' and a quote", "<'x>" + sources + deep, "嵌套超过64层"},
      {"a UTF-8 character takes '<' and '/' with it",
       "<?xml version=\"1.0\"?><root><srcs><src name=\"a\"/>\xF0</x>" + deep, "嵌套超过64层"},
  };
  CLogger* logger = CLogger::GetInstance();
  // Synchronous logging, so the line is already in the day's file when it is read below.
  logger->EnableAsync(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir folder;
    // Empty content stands for a folder named config.xml, the row expecting the folder text.
    if (c.content.empty()) {
      ASSERT_TRUE(std::filesystem::create_directory(folder.File("config.xml")));
    } else {
      // The 'too large' row writes 2 << 20, that is 2097152, spaces after a valid document, so
      // only the size check can reject it.
      folder.Write("config.xml", c.content);
    }
    test::StatusRecorder recorder;
    SourceConfigList list;
    EXPECT_FALSE(list.LoadConfig(folder.File("config.xml"), recorder.Sink()));
    // Each rejection gives exactly the opening line, one line naming the path and the failure
    // line, and leaves the list empty.
    ASSERT_EQ(recorder.Reports().size(), 3u);
    EXPECT_EQ(recorder.Reports()[1].text.rfind(folder.File("config.xml") + ": ", 0), 0u);
    EXPECT_NE(recorder.Reports()[1].text.find(c.logged), std::string::npos) << recorder.Reports()[1].text;
    EXPECT_EQ(recorder.Reports()[2].text, "配置文件读取出错！！！");
    EXPECT_EQ(list.Size(), 0u);
    // The log is converted from the ANSI code page to UTF-8 before searching. Each TempDir path is
    // unique, so the first line naming it belongs to this row.
    const std::string log = platform::AnsiCodePageToUtf8(testsupport::ReadFile(logger->CurrentDayFilePath()));
    const size_t line = log.find(folder.File("config.xml") + ": ");
    ASSERT_NE(line, std::string::npos) << log;
    // The expected words must appear on that same log line, not anywhere later in the log.
    EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(c.logged), std::string::npos) << log;
  }
}

// The host's folder is named in the texts as it is, but escaped: a line
// break in it begins no line of the log or of the status text.
TEST(SourceConfigTest, TheFileIsNamedEscaped) {
  test::TempDir folder;
  // A folder name with a real newline in it; config.xml inside is never written, so the load fails
  // as missing.
  ASSERT_TRUE(std::filesystem::create_directory(folder.File("host\nfolder")));
  test::StatusRecorder recorder;
  SourceConfigList list;
  EXPECT_FALSE(list.LoadConfig(folder.File("host\nfolder/config.xml"), recorder.Sink()));
  ASSERT_EQ(recorder.Reports().size(), 3u);
  // The expected name shows a backslash and an 'n' where the newline was.
  EXPECT_EQ(recorder.Reports()[1].text, folder.File("host\\nfolder/config.xml") + ": 配置文件不存在");
}

// Each source costs threads and a connection: a long list is cut after the
// first kMaxSources, in file order, with one log line.
TEST(SourceConfigTest, OnlyTheFirstSixtyFourSourcesAreListedAndTheRestLogged) {
  // 1000 sources, so 1000 - 64 = 936 are beyond the limit.
  constexpr int kInFile = 1000;
  std::string content = "<root><srcs>";
  for (int i = 1; i <= kInFile; ++i) content += "<src name=\"s" + std::to_string(i) + "\" port=\"9000\"/>";
  content += "</srcs></root>";
  test::TempDir folder;
  folder.Write("config.xml", content);
  CLogger* logger = CLogger::GetInstance();
  logger->EnableAsync(false);
  // Only what this load writes counts: an earlier run of the day wrote the
  // same line.
  const std::string path = logger->CurrentDayFilePath();
  // The log size before this load; only bytes after this offset are searched.
  const size_t logStart = testsupport::ReadFile(path).size();
  test::StatusRecorder recorder;
  SourceConfigList list;
  ASSERT_TRUE(list.LoadConfig(folder.File("config.xml"), recorder.Sink()));
  ASSERT_EQ(recorder.Reports().size(), 2u);
  EXPECT_EQ(recorder.Reports()[1].text, "读取配置文件成功");
  // Pins the limit that the 64, the id check and the 936 in the expected text rely on.
  ASSERT_EQ(kMaxSources, 64u);
  const std::vector<SourceConfig> entries = list.Entries();
  ASSERT_EQ(entries.size(), kMaxSources);
  EXPECT_EQ(entries.front().name, "s1");
  // Kept sources keep file order and ids, so the last one is id 64, named s64.
  EXPECT_EQ(entries.back().id, 64);
  EXPECT_EQ(entries.back().name, "s64");
  const std::string log = platform::AnsiCodePageToUtf8(testsupport::ReadFile(path).substr(logStart));
  EXPECT_NE(log.find("配置文件中的行情源超过上限，只使用前64个，其余936个被忽略"), std::string::npos) << log;
}

TEST(SourceConfigTest, StatusBytesFollowTheSessionsAndALoadReplacesTheList) {
  test::TempDir folder;
  folder.Write("config.xml", R"(<root><srcs><src name="a"/><src name="b"/></srcs></root>)");
  SourceConfigList list;
  test::StatusRecorder recorder;
  ASSERT_TRUE(list.LoadConfig(folder.File("config.xml"), recorder.Sink()));
  // SetSourceStatus takes an id, not an index: id 2 is the second entry, and id 7 matches none and
  // changes nothing.
  list.SetSourceStatus(2, true);
  list.SetSourceStatus(7, true);
  EXPECT_EQ(list.Entries()[0].status, 0);
  // true stores 1 and false stores 0.
  EXPECT_EQ(list.Entries()[1].status, 1);
  list.SetSourceStatus(2, false);
  EXPECT_EQ(list.Entries()[1].status, 0);

  // A second load replaces the list, so the size stays 2 rather than 4.
  ASSERT_TRUE(list.LoadConfig(folder.File("config.xml"), recorder.Sink()));
  EXPECT_EQ(list.Size(), 2u);
}

}  // namespace
}  // namespace halvern
