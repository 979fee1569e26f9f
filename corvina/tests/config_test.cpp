// ./cfg.xml loading from real files, and the two text helpers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Config.h"
#include "platform/CodePage.h"
#include "wyncote/Logger.h"
#include "testsupport/Files.h"

namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest()
      : dir(fs::temp_directory_path() / ("corvina_config_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::create_directories(dir);
    config.SetChannelRequest([this](Config&) { ++channelRequests; });
  }
  ~ConfigTest() override { fs::remove_all(dir); }

  std::string Write(const std::string& text) {
    const fs::path path = dir / "cfg.xml";
    std::ofstream(path) << text;
    return path.string();
  }

  fs::path dir;
  Config config;
  int channelRequests = 0;
};

TEST_F(ConfigTest, ReadsEveryValueWhateverTheOrderOfItsElements) {
  const std::string path = Write(
      "<?xml version=\"1.0\"?>\n<root>\n"
      "  <banner id=\"app\" key=\"k&amp;y\" productID=\"7\" channel_name=\"频道\" reg_class=\"rc\"/>\n"
      "  <other/>\n"
      "  <quote ip=\"127.0.0.1\" port=\"9000\" username=\"user\" password=\"secret\"/>\n"
      "</root>\n");
  ASSERT_TRUE(config.Load(path));
  EXPECT_EQ(config.ip, "127.0.0.1");
  EXPECT_EQ(config.port, 9000);
  EXPECT_EQ(config.username, "user");
  EXPECT_EQ(config.password, "secret");
  EXPECT_EQ(config.id, "app");
  EXPECT_EQ(config.key, "k&y");
  EXPECT_EQ(config.productID, 7);
  EXPECT_EQ(config.channel_name, "频道");
  EXPECT_EQ(config.reg_class, "rc");
  EXPECT_EQ(channelRequests, 1);
  EXPECT_FALSE(config.bannerSwitch);
}

TEST_F(ConfigTest, MissingElementsFailAndMissingAttributesStayEmpty) {
  struct Case {
    const char* text;
    bool loads;
    const char* why;
  };
  const Case cases[] = {
      {nullptr, false, "no file"},
      {"<notroot/>", false, "no root"},
      {"<root><banner/></root>", false, "no quote"},
      {"<root><quote ip=\"h\"/></root>", false, "no banner"},
      {"<root><quote/><banner/></root>", true, "no attributes"},
      {"<root><quote ip=\"h\"/><banner/>", false, "the root's end tag missing"},
      {"<root><quote ip=\"h\" port=\"1\" username=\"u\"/><banner id=\"a\" key=\"k", false,
       "cut off inside the banner element"},
  };
  for (const Case& c : cases) {
    Config fresh;
    int requests = 0;
    fresh.SetChannelRequest([&](Config&) { ++requests; });
    const std::string path = c.text ? Write(c.text) : (dir / "absent.xml").string();
    EXPECT_EQ(fresh.Load(path), c.loads) << c.why;
    EXPECT_EQ(requests, c.loads ? 1 : 0) << c.why;
    EXPECT_EQ(fresh.port, 0) << c.why;
    EXPECT_EQ(fresh.username, "") << c.why;
    EXPECT_EQ(fresh.key, "") << c.why;
  }
  // The quote values are read before the banner is looked for.
  ASSERT_FALSE(config.Load(Write("<root><quote ip=\"h\" port=\"1\"/></root>")));
  EXPECT_EQ(config.ip, "h");
  EXPECT_EQ(config.port, 1);
}

