/*
 * Tests the module logger: each fixture builds a CLogger bound to a module path in a temporary
 * folder, echoing into a temporary file and reading a clock the test sets, so every stamp and
 * day-file name is fixed. Tests write through Log, WriteLog, WriteLine and LogFormat, then read
 * the day file and the console text back and compare whole lines. Console and charset are set
 * before InitWithModulePath, so the init message lands in the temporary console in a known
 * charset. Asynchronous tests turn the writer thread on and off with EnableAsync and check that
 * its start and end lines bracket every queued line, in order. Two tests run separately built
 * probes: an executable that returns from main, and a shared library with its own logger.
 */
#include "wyncote/Logger.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "TestSupport.h"
#include "platform/CodePage.h"

namespace {

using testsupport::ReadFile;
using testsupport::ReadLines;
using testsupport::TempDir;
using Clock = std::chrono::system_clock;

// GBK bytes of texts the tests look for.
const std::string kGbkQuoteSoftware = "\xC6\xDA\xBB\xF5\xD0\xD0\xC7\xE9\xC8\xED\xBC\xFE";  // 期货行情软件
// Kept in the source's own encoding, unlike the byte constants around it, because it is only
// compared with console echo, whose charset the tests set.
const std::string kInitMessage = "初始化日志  ";
const std::string kGbkWriterStart =
    "\xC8\xD5\xD6\xBE\xCF\xDF\xB3\xCC\xC6\xF4\xB6\xAF......";  // 日志线程启动......
const std::string kGbkWriterEnd =
    "\xC8\xD5\xD6\xBE\xCF\xDF\xB3\xCC\xBD\xE1\xCA\xF8......";  // 日志线程结束......

// A local date and time as a system-clock time point.
Clock::time_point LocalTimePoint(int year, int month, int day, int hour, int minute, int second, int millis) {
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so callers pass plain calendar values.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies, so the fields are read as local
  // wall-clock time.
  local.tm_isdst = -1;
  // mktime yields whole seconds; the milliseconds are added afterwards.
  return Clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(millis);
}

// A clock the test sets; safe to read from many threads.
class SettableClock {
 public:
  // Holds the raw tick count in an atomic arithmetic type; Now rebuilds the time point from it on
  // each read.
  explicit SettableClock(Clock::time_point start) : now_(start.time_since_epoch().count()) {}
  void Set(Clock::time_point value) { now_ = value.time_since_epoch().count(); }
  Clock::time_point Now() const { return Clock::time_point(Clock::duration(now_.load())); }
  // The returned clock captures this, so the SettableClock must outlive every logger it is handed
  // to.
  CLogger::Clock AsClock() {
    return [this] { return Now(); };
  }

 private:
  std::atomic<Clock::rep> now_;
};

// A logger bound to a module file "Probe" in a fresh folder, echoing into a
// temporary file instead of standard output.
class LoggerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the temporary folder and clock exist before the
  // logger is initialised against them.
  LoggerTest() : clock_(LocalTimePoint(2026, 3, 12, 9, 5, 7, 45)), console_(std::tmpfile()) {
    logger_.SetConsole(console_);
    logger_.SetConsoleCharset("UTF-8");
    logger_.SetClock(clock_.AsClock());
    logger_.InitWithModulePath(dir_.path() + "/Probe");
  }
  // Stops the writer thread, draining its queue, before the console file it may still echo into is
  // closed; the logger member itself is destroyed after this body.
  ~LoggerTest() override {
    logger_.EnableAsync(false);
    std::fclose(console_);
  }

  std::string LogFolder() const { return dir_.path() + "/Logs"; }
  // Module name, an underscore and the fixed clock's date in YYYYMMDD form.
  std::string DayFile() const { return LogFolder() + "/Probe_20260312.log"; }

  // Flushes pending echo, rewinds and reads the whole file, so every call returns all text echoed
  // so far; callers diff against an earlier result to see only new text.
  std::string ConsoleText() {
    std::fflush(console_);
    std::string text;
    std::rewind(console_);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), console_)) > 0) text.append(buffer, got);
    return text;
  }

  // Declared first so the folder outlives the logger; the logger comes last, so it is destroyed
  // first while clock and folder still exist.
  TempDir dir_;
  SettableClock clock_;
  std::FILE* console_;
  CLogger logger_;
};

TEST_F(LoggerTest, InitCreatesLogsBesideTheModuleAndPrintsTheBasePath) {
  EXPECT_TRUE(std::filesystem::is_directory(LogFolder()));
  EXPECT_EQ(logger_.GetBasePath(), LogFolder() + "/Probe");
  EXPECT_EQ(ConsoleText(), kInitMessage + LogFolder() + "/Probe\n");
}

