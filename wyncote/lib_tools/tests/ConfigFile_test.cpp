/*
 * Tests the config-file checks against the XML parser itself. For every tricky input,
 * XmlNestingDepth and MeasureXml must agree with the element depth and the most attributes on one
 * element that TinyXML produces. ReadConfigFile must refuse files that are too large, too deep,
 * carry too many attributes or break off inside a UTF-8 sequence. It must also tell a missing path
 * apart from one it cannot read. Smaller tests cover line-end normalising, %d-style integer
 * parsing and the port range.
 */
#include "wyncote/ConfigFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "TestSupport.h"
#include "testsupport/TinyXmlDepth.h"

namespace {

// Opens(2) gives "<a><a>", levels that are left open.
std::string Opens(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<a>";
  return text;
}

// Nested(2) gives "<a><a></a></a>".
std::string Nested(int levels) {
  std::string text = Opens(levels);
  for (int i = 0; i < levels; ++i) text += "</a>";
  return text;
}

// One element with `count` attributes.
std::string Attributes(int count) {
  // Attributes(2) gives <root a0="" a1=""/>.
  std::string text = "<root";
  for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"\"";
  return text + "/>";
}

// Deep enough to show a hidden nesting, shallow enough for the parser's stack.
constexpr int kDeep = 200;
// This is a limit high enough that every depth in these cases is reported exactly.
constexpr int kCountUpTo = 1000;

// The depth the screen counts, the depth TinyXML reaches, and what the
// screen says under the real limit must all agree.
void ExpectAgreement(const std::string& text, int depth, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(wyncote::XmlNestingDepth(text, kCountUpTo), depth);
  // Under the default limit the screen stops one level past kMaxConfigNesting, so deeper text
  // reads as that capped value.
  EXPECT_EQ(wyncote::XmlNestingDepth(text), std::min(depth, wyncote::kMaxConfigNesting + 1));
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  EXPECT_EQ(testsupport::TinyXmlElementDepth(document), depth);
  EXPECT_EQ(wyncote::MeasureXml(text, kCountUpTo).attributes, testsupport::TinyXmlMostAttributes(document));
}

TEST(XmlNestingDepthTest, CountsElementLevelsAsTheParserReadsThem) {
  // Under UTF-8, the byte after the opening quote swallows the closing quote, so the levels that
  // follow are really read and the depth is kDeep. In any other encoding the depth is 1.
  const std::string hidden = std::string("<r x=\"\xF0\"/><b y=\"/>") + Opens(kDeep);
  const struct {
    std::string label;
    std::string text;
    int depth;
  } cases[] = {
      {"empty", "", 0},
      {"declaration", "<?xml version=\"1.0\"?><root/>", 1},
      {"siblings", "<root><srcs><src name=\"a\"/><src/></srcs></root>", 3},
      {"quoted '>' and '<'", "<root attr=\"x>y/\" other='<z>'><a/></root>", 2},
      {"doctype, comment, cdata", "<!DOCTYPE root><!-- <a><b><c> --><root><![CDATA[<x><y>]]></root>", 1},
      {"a file that breaks off keeps them open", "<root><a><b>", 3},
      {"so does a tag that never ends", "<root><a name=\"unclosed", 2},
      {"stray end tags at the top are skipped", "<root></root></root><b>", 1},
      {"nested", Nested(5), 5},
      // "<?" that is not a declaration, "<!" and any other '<' end at the first '>'.
      {"processing instruction without '?>'", "<?x>" + Opens(kDeep), kDeep},
      {"'<' and a quote", "<'x>" + Opens(kDeep), kDeep},
      {"'<!' without '-->'", "<!x>" + Opens(kDeep), kDeep},
      {"'<' and a blank", "< a>" + Opens(kDeep), kDeep},
      {"'<!' inside an element", "<a><!x <b> <c>", 2},
      {"a declaration reads over its unknown words", "<?xml" + Opens(kDeep), kDeep - 1},
      {"a declaration's unknown word ends at '>'", "<?xml foo='>'?><a><b>", 0},
      {"a declaration's version skips a quoted '>'", "<?xml version='>'?><a><b>", 2},
      {"a comment ends at the first '-->' after '<!--'", "<!-->" + Opens(kDeep) + "--><r/>", 1},
      // A numeric entity runs to its ';' over whatever lies between.
      {"decimal entity", "<r>&#" + Opens(kDeep) + "#5;</r><s/>", 1},
      {"hexadecimal entity", "<r>&#x" + Opens(kDeep) + "x1F;<b/></r>", 2},
      {"entity in an attribute", "<r v=\"&#" + Opens(kDeep) + "\"#5;\"><b/></r>", 2},
      {"a broken entity ends the parse", "<r>&#1a;" + Opens(kDeep), 1},
      {"an entity without ';' ends the parse", "<r>&#" + Opens(kDeep), 1},
      // In UTF-8 a lead byte takes the next bytes with it, quotes and all.
      {"UTF-8 by declaration", "<?xml version=\"1.0\"?>" + hidden, kDeep},
      {"UTF-8 by an encoding made of entities", "<?xml encoding=\"UTF&#45;8\"?>" + hidden, kDeep},
      {"UTF-8 by byte order mark", "\xEF\xBB\xBF" + hidden, kDeep},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"GBK\"?>" + hidden, 1},
      {"no declaration", hidden, 1},
      {"a later declaration chooses nothing", "<?xml encoding=\"GBK\"?><?xml?>" + hidden, 1},
      {"UTF-8 text hides a '<'", std::string("<?xml?><r>\xF0<a>") + Opens(3), 4},
      // Errors end the parse inside the element where they happen.
      {"repeated attribute", "<a x=\"1\" x=\"2\"><b><c>", 1},
      {"end tag of another element", "<a><b></a><c><d><e>", 2},
      {"end tag that only begins with the name", "<a></ab><b><c>", 1},
      {"blanks before the end tag's '>'", "<a></a  ><b/>", 1},
      {"bare attribute values", "<a x=1><b y=2/></a>", 2},
      {"a quote in a bare value", "<a x=1\"><b><c>", 1},
      {"CDATA that ends the text", "<a><![CDATA[x]]>", 1},
      {"mixed content", "<a><!-- --><?pi x?><![CDATA[x]]>text<b/>&amp;<c>t</c></a>", 2},
      {"text after the top element", "<a/>text<b><c>", 1},
      {"the parser stops at a NUL byte", std::string("<a><b>\0<c><d>", 13), 2},
  };
  for (const auto& c : cases) ExpectAgreement(c.text, c.depth, c.label);
}

