/*
 * Checks that GUARD_CALLBACK reports whether the callable completed. Each throw must add exactly
 * one line to the logger's current day file. A standard exception's text follows the prefix; any
 * other throw logs the unknown text. The checks measure what each call appends to that file, so
 * earlier log contents do not matter.
 */
#include "wyncote/CallbackGuard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "wyncote/Logger.h"

namespace {

// Counts non-overlapping matches, because each search resumes after the previous match.
size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

std::string DayLog() { return testsupport::ReadFile(CLogger::GetInstance()->CurrentDayFilePath()); }

// Each case throws (or not) once and must add exactly the expected number of
// lines to the day file, and report whether the callable completed.
TEST(CallbackGuardTest, LogsOneLinePerThrowAndReportsCompletion) {
  struct Case {
    const char* marker;
    std::function<void()> callable;
    bool completes;
    size_t lines;
  };
  const Case cases[] = {
      {"guard-probe-ok", [] {}, true, 0},
      {"guard-probe-std", [] { throw std::runtime_error("guard-probe-std what"); }, false, 1},
      {"guard-probe-unknown", [] { throw 7; }, false, 1},
  };
  for (const Case& c : cases) {
    const std::string prefix = std::string(c.marker) + " prefix: ";
    const std::string unknown = std::string(c.marker) + " unknown";
    // The size before the call lets the check look only at what this call appended.
    const size_t before = DayLog().size();
    EXPECT_EQ(GUARD_CALLBACK(c.callable, prefix.c_str(), unknown.c_str()), c.completes) << c.marker;
    const std::string added = DayLog().substr(before);
    EXPECT_EQ(CountOf(added, "\n"), c.lines) << c.marker;
  }
  const std::string log = DayLog();
  EXPECT_NE(log.find("guard-probe-std prefix: guard-probe-std what"), std::string::npos);
  EXPECT_NE(log.find("guard-probe-unknown unknown"), std::string::npos);
  // The logged source file must be the test file, where the macro was used.
  EXPECT_NE(log.find("CallbackGuard_test.cpp"), std::string::npos);  // the call site, not the header
}

}  // namespace