TEST_F(LoggerTest, ModuleNameDropsLibPrefixAndSuffix) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {
      {"libZentrelApi.so", "ZentrelApi"}, {"libHalvern.so.1", "Halvern"},   {"Corvina", "Corvina"},
      {"Corvina.exe", "Corvina"},         {"library_tool", "library_tool"}, {"quote.socket", "quote"},
  };
  // Each case uses its own logger so every module path gets a fresh base path; the cases show a
  // leading "lib" dropped from names such as libX.so but kept in "library_tool", and everything
  // from the first dot removed.
  for (const auto& c : cases) {
    CLogger logger;
    logger.SetConsole(console_);
    logger.InitWithModulePath(dir_.path() + "/bin/" + c.file);
    EXPECT_EQ(logger.GetBasePath(), dir_.path() + "/bin/Logs/" + c.name) << c.file;
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() + "/bin/Logs"));
  }
}

TEST_F(LoggerTest, LineHasStampTagSourceAndCrLf) {
  // Only the file name after the last slash is kept in the line, followed by the line number in
  // parentheses.
  logger_.WriteLog(LOG_LEVEL_INFO, "/src/some/dir/quoteclient.cpp", 321, "%s %d", "hello", 42);
  EXPECT_EQ(ReadFile(DayFile()), "2026-03-12 09:05:07 045 [INFO] quoteclient.cpp(321): hello 42\r\n");
  EXPECT_EQ(logger_.NowText(), "2026-03-12 09:05:07 045");
  // The line stamp separates milliseconds with a space, while TimePointText uses a dot.
  EXPECT_EQ(CLogger::TimePointText(LocalTimePoint(2026, 1, 2, 3, 4, 5, 6)), "2026-01-02 03:04:05.006");
}

TEST_F(LoggerTest, LevelsGiveTagsAndConsoleEcho) {
  const struct {
    int level;
    const char* tag;
    bool echoed;
  } cases[] = {
      {LOG_LEVEL_ERROR, " [ERROR] ", true},
      {LOG_LEVEL_WARN, " [WARN] ", true},
      {LOG_LEVEL_INFO, " [INFO] ", true},
      {LOG_LEVEL_DEBUG, " [DEBUG] ", false},
      {LOG_LEVEL_TRACE, " [TRACE] ", false},
      {7, " [DEBUG] ", false},
      {-1, " [DEBUG] ", true},
  };
  // The console already holds the init message, and ConsoleText returns everything, so the
  // expected text starts from it.
  const std::string initText = ConsoleText();
  std::string expectedConsole = initText;
  std::string expectedFile;
  for (const auto& c : cases) {
    // 7 and -1 lie outside the named levels: both are tagged DEBUG, yet only -1 is echoed, so the
    // echo follows the level number and not the tag.
    const std::string text = "level " + std::to_string(c.level);
    logger_.Log(c.level, text);
    const std::string line = "2026-03-12 09:05:07 045" + std::string(c.tag) + text;
    expectedFile += line + "\r\n";
    // The echo ends in a bare LF, while the file line ends in CR LF.
    if (c.echoed) expectedConsole += line + "\n";
    EXPECT_EQ(CLogger::LevelTag(c.level), c.tag);
  }
  EXPECT_EQ(ReadFile(DayFile()), expectedFile);
  EXPECT_EQ(ConsoleText(), expectedConsole);
}

TEST_F(LoggerTest, Utf8LinesAreStoredInAnsiAndOtherBytesUnchanged) {
  const struct {
    std::string text;
    std::string stored;
  } cases[] = {
      {"期货行情软件", kGbkQuoteSoftware},
      {kGbkQuoteSoftware, kGbkQuoteSoftware},                  // GBK stays GBK
      {"\x80 stray continuation", "\x80 stray continuation"},  // not UTF-8
      {"cut short \xE6\x9C", "cut short \xE6\x9C"},            // ends inside a character
      {"plain ascii", "plain ascii"},
  };
  std::string expected;
  for (const auto& c : cases) {
    // Text that passes IsUtf8Text is converted to GBK before storing; anything else, including an
    // already-GBK string, is stored byte for byte.
    logger_.Log(LOG_LEVEL_DEBUG, c.text);
    expected += "2026-03-12 09:05:07 045 [DEBUG] " + c.stored + "\r\n";
  }
  EXPECT_EQ(ReadFile(DayFile()), expected);
}