TEST(XmlNestingDepthTest, StopsJustAboveTheLimit) {
  // The count stops one level past the limit instead of walking all 100000.
  EXPECT_EQ(wyncote::XmlNestingDepth(Nested(100000), 10), 11);
  EXPECT_EQ(wyncote::XmlNestingDepth("<?x>" + Opens(100000)), wyncote::kMaxConfigNesting + 1);
}

TEST(XmlNestingDepthTest, AUtf8SequenceCutOffByTheEndCannotBeFollowed) {
  // The parser steps over the whole sequence and reads past the end.
  for (const std::string text : {"<?xml?><r x=\"\xE4", "<?xml?><r>\xE4\xB8", "\xEF\xBB\xBF<r>t\xF0"}) {
    // A sequence cut off by the end gives kXmlNestingUnknown rather than a depth.
    EXPECT_EQ(wyncote::XmlNestingDepth(text), wyncote::kXmlNestingUnknown) << text;
  }
  // Outside UTF-8 every byte is a character.
  EXPECT_EQ(wyncote::XmlNestingDepth("<r x=\"\xE4"), 1);
}

TEST(XmlNestingDepthTest, CountsTheAttributesOfEachElementAsTheParserKeepsThem) {
  std::string many = "<r";
  for (int i = 0; i < 300; ++i) many += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  // There are 300 children with three attributes each: the largest count on one element is 3, not
  // their sum.
  std::string wide = "<r>";
  for (int i = 0; i < 300; ++i) wide += "<s a='1' b=\"2\" c=3/>";
  const struct {
    std::string text;
    int attributes;
  } cases[] = {
      {"<r/>", 0},
      {"<r a='1'><s b='1' c='2'/></r>", 2},
      {many + "/>", 300},
      {many + " a7='again'/>", 300},  // the repeated one ends the parse
      {wide + "</r>", 3},
      {"<?xml version='1' encoding='x' standalone='y'?><r/>", 0},  // the declaration's are no attributes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wyncote::MeasureXml(c.text).attributes, c.attributes) << c.text.substr(0, 40);
    TiXmlDocument document;
    document.Parse(c.text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    EXPECT_EQ(testsupport::TinyXmlMostAttributes(document), c.attributes) << c.text.substr(0, 40);
  }
}

TEST(XmlParserInputTest, CutsAtTheFirstNulAndNormalisesLineEnds) {
  // \r\n and a lone \r each become \n, and \n\r gives two line ends. The text is cut at the NUL,
  // so "e\r" is dropped.
  EXPECT_EQ(wyncote::XmlParserInput(std::string("a\r\nb\rc\n\rd\0e\r", 12)), "a\nb\nc\n\nd");
}

// Each test gets its own temporary directory, and Write always rewrites the same config.xml in it.
class ReadConfigFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    const std::string path = dir_.path() + "/config.xml";
    testsupport::WriteFile(path, text);
    return path;
  }
  testsupport::TempDir dir_;
};

TEST_F(ReadConfigFileTest, ReadsAFileAsTheParserWouldGetIt) {
  const wyncote::ConfigFileText file =
      wyncote::ReadConfigFile(Write("<root>\r\n<a x=\"1\r\n2\"/></root>\r\n"));
  EXPECT_EQ(file.status, wyncote::ConfigFileText::Status::kRead);
  EXPECT_EQ(file.text, "<root>\n<a x=\"1\n2\"/></root>\n");
  EXPECT_EQ(file.problem, "");
}

