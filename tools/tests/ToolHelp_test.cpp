// Each program of tools/ answers --help: its usage on standard output and
// exit code 0, without a display and without starting its work.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Programs() {
  std::vector<std::string> out;
  const std::string list = TOOL_PROGRAMS;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    if (end > begin) out.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

TEST(ToolHelpTest, EveryProgramPrintsItsUsageAndSucceeds) {
  const auto programs = Programs();
  ASSERT_GE(programs.size(), 6u);
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    std::string interpreter;
    if (program.size() > 3 && program.compare(program.size() - 3, 3, ".py") == 0) interpreter = "python3 ";
    if (program.size() > 3 && program.compare(program.size() - 3, 3, ".sh") == 0) interpreter = "bash ";
    // No display: a program that needs one still explains itself. `timeout`
    // bounds a program that would take --help for work to do.
    const std::string command =
        "env -u DISPLAY timeout 60 " + interpreter + "'" + program + "' --help 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    // A program that loads the quote API sees its logger announce itself first.
    EXPECT_TRUE(output.rfind("usage:", 0) == 0 || output.find("\nusage:") != std::string::npos) << output;
  }
}

}  // namespace