TEST_F(LoggerTest, EchoIsInTheConsoleCharsetWhileTheFileStaysAnsi) {
  const struct {
    const char* consoleCharset;
    std::string text;
    std::string echoed;
  } cases[] = {
      {"UTF-8", "期货行情软件", "期货行情软件"},
      {"UTF-8", kGbkQuoteSoftware, "期货行情软件"},  // the program's own ANSI texts
      {"GBK", "期货行情软件", kGbkQuoteSoftware},
      {"GBK", kGbkQuoteSoftware, kGbkQuoteSoftware},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.consoleCharset);
    // Removing the day file first lets ReadFile see just this case's line.
    std::filesystem::remove(DayFile());
    logger_.SetConsoleCharset(c.consoleCharset);
    const std::string consoleBefore = ConsoleText();
    // The echo is converted into the console charset, while the file copy is the same GBK bytes
    // whichever form the text came in.
    logger_.Log(LOG_LEVEL_INFO, c.text);
    EXPECT_EQ(ConsoleText().substr(consoleBefore.size()),
              "2026-03-12 09:05:07 045 [INFO] " + c.echoed + "\n");
    EXPECT_EQ(ReadFile(DayFile()), "2026-03-12 09:05:07 045 [INFO] " + kGbkQuoteSoftware + "\r\n");
  }
}

TEST(Utf8ToAnsiTest, ConvertsToGbk) {
  const struct {
    std::string utf8;
    std::string ansi;
  } cases[] = {
      {"期货行情软件", kGbkQuoteSoftware}, {"abc 123", "abc 123"}, {"", ""},
      {std::string("ab\0cd", 5), "ab"},  // cut at an embedded NUL
      {"x\xF0\x9F\x98\x80y", "x?y"},     // a character GBK lacks
  };
  // Utf8ToAnsi treats its input as a C string, so an embedded NUL ends it, and a character GBK
  // cannot hold becomes a question mark.
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

TEST(IsUtf8TextTest, FollowsTheLeadByteRule) {
  const struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"ascii", true},
      {"期货", true},
      {"\xC3\xA9", true},
      {"\xC3", false},                     // ends inside a character
      {"\x80", false},                     // continuation where a character begins
      {"\xC3\x41", false},                 // lead byte without continuation
      {"\xF8\x80\x80\x80\x80", true},      // five-byte form by the old rule
      {"\xFC\x80\x80\x80\x80\x80", true},  // six-byte form
      {std::string("ok\0\x80", 4), true},  // the scan stops at NUL
      {kGbkQuoteSoftware, false},
  };
  // Each lead byte's high bits fix how many continuation bytes must follow; value ranges are not
  // checked, as the five- and six-byte forms pass.
  for (const auto& c : cases) EXPECT_EQ(IsUtf8Text(c.text), c.utf8) << c.text;
}

