// The house-style check in a tree without git (an unpacked archive): it
// checks the tree's C and C++ files, leaves the build folders out, and fails
// when it finds no file at all instead of passing with nothing checked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

class CheckFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v clang-format >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "clang-format is missing";
    char folder[] = "/tmp/check_format_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    tree_ = folder;
    ASSERT_EQ(std::system(("mkdir -p '" + tree_ + "/tools' '" + tree_ + "/src' '" + tree_ +
                           "/build/gen' && cp '" + SOURCE_DIR + "/tools/check_format.sh' '" + tree_ +
                           "/tools/' && cp '" + SOURCE_DIR + "/.clang-format' '" + tree_ + "/'")
                              .c_str()),
              0);
  }
  void TearDown() override {
    if (!tree_.empty()) std::system(("rm -rf '" + tree_ + "'").c_str());
  }

  void Write(const std::string& path, const std::string& text) {
    std::ofstream out(tree_ + "/" + path);
    out << text;
  }

  // Runs the check from another folder; its exit code and output.
  int Check(std::string* output) {
    const std::string command = "cd / && bash '" + tree_ + "/tools/check_format.sh' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t n = 0;
    output->clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string tree_;
};

TEST_F(CheckFormatTest, WithoutGitChecksTheTreesFilesAndFailsOnNone) {
  const std::string good = "int main() { return 0; }\n";
  const std::string bad = "int  main( ){return 0;}\n";
  Write("src/good.cpp", good);
  Write("src/bad.h", bad);
  Write("build/gen/generated.cpp", bad);  // build output is not the project's code
  std::string output;
  EXPECT_EQ(Check(&output), 1) << output;
  EXPECT_NE(output.find("src/bad.h"), std::string::npos) << output;
  EXPECT_EQ(output.find("src/good.cpp"), std::string::npos) << output;
  EXPECT_EQ(output.find("generated.cpp"), std::string::npos) << output;

  Write("src/bad.h", good);
  EXPECT_EQ(Check(&output), 0) << output;

  ASSERT_EQ(std::system(("rm '" + tree_ + "/src/good.cpp' '" + tree_ + "/src/bad.h'").c_str()), 0);
  EXPECT_EQ(Check(&output), 1) << output;
  EXPECT_NE(output.find("found no C or C++ file"), std::string::npos) << output;
}

}  // namespace