TEST_F(ReadConfigFileTest, RefusesFilesFarBeyondAnyConfiguration) {
  using Status = wyncote::ConfigFileText::Status;
  // "<root>" and "</root>" take 13 bytes, so padding.substr(13) makes that case exactly
  // kMaxConfigFileBytes long.
  const std::string padding(wyncote::kMaxConfigFileBytes, ' ');
  const struct {
    std::string text;
    Status status;
    const char* problem;
  } cases[] = {
      {"<root><srcs><src port=\"9000\"/></srcs></root>", Status::kRead, ""},
      {"", Status::kRead, ""},
      {Nested(wyncote::kMaxConfigNesting), Status::kRead, ""},
      {Nested(wyncote::kMaxConfigNesting + 1), Status::kRefused, "嵌套超过64层"},
      {Nested(60000), Status::kRefused, "嵌套超过64层"},
      {"<?x>" + Opens(100000), Status::kRefused, "嵌套超过64层"},
      {"<'x>" + Opens(100000), Status::kRefused, "嵌套超过64层"},
      {"<?xml?><r x=\"\xF0\"/><b y=\"/>" + Opens(100000), Status::kRefused, "嵌套超过64层"},
      {"<?xml?><root>\xE4\xB8", Status::kRefused, "UTF-8"},
      {Attributes(wyncote::kMaxConfigAttributes), Status::kRead, ""},
      {Attributes(wyncote::kMaxConfigAttributes + 1), Status::kRefused, "超过256个属性"},
      {"<root>" + padding.substr(13) + "</root>", Status::kRead, ""},  // exactly the limit
      {"<root>" + padding + "</root>", Status::kRefused, "字节，拒绝读取"},
  };
  for (const auto& c : cases) {
    const wyncote::ConfigFileText file = wyncote::ReadConfigFile(Write(c.text));
    EXPECT_EQ(file.status, c.status) << c.text.substr(0, 40);
    // The problem text must contain the expected piece; an accepted file expects an empty piece.
    EXPECT_NE(file.problem.find(c.problem), std::string::npos) << file.problem;
    // A refused file must hand back no text at all.
    if (c.status == Status::kRefused) {
      EXPECT_EQ(file.text, "");
    }
  }
}

TEST_F(ReadConfigFileTest, WhatCannotBeReadIsToldApartFromWhatIsMissing) {
  using Status = wyncote::ConfigFileText::Status;
  // A path that does not exist is kMissing, unlike the three unreadable cases that follow.
  EXPECT_EQ(wyncote::ReadConfigFile(dir_.path() + "/absent.xml").status, Status::kMissing);

  const std::string folder = dir_.path() + "/folder.xml";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  wyncote::ConfigFileText file = wyncote::ReadConfigFile(folder);
  EXPECT_EQ(file.status, Status::kUnreadable);
  EXPECT_NE(file.problem.find("文件夹"), std::string::npos) << file.problem;

  // A named pipe without a writer would hold a blocking open forever.
  const std::string pipe = dir_.path() + "/pipe.xml";
  // The file must be refused as not a regular file, without opening it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  file = wyncote::ReadConfigFile(pipe);
  EXPECT_EQ(file.status, Status::kUnreadable);
  EXPECT_NE(file.problem.find("不是普通文件"), std::string::npos) << file.problem;

  // Permissions do not hold the superuser back.
  if (::geteuid() != 0) {
    const std::string locked = Write("<root/>");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    file = wyncote::ReadConfigFile(locked);
    EXPECT_EQ(file.status, Status::kUnreadable);
    EXPECT_NE(file.problem.find("无法打开配置文件"), std::string::npos) << file.problem;
  }
}

// Null or empty input gives 0, and leading blanks are skipped. A sign must be followed directly by
// digits. Values beyond int clamp to INT_MAX or INT_MIN.
TEST(ParseLeadingIntTest, ReadsAsPercentDReads) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"9000", 9000},
      {"9000x", 9000},
      {" 4x", 4},
      {"-2", -2},
      {"+7", 7},
      {"abc", 0},
      {"+ 5", 0},
      {"-", 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wyncote::ParseLeadingInt(c.text), c.value) << (c.text ? c.text : "null");
}

// Exactly 1 to 65535 is accepted; 0, negatives and anything above are rejected.
TEST(IsValidPortTest, OneTo65535) {
  EXPECT_FALSE(wyncote::IsValidPort(0));
  EXPECT_TRUE(wyncote::IsValidPort(1));
  EXPECT_TRUE(wyncote::IsValidPort(65535));
  EXPECT_FALSE(wyncote::IsValidPort(65536));
  EXPECT_FALSE(wyncote::IsValidPort(-1));
  EXPECT_FALSE(wyncote::IsValidPort(2147483647));
}

}  // namespace