TEST_F(ConfigTest, EachMissingElementIsLoggedAsAnError) {
  CLogger* logger = CLogger::GetInstance();
  logger->InitWithModulePath((dir / "corvina").string());
  // A file nested this deep would overflow the parser's stack; one this large
  // is no configuration either. Both are refused before parsing, also when
  // the nesting follows something that the parser reads otherwise than a
  // plain scan would: a "<?" or "<" and a quote that end at the first '>', a
  // UTF-8 character that takes the next bytes with it ('<' and '/' included).
  std::string opens;
  for (int i = 0; i < 100000; ++i) opens += "<x>";
  std::string hiddenEndTags = "<?xml version=\"1.0\"?><root><quote/><banner/>";
  for (int i = 0; i < 100000; ++i) hiddenEndTags += "<x>\xF0</x>";
  const std::string large = "<root><quote/><banner/>" + std::string(2 << 20, ' ') + "</root>";
  // The parser looks each attribute up among those before it.
  std::string wide = "<root><banner/><quote";
  for (int i = 0; i < 1000; ++i) wide += " a" + std::to_string(i) + "=\"\"";
  wide += "/></root>";
  const struct {
    std::string text;  // empty: the path is a folder, or names nothing
    const char* logged;
    bool absent = false;
  } cases[] = {
      // The file is named, and where it was looked for.
      {"", "absent.xml: 配置文件不存在（/", true},
      // Where the parser stopped, when that cost an element.
      {"<root><banner/><!-- <quote/></root>", "cfg.xml: XML格式错误，第1行第16列："},
      {"<root>\n<banner/>\n<!--\n<quote/></root>", "cfg.xml: XML格式错误，第3行"},
      // A file that does not parse to its end, though every element is there.
      {"<root>\n  <quote port=\"1\"/>\n  <banner id=\"a\" key=\"k", "cfg.xml: XML格式错误，第3行第18列："},
      {"<other/>", "XML需要root根元素"},
      {"<root/>", "没有找到quote节点"},
      {"<root><quote/></root>", "没有找到banner节点"},
      {"<root><quote port=\"1\"/><banner/>" + opens, "嵌套超过64层，拒绝读取"},
      {"<root><quote port=\"1\"/><banner/></root><?x>" + opens, "嵌套超过64层，拒绝读取"},
      {"<'x><root><quote port=\"1\"/><banner/></root>" + opens, "嵌套超过64层，拒绝读取"},
      {hiddenEndTags, "嵌套超过64层，拒绝读取"},
      {large, "字节，拒绝读取"},
      {wide, "超过256个属性，拒绝读取"},
      {"", "配置文件是一个文件夹，无法读取"},
  };
  const fs::path folder = dir / "folder.xml";
  fs::create_directories(folder);
  for (const auto& c : cases) {
    const std::string path = c.absent         ? (dir / "absent.xml").string()
                             : c.text.empty() ? folder.string()
                                              : Write(c.text);
    const auto logged =
        fs::exists(logger->CurrentDayFilePath()) ? fs::file_size(logger->CurrentDayFilePath()) : 0;
    ASSERT_FALSE(config.Load(path)) << c.logged;
    std::ifstream file(logger->CurrentDayFilePath(), std::ios::binary);
    file.seekg(static_cast<std::streamoff>(logged));
    std::string lines((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string text = platform::AnsiCodePageToUtf8(lines);
    EXPECT_NE(text.find(std::string("[ERROR] ") + "Config.cpp"), std::string::npos) << c.logged;
    EXPECT_NE(text.find(c.logged), std::string::npos) << c.logged << "\n" << text;
  }
  EXPECT_EQ(config.port, 0);  // nothing of a refused file was read
}

TEST_F(ConfigTest, IntegersAreReadAsALeadingNumber) {
  const std::pair<const char*, int> cases[] = {
      {"abc", 0}, {"9000x", 9000}, {" 42", 42}, {"-5", -5}, {"", 0}, {"99999999999", 2147483647},
  };
  for (const auto& c : cases) {
    Config fresh;
    const std::string text =
        std::string("<root><quote port=\"") + c.first + "\"/><banner productID=\"" + c.first + "\"/></root>";
    ASSERT_TRUE(fresh.Load(Write(text))) << c.first;
    EXPECT_EQ(fresh.port, c.second) << c.first;
    EXPECT_EQ(fresh.productID, c.second) << c.first;
  }
}

// The example the README shows is the sample file beside the program's code,
// and it loads.
TEST_F(ConfigTest, TheReadmeExampleIsTheSampleFileAndLoads) {
  const std::string sample = testsupport::ReadFile(CORVINA_CFG_EXAMPLE);
  ASSERT_FALSE(sample.empty());
  EXPECT_NE(testsupport::ReadFile(ZENTREL_README).find("```xml\n" + sample + "```"), std::string::npos)
      << "README.md does not show " << CORVINA_CFG_EXAMPLE << " as it stands";
  ASSERT_TRUE(config.Load(CORVINA_CFG_EXAMPLE));
  EXPECT_EQ(config.ip, "127.0.0.1");
  EXPECT_EQ(config.port, 9000);
  EXPECT_EQ(config.username, "demo");
  EXPECT_EQ(config.password, "demo");
  EXPECT_EQ(config.id, "demo-app");
  EXPECT_EQ(config.key, "demo-key");
  EXPECT_EQ(config.productID, 1);
  EXPECT_EQ(config.channel_name, "演示渠道");
  EXPECT_EQ(config.reg_class, "demo");
}

TEST(TextHelpers, FormatFixedWritesExactlyTheGivenDecimals) {
  const struct {
    double value;
    int precision;
    const char* text;
  } cases[] = {
      {3.14159, 2, "3.14"}, {5, 0, "5"},   {12, 2, "12.00"},
      {-0.5, 1, "-0.5"},    {2.5, 0, "2"}, {1234567.891, 3, "1234567.891"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.value, c.precision), c.text) << c.value;
}

TEST(TextHelpers, ToWideConvertsFromTheGivenCodePage) {
  // "期货" in GBK and in UTF-8.
  EXPECT_EQ(ToWide("\xC6\xDA\xBB\xF5", 936), L"期货");
  EXPECT_EQ(ToWide("期货", kUtf8CodePage), L"期货");
  EXPECT_EQ(ToWide("abc", kAnsiCodePage), L"abc");
  EXPECT_EQ(ToWide("", 936), L"");
  // A byte that is not valid GBK does not end the conversion.
  EXPECT_EQ(ToWide("a\xFF"
                   "b",
                   936),
            L"a?b");
}

}  // namespace
