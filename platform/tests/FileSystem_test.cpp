/*
 * Each test gets a fresh directory from mkdtemp under the temp directory, removed recursively
 * afterwards. Write and Read use binary streams.
 */
#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  FileSystemTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "platform-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which needs the writable buffer of pattern.
    dir_ = mkdtemp(pattern.data());
  }
  ~FileSystemTest() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so a following Read sees the
    // content.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::string dir_;
};

TEST_F(FileSystemTest, RenameNoReplaceNeverOverwrites) {
  Write("day.log", "day");
  Write("taken.log", "taken");
  // The target exists, so the call must fail and leave both files as they were.
  EXPECT_FALSE(platform::RenameNoReplace(dir_ + "/day.log", dir_ + "/taken.log"));
  EXPECT_EQ(Read("taken.log"), "taken");
  EXPECT_EQ(Read("day.log"), "day");

  EXPECT_TRUE(platform::RenameNoReplace(dir_ + "/day.log", dir_ + "/free.log"));
  EXPECT_EQ(Read("free.log"), "day");
  EXPECT_FALSE(platform::PathExists(dir_ + "/day.log"));

  // A missing source fails and creates nothing at the target name.
  EXPECT_FALSE(platform::RenameNoReplace(dir_ + "/missing.log", dir_ + "/other.log"));
  EXPECT_FALSE(platform::PathExists(dir_ + "/other.log"));
}

TEST_F(FileSystemTest, CreateDirectoriesMakesEveryLevel) {
  const std::string deep = dir_ + "/a/b/c";
  EXPECT_TRUE(platform::CreateDirectories(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(platform::CreateDirectories(deep));  // already there
  Write("file", "x");
  // "file" is a regular file, so nothing can be made under it, and the final S_ISDIR check reports
  // false.
  EXPECT_FALSE(platform::CreateDirectories(dir_ + "/file/sub"));
}

TEST_F(FileSystemTest, FileSizeOfFilesOnly) {
  Write("five", "12345");
  EXPECT_EQ(platform::FileSize(dir_ + "/five"), 5);
  EXPECT_EQ(platform::FileSize(dir_ + "/none"), -1);
  // A directory is not a regular file, so the size is -1.
  EXPECT_EQ(platform::FileSize(dir_), -1);
}

}  // namespace