// Roll-over happens only when the existing day file is larger than kRollOverBytes; a file of
// exactly that size is appended to. The old file takes the first free number, two digits up to 99,
// then 100, and existing numbered files are left untouched.
TEST_F(LoggerTest, RollOverTakesTheFirstFreeNumberAndNeverOverwrites) {
  const struct {
    long long size;
    int presentUpTo;  // numbered files 1..presentUpTo exist already
    const char* rolledTo;
  } cases[] = {
      {CLogger::kRollOverBytes, 0, nullptr},
      {CLogger::kRollOverBytes + 1, 0, "Probe_20260312_01.log"},
      {CLogger::kRollOverBytes + 1, 3, "Probe_20260312_04.log"},
      {CLogger::kRollOverBytes + 1, 99, "Probe_20260312_100.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rolledTo ? c.rolledTo : "no roll-over");
    // Each case starts from an empty Logs folder so earlier rolled files don't shift the
    // numbering.
    std::filesystem::remove_all(LogFolder());
    std::filesystem::create_directories(LogFolder());
    for (int n = 1; n <= c.presentUpTo; ++n) {
      char name[64];
      std::snprintf(name, sizeof(name), "/Probe_20260312_%02d.log", n);
      testsupport::WriteFile(LogFolder() + name, "kept " + std::to_string(n));
    }
    testsupport::WriteFile(DayFile(), "");
    // resize_file pads the empty file with zero bytes up to the exact size, which is all the
    // roll-over check looks at.
    std::filesystem::resize_file(DayFile(), c.size);

    logger_.Log(LOG_LEVEL_DEBUG, "next");
    const std::string nextLine = "2026-03-12 09:05:07 045 [DEBUG] next\r\n";
    if (c.rolledTo == nullptr) {
      // No roll-over: the line is simply appended after the padding.
      EXPECT_EQ(std::filesystem::file_size(DayFile()), static_cast<uintmax_t>(c.size + nextLine.size()));
    } else {
      // The rolled file keeps exactly the old size and the fresh day file holds only the new line.
      EXPECT_EQ(std::filesystem::file_size(LogFolder() + "/" + c.rolledTo), static_cast<uintmax_t>(c.size));
      EXPECT_EQ(ReadFile(DayFile()), nextLine);
    }
    for (int n = 1; n <= c.presentUpTo; ++n) {
      char name[64];
      std::snprintf(name, sizeof(name), "/Probe_20260312_%02d.log", n);
      EXPECT_EQ(ReadFile(LogFolder() + name), "kept " + std::to_string(n));
    }
  }
}

TEST_F(LoggerTest, DayFileChangedFromOutsideWhileOpenIsFollowedByTheNextLine) {
  // The logger keeps the day file open between lines; whatever happens to
  // it from outside in between, the next line goes where the rules say.
  const std::string firstLine = "2026-03-12 09:05:07 045 [DEBUG] first";
  const std::string nextLine = "2026-03-12 09:05:07 045 [DEBUG] next";
  const std::string moved = LogFolder() + "/moved.log";
  const struct {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> dayFileAfter;
    std::vector<std::string> movedAfter;  // empty: no such file expected
  } cases[] = {
      {"removed", [&] { std::filesystem::remove(DayFile()); }, {nextLine}, {}},
      {"renamed away", [&] { std::filesystem::rename(DayFile(), moved); }, {nextLine}, {firstLine}},
      {"replaced",
       [&] {
         std::filesystem::rename(DayFile(), moved);
         testsupport::WriteFile(DayFile(), "other\r\n");
       },
       {"other", nextLine},
       {firstLine}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(DayFile());
    std::filesystem::remove(moved);
    logger_.Log(LOG_LEVEL_DEBUG, "first");
    // The logger still holds the old file open at this point; the next Log must notice the change
    // and open by name again.
    c.change();
    logger_.Log(LOG_LEVEL_DEBUG, "next");
    // In the replaced case the outsider's file is appended to, not truncated, and the moved file
    // never gets the second line.
    EXPECT_EQ(ReadLines(DayFile()), c.dayFileAfter);
    if (!c.movedAfter.empty()) {
      EXPECT_EQ(ReadLines(moved), c.movedAfter);
    }
  }
}

// The size check reads the file on disk, not a count of the logger's own bytes: five mebibytes
// from another writer push it past kRollOverBytes.
TEST_F(LoggerTest, LinesAnotherWriterAppendedCountTowardTheRollOver) {
  logger_.Log(LOG_LEVEL_DEBUG, "first");
  {
    // Another process with the same module name appends to the open file.
    std::FILE* other = std::fopen(DayFile().c_str(), "ab");
    ASSERT_NE(other, nullptr);
    const std::string block(1024 * 1024, 'x');
    for (int i = 0; i < 5; ++i) std::fwrite(block.data(), 1, block.size(), other);
    std::fclose(other);
  }
  logger_.Log(LOG_LEVEL_DEBUG, "next");
  // The rolled file holds the first line plus the foreign blocks; only the next line is in the new
  // day file.
  EXPECT_EQ(ReadLines(DayFile()), std::vector<std::string>{"2026-03-12 09:05:07 045 [DEBUG] next"});
  EXPECT_GT(std::filesystem::file_size(LogFolder() + "/Probe_20260312_01.log"),
            static_cast<uintmax_t>(CLogger::kRollOverBytes));
}

// The date is read from the clock for each line, so moving the clock past midnight sends the next
// line to the new day's file while the earlier file keeps its line.
TEST_F(LoggerTest, DateIsTakenWhenTheLineIsWritten) {
  logger_.Log(LOG_LEVEL_DEBUG, "before midnight");
  clock_.Set(LocalTimePoint(2026, 3, 13, 0, 0, 0, 1));
  logger_.Log(LOG_LEVEL_DEBUG, "after midnight");
  EXPECT_EQ(ReadLines(DayFile()),
            std::vector<std::string>{"2026-03-12 09:05:07 045 [DEBUG] before midnight"});
  EXPECT_EQ(ReadLines(LogFolder() + "/Probe_20260313.log"),
            std::vector<std::string>{"2026-03-13 00:00:00 001 [DEBUG] after midnight"});
}

TEST_F(LoggerTest, UnopenableDayFileIsReportedAndRetriedOnTheNextLine) {
  // A folder at the file's path makes the open fail without changing permissions.
  std::filesystem::create_directories(DayFile());  // a folder where the file should be
  logger_.Log(LOG_LEVEL_DEBUG, "lost");
  // The failure marker goes to the console echo and the line itself is lost.
  EXPECT_NE(ConsoleText().find("@@@@@@@写日志文件失败@@@@@@\n"), std::string::npos);
  std::filesystem::remove(DayFile());
  // After the folder is gone, the next line opens the file normally, so a failed open is retried
  // rather than remembered.
  logger_.Log(LOG_LEVEL_DEBUG, "kept");
  EXPECT_EQ(ReadLines(DayFile()), std::vector<std::string>{"2026-03-12 09:05:07 045 [DEBUG] kept"});
}

TEST_F(LoggerTest, SlowWriteLeavesATimingLine) {
  // Each reading of the clock moves it on by 30 ms: the write takes 90 ms.
  auto base = clock_.Now();
  auto readings = std::make_shared<std::atomic<int>>(0);
  // The counter is shared through a pointer so each copy of the clock lambda advances the same
  // count, 30 ms per reading.
  logger_.SetClock([base, readings] { return base + std::chrono::milliseconds(30 * (*readings)++); });
  // WriteLine stores the text as given, without stamp or tag, which is why the first line is just
  // the word.
  logger_.WriteLine(LOG_LEVEL_DEBUG, "slow");
  const std::vector<std::string> lines = ReadLines(DayFile());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "slow");
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("t1 = " + stamp + ", t2 = " + stamp + ", t3 = " + stamp + ", t4 = " + stamp)))
      << lines[1];
  // t1 is the first reading, 0 ms after base, so it equals the fixture's start time, here with a
  // dot before the milliseconds.
  EXPECT_EQ(lines[1].substr(0, 28), "t1 = 2026-03-12 09:05:07.045");
}

