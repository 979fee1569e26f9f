#include "wyncote/ConfigFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string Nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<a>";
  for (int i = 0; i < levels; ++i) text += "</a>";
  return text;
}

TEST(XmlNestingDepthTest, CountsElementLevelsOutsideCommentsAndQuotes) {
  const struct {
    std::string text;
    int depth;
  } cases[] = {
      {"", 0},
      {"<?xml version=\"1.0\"?><root/>", 1},
      {"<root><srcs><src name=\"a\"/><src/></srcs></root>", 3},
      {"<root><a/><b></b><c><d/></c></root>", 3},
      {"<root attr=\"x>y/\" other='<z>'><a/></root>", 2},
      {"<!DOCTYPE root><!-- <a><b><c> --><root><![CDATA[<x><y>]]></root>", 1},
      {"<root><a><b>", 3},              // a file that breaks off keeps them open
      {"<root><a name=\"unclosed", 2},  // so does a tag that never ends
      {"<root></root></root><b>", 1},   // stray end tags do not go below zero
      {Nested(5), 5},
  };
  for (const auto& c : cases) EXPECT_EQ(wyncote::XmlNestingDepth(c.text), c.depth) << c.text;
}

TEST(XmlNestingDepthTest, StopsJustAboveTheLimit) {
  EXPECT_EQ(wyncote::XmlNestingDepth(Nested(100000), 10), 11);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::unique_ptr<std::FILE, FileCloser> FileWith(const std::string& text) {
  std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
  std::fwrite(text.data(), 1, text.size(), file.get());
  return file;
}

TEST(ConfigFileProblemTest, RefusesFilesFarBeyondAnyConfiguration) {
  const std::string padding(wyncote::kMaxConfigFileBytes, ' ');
  const struct {
    std::string text;
    bool refused;
  } cases[] = {
      {"<root><srcs><src port=\"9000\"/></srcs></root>", false},
      {"", false},
      {Nested(wyncote::kMaxConfigNesting), false},
      {Nested(wyncote::kMaxConfigNesting + 1), true},
      {Nested(60000), true},
      {"<root>" + padding.substr(13) + "</root>", false},  // exactly the limit
      {"<root>" + padding + "</root>", true},
  };
  for (const auto& c : cases) {
    auto file = FileWith(c.text);
    EXPECT_EQ(!wyncote::ConfigFileProblem(file.get()).empty(), c.refused) << c.text.substr(0, 40);
    EXPECT_EQ(std::ftell(file.get()), 0L);  // the parser reads from the start
  }
}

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

TEST(IsValidPortTest, OneTo65535) {
  EXPECT_FALSE(wyncote::IsValidPort(0));
  EXPECT_TRUE(wyncote::IsValidPort(1));
  EXPECT_TRUE(wyncote::IsValidPort(65535));
  EXPECT_FALSE(wyncote::IsValidPort(65536));
  EXPECT_FALSE(wyncote::IsValidPort(-1));
  EXPECT_FALSE(wyncote::IsValidPort(2147483647));
}

}  // namespace
