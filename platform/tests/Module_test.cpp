/*
 * Checks that ModuleFilePath matches the /proc/self/exe link, both for null and for an address in
 * the test binary, and that a C library function maps to an absolute libc path.
 */
#include "platform/Module.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A global of the executable itself, so dladdr reports the main program.
int kSomeData = 0;

TEST(ModuleTest, ExecutablePathForNullAndForOwnAddresses) {
  char expected[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", expected, sizeof(expected) - 1);
  ASSERT_GT(length, 0);
  // readlink adds no terminator.
  expected[length] = '\0';
  EXPECT_EQ(platform::ModuleFilePath(nullptr), expected);
  EXPECT_EQ(platform::ModuleFilePath(&kSomeData), expected);
}

TEST(ModuleTest, LibraryAddressGivesTheLibraryPath) {
  // A function of the C library lives in the C library's file.
  const std::string path = platform::ModuleFilePath(reinterpret_cast<const void*>(&::getpid));
  EXPECT_NE(path.find("libc"), std::string::npos) << path;
  EXPECT_EQ(path.front(), '/');
}

}  // namespace