TEST_F(LoggerTest, LogFormatAtItsBufferBoundaries) {
  const struct {
    size_t length;
    bool whole;
  } cases[] = {
      {5117, true}, {5118, true}, {10237, true}, {10238, true}, {20477, true}, {20478, false}, {30000, false},
  };
  // LogFormat takes no level argument and writes at ERROR.
  const std::string prefix = "2026-03-12 09:05:07 045 [ERROR] ";
  for (const auto& c : cases) {
    std::filesystem::remove(DayFile());
    const std::string text(c.length, 'x');
    logger_.LogFormat("%s", text.c_str());
    // The notice is written in GBK in the file, so the expected text is converted the same way.
    const std::string expected = c.whole ? text : Utf8ToAnsi("数据长度超过") + "20480";
    EXPECT_EQ(ReadFile(DayFile()), prefix + expected + "\r\n") << c.length;
  }
}

TEST_F(LoggerTest, LogFormatRetriesWithFreshArguments) {
  // A text that only fits the second buffer: its arguments must be read
  // again from the start, not from where the first attempt left them.
  const std::string filler(6000, 'y');
  // The int and the trailing string come after the long filler, so they show whether the retry
  // reads them from the start of the argument list.
  logger_.LogFormat("%s(%d): %s|%d|%s", "xmlconfig.cpp", 77, filler.c_str(), 12345, "tail");
  EXPECT_EQ(ReadFile(DayFile()),
            "2026-03-12 09:05:07 045 [ERROR] xmlconfig.cpp(77): " + filler + "|12345|tail\r\n");
}

TEST_F(LoggerTest, WriteLogKeepsLongTextsWhole) {
  const std::string text(10000, 'z');
  // 10,000 bytes pass LogFormat's first-buffer lengths, yet WriteLog keeps them whole with its
  // file and line prefix.
  logger_.WriteLog(LOG_LEVEL_DEBUG, "a.cpp", 1, "%s", text.c_str());
  EXPECT_EQ(ReadFile(DayFile()), "2026-03-12 09:05:07 045 [DEBUG] a.cpp(1): " + text + "\r\n");
}

