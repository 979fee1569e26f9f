// Each program and script of the suite answers --help (and -h): its usage on
// standard output and exit code 0, without a display and without starting
// its work. The scripts' work begins with the set-up or a build, so every
// command such work runs first is replaced by one that leaves a mark: help
// that starts anything leaves one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    if (end > begin) out.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool HasUsage(const std::string& text) {
  return text.rfind("usage:", 0) == 0 || text.find("\nusage:") != std::string::npos;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Result {
  int status = -1;  // exit code, -1 when the program did not exit by itself
  std::string out, err;
};

// A folder of stand-ins for the commands that set-up, builds and test runs
// start with; each writes its name into `marks` and fails.
class ToolHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/tool_help_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    bin_ = folder_ + "/bin";
    marks_ = folder_ + "/marks";
    ASSERT_EQ(mkdir(bin_.c_str(), 0700), 0);
    for (const char* name : {"cmake", "ctest", "ninja", "make", "clang", "clang++", "clang-format", "apt-get",
                             "apt", "dpkg-query", "sudo", "xvfb-run", "Xvfb"}) {
      const std::string path = bin_ + "/" + name;
      std::ofstream script(path);
      script << "#!/bin/sh\necho " << name << " >>'" << marks_ << "'\nexit 1\n";
      script.close();
      ASSERT_EQ(chmod(path.c_str(), 0700), 0);
    }
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  // Runs `program arguments` without a display, the stand-ins first in PATH.
  // `timeout` bounds a program that would take the help for work to do.
  Result Run(const std::string& program, const std::string& arguments) {
    std::string interpreter;
    if (EndsWith(program, ".py")) interpreter = "python3 ";
    if (EndsWith(program, ".sh")) interpreter = "bash ";
    const std::string err = folder_ + "/stderr";
    const std::string command = "env -u DISPLAY PATH='" + bin_ + "':\"$PATH\" timeout 60 " + interpreter +
                                "'" + program + "' " + arguments + " 2>'" + err + "'";
    Result result;
    ::unlink(marks_.c_str());
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 124) result.status = WEXITSTATUS(status);
    result.err = ReadAll(err);
    return result;
  }

  // The stand-ins the last Run started, one name a line.
  std::string Marks() const { return ReadAll(marks_); }

  std::string folder_, bin_, marks_;
};

TEST_F(ToolHelpTest, EveryProgramAndScriptPrintsItsUsageAndStartsNothing) {
  const auto programs = Split(TOOL_PROGRAMS);
  ASSERT_GE(programs.size(), 9u);
  for (const std::string& program : programs) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(program + " " + flag);
      const Result r = Run(program, flag);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      // A program that loads the quote API sees its logger announce itself first.
      EXPECT_TRUE(HasUsage(r.out)) << r.out;
      EXPECT_EQ(Marks(), "") << "the help started work";
    }
  }
}

// An argument test.sh does not know is refused before any set-up or build:
// its usage goes to standard error, and the exit code is 2.
TEST_F(ToolHelpTest, TestScriptRefusesAnUnknownArgumentWithoutStarting) {
  for (const char* argument : {"--bogus", "build", "-- --help"}) {
    SCOPED_TRACE(argument);
    const Result r = Run(TEST_SCRIPT, argument);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(HasUsage(r.err)) << r.err;
    EXPECT_EQ(Marks(), "") << "the refusal started work";
  }
}

// view_demo's help names every option with its default and what each
// number of --period stands for.
TEST_F(ToolHelpTest, ViewDemoHelpNamesEveryOptionWithItsDefault) {
  std::string demo;
  for (const std::string& program : Split(TOOL_PROGRAMS))
    if (EndsWith(program, "/view_demo")) demo = program;
  if (demo.empty()) GTEST_SKIP() << "view_demo is not built";
  const Result r = Run(demo, "--help");
  ASSERT_EQ(r.status, 0);
  for (const char* text : {"--width N, --height N", "(1000 x 600)", "--bars N", "(240)", "--seed N", "(7)",
                           "--period N", "0 time-sharing", "1 one minute", "9 one day", "--rate", "(20)",
                           "--quotes N", "--screenshot FILE.png", "60 with --screenshot"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

}  // namespace