// Parses "T<thread> <sequence>" lines back; anything else fails the test.
void ExpectEveryThreadInOrder(const std::vector<std::string>& lines, int threads, int perThread) {
  // operator[] starts each thread's expected sequence at 0, so every thread's first line must be
  // number 0.
  std::map<int, int> next;
  // The backreferences make the payload repeat the thread and sequence, so a line spliced from two
  // messages cannot match.
  const std::regex form("2026-03-12 09:05:07 045 \\[DEBUG\\] T(\\d+) (\\d+) payload-\\1-\\2");
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, form)) << "torn or foreign line: " << line;
    const int thread = std::stoi(match[1]);
    const int sequence = std::stoi(match[2]);
    ASSERT_EQ(sequence, next[thread]) << "lost or reordered line of thread " << thread;
    next[thread] = sequence + 1;
  }
  // Every thread must appear, and each with exactly perThread lines.
  ASSERT_EQ(next.size(), static_cast<size_t>(threads));
  for (const auto& entry : next) EXPECT_EQ(entry.second, perThread) << "thread " << entry.first;
}

void LogFromThreads(CLogger& logger, int threads, int perThread) {
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    // Captures the logger by reference; the join below keeps it alive until every thread is done.
    writers.emplace_back([&logger, t, perThread] {
      for (int i = 0; i < perThread; ++i) {
        logger.Log(LOG_LEVEL_DEBUG, "T" + std::to_string(t) + " " + std::to_string(i) + " payload-" +
                                        std::to_string(t) + "-" + std::to_string(i));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
}

TEST_F(LoggerTest, WriterThreadLosesTearsAndReordersNothingAndDrainsWhenDisabled) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  const std::string basePath = logger_.GetBasePath();
  logger_.EnableAsync(true);
  LogFromThreads(logger_, kThreads, kPerThread);
  logger_.EnableAsync(false);                              // returns only after the queue has been written
  // Written after EnableAsync(false) returns, so it must follow the writer's end line.
  logger_.Log(LOG_LEVEL_DEBUG, "T0 2000 payload-0-2000");  // synchronous again

  const std::vector<std::string> lines = ReadLines(DayFile());
  // All queued lines plus the writer's start line, its end line and the one synchronous line.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread + 3));
  // The writer's start and end lines are the base path directly followed by text, with no stamp or
  // tag.
  EXPECT_EQ(lines.front(), basePath + kGbkWriterStart);
  EXPECT_EQ(lines[lines.size() - 2], basePath + kGbkWriterEnd);
  EXPECT_EQ(lines.back(), "2026-03-12 09:05:07 045 [DEBUG] T0 2000 payload-0-2000");
  ExpectEveryThreadInOrder(std::vector<std::string>(lines.begin() + 1, lines.end() - 2), kThreads,
                           kPerThread);
}

// Lines of every kind come out of the writer thread's batches exactly as a
// synchronous write gives them: the conversion, the console echo and the
// text of a line never depend on the lines queued around it.
TEST_F(LoggerTest, WriterThreadWritesEveryKindOfLineAsTheSynchronousPathDoes) {
  // Longer than kWriteLogStackBytes, so the queued path also carries a text past that size.
  const std::string longText(CLogger::kWriteLogStackBytes + 100, 'q');
  const auto logAll = [&longText](CLogger& logger) {
    logger.Log(LOG_LEVEL_DEBUG, "期货行情软件 " + std::string(300, 'a'));
    logger.Log(LOG_LEVEL_DEBUG, std::string("\xC6\xDA\xBB\xF5 gbk bytes stay"));
    logger.Log(LOG_LEVEL_INFO, "echoed 行情");
    logger.Log(LOG_LEVEL_DEBUG, std::string("cut\0after", 9) + "行");
    logger.Log(LOG_LEVEL_DEBUG, "");
    logger.WriteLog(LOG_LEVEL_WARN, "/x/y/Source.cpp", 77, "%s %d", longText.c_str(), 5);
    logger.WriteLog(LOG_LEVEL_DEBUG, "Source.cpp", 8, "收到 %s", "ok");
  };
  // A second, synchronous logger in its own folder with the same clock serves as the reference
  // output.
  TempDir otherDir;
  CLogger synchronous;
  std::FILE* otherConsole = std::tmpfile();
  synchronous.SetConsole(otherConsole);
  synchronous.SetConsoleCharset("UTF-8");
  synchronous.SetClock(clock_.AsClock());
  synchronous.InitWithModulePath(otherDir.path() + "/Probe");
  logAll(synchronous);

  logger_.EnableAsync(true);
  logAll(logger_);
  logger_.EnableAsync(false);

  std::vector<std::string> queued = ReadLines(DayFile());
  ASSERT_GE(queued.size(), 2u);
  queued.erase(queued.end() - 1);  // the writer's end line
  queued.erase(queued.begin());    // and its start line
  // Apart from the writer's two lines the queued file must match the synchronous one line for
  // line.
  EXPECT_EQ(queued, ReadLines(otherDir.path() + "/Logs/Probe_20260312.log"));
  std::fclose(otherConsole);
}

// Enabling while on, or disabling while off, writes nothing; each real on-off pair writes one
// start and one end line.
TEST_F(LoggerTest, EnablingTwiceStartsOneWriterAndReenablingStartsANewOne) {
  const std::string basePath = logger_.GetBasePath();
  logger_.EnableAsync(true);
  logger_.EnableAsync(true);
  logger_.Log(LOG_LEVEL_DEBUG, "queued");
  logger_.EnableAsync(false);
  logger_.EnableAsync(false);
  logger_.EnableAsync(true);
  logger_.EnableAsync(false);
  EXPECT_EQ(ReadLines(DayFile()), (std::vector<std::string>{
                                      basePath + kGbkWriterStart,
                                      "2026-03-12 09:05:07 045 [DEBUG] queued",
                                      basePath + kGbkWriterEnd,
                                      basePath + kGbkWriterStart,
                                      basePath + kGbkWriterEnd,
                                  }));
}

TEST_F(LoggerTest, ConcurrentEnableAsyncNeverRunsTwoWriters) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  const std::string basePath = logger_.GetBasePath();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // (i + t) % 3 != 0 makes two of every three calls enable, and threads are offset, so
        // enabling and disabling race across threads while lines are logged.
        logger_.EnableAsync((i + t) % 3 != 0);
        logger_.Log(LOG_LEVEL_DEBUG, "T" + std::to_string(t) + " " + std::to_string(i) + " payload-" +
                                         std::to_string(t) + "-" + std::to_string(i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  logger_.EnableAsync(false);

  // Start and end lines strictly alternate: never a second writer, never a
  // writer left running; and every line arrived once.
  std::vector<std::string> logged;
  bool writerRunning = false;
  for (const std::string& line : ReadLines(DayFile())) {
    if (line == basePath + kGbkWriterStart) {
      EXPECT_FALSE(writerRunning) << "second writer thread";
      writerRunning = true;
    } else if (line == basePath + kGbkWriterEnd) {
      EXPECT_TRUE(writerRunning) << "end line without a writer";
      writerRunning = false;
    } else {
      logged.push_back(line);
    }
  }
  EXPECT_FALSE(writerRunning);
  ExpectEveryThreadInOrder(logged, kThreads, kPerThread);
}

TEST_F(LoggerTest, DestroyingAnEnabledLoggerDrainsItsWriter) {
  // A separate module name in the fixture's folder keeps this logger's lines apart from the
  // fixture's file.
  const std::string dayFile = LogFolder() + "/Other_20260312.log";
  {
    CLogger logger;
    logger.SetConsole(console_);
    logger.SetClock(clock_.AsClock());
    logger.InitWithModulePath(dir_.path() + "/Other");
    logger.EnableAsync(true);
    for (int i = 0; i < 500; ++i)
      logger.Log(LOG_LEVEL_DEBUG, "T0 " + std::to_string(i) + " payload-0-" + std::to_string(i));
  }
  const std::vector<std::string> lines = ReadLines(dayFile);
  // 500 queued lines plus the writer's start and end lines, with the end line written while the
  // logger is destroyed.
  ASSERT_EQ(lines.size(), 502u);
  EXPECT_EQ(lines.back(), LogFolder() + "/Other" + kGbkWriterEnd);
  ExpectEveryThreadInOrder(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), 1, 500);
}

// Today's day file of a logger with base path `basePath`.
std::string DayFileOf(const std::string& basePath);

// The exit path: a process that returns from main with the writer thread on
// still has every line it logged in its file, then the writer's end line.
TEST(LoggerExitTest, ReturningFromMainWritesEveryQueuedLine) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;  // well below a roll-over
  TempDir dir;
  // The probe is given the folder, thread count and lines per thread; its standard output is
  // discarded.
  const std::string command = std::string(LOGGER_EXIT_PROBE_PATH) + " " + dir.path() + " " +
                              std::to_string(kThreads) + " " + std::to_string(kPerThread) + " > /dev/null";
  // Zero means the probe ran and exited normally with status 0.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string basePath = dir.path() + "/Logs/ExitProbe";
  // The probe uses the real clock, so its day file name comes from today's real date.
  std::vector<std::string> lines = ReadLines(DayFileOf(basePath));
  // The probe runs on the real clock: on a loaded machine (or under a
  // sanitizer) a line can take longer than the slow-write limit and leave
  // its timing line, which is no line of the probe's.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("t1 = ", 0) == 0; }),
              lines.end());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread + 2));
  EXPECT_EQ(lines.front(), basePath + kGbkWriterStart);
  EXPECT_EQ(lines.back(), basePath + kGbkWriterEnd);
  std::map<int, int> next;
  const std::regex form(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3} \[DEBUG\] LoggerExitProbe\.cpp\(\d+\): T(\d+) (\d+) payload-\1-\2)");
  // Skips the writer's start and end lines; next[thread]++ checks each thread's lines come in
  // order starting from 0.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, form)) << lines[i];
    const int thread = std::stoi(match[1]);
    ASSERT_EQ(std::stoi(match[2]), next[thread]++) << "lost or reordered line of thread " << thread;
  }
}

// Today's day file of a logger with base path `basePath`.
std::string DayFileOf(const std::string& basePath) {
  // Reads the real clock, not a test clock, since it serves a logger running on real time.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof(date), "%Y%m%d", &local);
  return basePath + "_" + date + ".log";
}

// The test program and a shared library built like the suite's modules each
// carry the logger; each writes its own files beside its own module.
TEST(LoggerModuleTest, LibraryAndExecutableWriteSeparateFilesInSeparateLogsFolders) {
  // The executable's own singleton logger, set up before this test runs.
  const std::string executableBase = CLogger::GetInstance()->GetBasePath();

  ::testing::internal::CaptureStdout();
  // Standard output is captured while loading so the init messages the library's logger prints on
  // start are caught.
  void* library = dlopen(LOGGER_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_NE(library, nullptr) << dlerror();
  auto probeWrite = reinterpret_cast<void (*)(const char*)>(dlsym(library, "LoggerProbeWrite"));
  auto probeBasePath = reinterpret_cast<const char* (*)()>(dlsym(library, "LoggerProbeBasePath"));
  ASSERT_NE(probeWrite, nullptr);
  ASSERT_NE(probeBasePath, nullptr);
  // Nothing of the utility library leaks out of the module.
  EXPECT_EQ(dlsym(library, "_ZN7CLogger11GetInstanceEv"), nullptr);

  // The library's logger puts its Logs folder beside the library file itself.
  const std::string probeFolder = std::filesystem::path(LOGGER_PROBE_PATH).parent_path().string();
  const std::string libraryBase = probeBasePath();
  EXPECT_EQ(libraryBase, probeFolder + "/Logs/LoggerProbe");
  EXPECT_NE(std::filesystem::path(libraryBase).parent_path(),
            std::filesystem::path(executableBase).parent_path());
  // The library's logger starts from the executable, then moves to itself.
  const std::string executableFolder =
      std::filesystem::path(executableBase).parent_path().parent_path().string();
  const std::string executableName = std::filesystem::path(executableBase).filename().string();
  const std::string expected =
      kInitMessage + executableFolder + "/Logs/" + executableName + "\n" + kInitMessage + libraryBase + "\n";
  // The init messages are printed in the console charset, so the expected UTF-8 text is converted
  // unless that charset is UTF-8 already.
  EXPECT_EQ(printed, platform::SameCharset(CLogger::GetInstance()->ConsoleCharset(), "UTF-8")
                         ? expected
                         : platform::ConvertCharset(expected, "UTF-8",
                                                    CLogger::GetInstance()->ConsoleCharset().c_str()));

  // A steady-clock stamp makes the markers unique, so text left over from earlier runs cannot
  // match.
  const std::string stamp = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string libraryMarker = "from the library " + stamp;
  const std::string executableMarker = "from the executable " + stamp;
  probeWrite(libraryMarker.c_str());
  WRITE_LOG(LOG_LEVEL_DEBUG, "%s", executableMarker.c_str());

  const std::string libraryText = ReadFile(DayFileOf(libraryBase));
  const std::string executableText = ReadFile(CLogger::GetInstance()->CurrentDayFilePath());
  // Each marker must appear only in its own module's file, never in the other's.
  EXPECT_NE(libraryText.find(libraryMarker), std::string::npos);
  EXPECT_EQ(libraryText.find(executableMarker), std::string::npos);
  EXPECT_NE(executableText.find(executableMarker), std::string::npos);
  EXPECT_EQ(executableText.find(libraryMarker), std::string::npos);
  // The library stays loaded: its logger is never freed, by design.
}

}  // namespace
