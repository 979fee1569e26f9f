#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {
class CharsetConverter;
}

// Levels of a log line. Lines of levels 0 to 2 (and of negative levels) are
// also echoed to standard output; every value outside 0 to 4 is tagged DEBUG.
enum EnumLogLevel {
  LOG_LEVEL_ERROR = 0,
  LOG_LEVEL_WARN = 1,
  LOG_LEVEL_INFO = 2,
  LOG_LEVEL_DEBUG = 3,
  LOG_LEVEL_TRACE = 4,
};

// Daily log files of one module, in a folder "Logs" beside the module:
// NAME_YYYYMMDD.log, rolled over to NAME_YYYYMMDD_NN.log once a day file
// has grown beyond kRollOverBytes. Lines are written in the ANSI code page
// with CR LF line ends.
//
// The utility library is linked privately into each module, so each module
// (the executable and each shared library) has its own instance behind
// GetInstance(). Any thread may log.
class CLogger {
 public:
  // Source of the current time (file date, time stamps, write timing).
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr long long kRollOverBytes = 5242880;
  static constexpr int kMaxRollOverNumber = 10000;
  static constexpr size_t kBasePathCapacity = 2048;

  // This module's logger, bound to the executable at first use. It lives in
  // the module's static storage and is never destroyed: at exit (or when a
  // library is unloaded) its writer thread is stopped and drained and what
  // it allocated is freed; later lines are still written synchronously.
  static CLogger* GetInstance();

  // A logger bound to no module yet (lines go nowhere until Init). The
  // module singleton is one of these; tests make their own.
  CLogger();
  // Stops the writer thread after it has written every queued line.
  ~CLogger();
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  // Binds the logger to the module containing `addressInModule` (nullptr:
  // the executable): creates "Logs" beside it and prints the base path.
  // Call before other threads log.
  void Init(const void* addressInModule);
  // The same for a module file given by its full path.
  void InitWithModulePath(const std::string& modulePath);

  // true: later lines are queued and written by a writer thread of lower
  // priority; false: the queue is drained, the thread joined, and later
  // lines are written on the calling thread. Safe from several threads.
  void EnableAsync(bool on);

  // Time stamp + level tag + text.
  void Log(int level, const std::string& text);

  // printf-style text logged at LOG_LEVEL_ERROR; texts longer than
  // kLogFormatMaxBuffer - 3 bytes are replaced by a notice.
  void LogFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Appends `line` and a line end to the current day file (roll-over,
  // UTF-8 → ANSI conversion, console echo and slow-write timing line).
  void WriteLine(int level, const std::string& line);

  // Body of WRITE_LOG: "<source file name>(<line>): <formatted text>".
  void WriteLog(int level, const char* sourcePath, int sourceLine, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  // Local time stamp "YYYY-MM-DD hh:mm:ss mmm" of the logger's clock.
  std::string NowText() const;
  static std::string LevelTag(int level);
  // "YYYY-MM-DD hh:mm:ss.mmm" (local time).
  static std::string TimePointText(const std::chrono::system_clock::time_point& timePoint);

  // Folder and name prefix of every file: ".../Logs/<module name>".
  std::string GetBasePath() const;
  // Path of the day file for the logger's current date.
  std::string CurrentDayFilePath() const;

  // Charset of the console echo: the terminal's (the locale's). The files
  // stay in the ANSI code page.
  std::string ConsoleCharset() const;

  // Test seams; set before lines are logged.
  void SetClock(Clock clock);
  void SetConsole(std::FILE* console);
  void SetConsoleCharset(const std::string& charset);

  static constexpr size_t kLogFormatStepBytes = 5120;
  static constexpr size_t kLogFormatMaxBuffer = 20480;
  static constexpr size_t kWriteLogStackBytes = 4096;

 private:
  // Lines waiting for the writer thread, oldest first, stored back to back
  // (a small header, then the text) in chunks of memory. A growing queue
  // adds chunks and never moves what it holds; emptied chunks are kept for
  // reuse, so that once the queue has grown, queuing a line allocates
  // nothing and the writer frees nothing per line.
  class LineQueue {
   public:
    bool empty() const { return m_count == 0; }
    void Push(int level, std::initializer_list<std::string_view> parts);
    // Calls visit(level, text) for each line, oldest first.
    template <typename Visit>
    void ForEach(Visit&& visit) const;
    // Empties the queue, keeping its chunks for reuse.
    void Clear();
    void Swap(LineQueue& other);
    void Release();
    // Frees the memory of a burst beyond what steady logging needs.
    void Trim();

   private:
    struct Chunk {
      std::unique_ptr<char[]> data;
      size_t capacity = 0;
      size_t used = 0;
    };
    std::vector<Chunk> m_chunks;  // in use; lines are added to the last
    std::vector<Chunk> m_spare;   // empty, for reuse
    size_t m_count = 0;           // lines
    size_t m_bytes = 0;           // capacity of all chunks, in use or spare
  };

  void ThreadLoop();
  // Queues the line made of `parts` for the writer or, with the writer
  // off, writes it at once.
  void Submit(int level, std::initializer_list<std::string_view> parts);
  // Writes a batch's lines in order through the open day file, which stays
  // open between batches; every rule of WriteLine holds per line, and a day
  // file removed from outside is created again by the next batch.
  void WriteQueued(const LineQueue& batch);
  // One line, under the file mutex; `t1` is when its write began and on
  // return when it ended.
  void WriteLocked(int level, std::string_view line, std::chrono::system_clock::time_point& t1,
                   std::string& echo);
  // End of a call's writes: flushes the day file and echoes.
  void FinishWritesLocked(const std::string& echo);
  // "YYYY-MM-DD hh:mm:ss mmm" of the clock's now into `out`; its length.
  size_t FormatNow(char* out) const;
  void AppendNow(std::string& out) const;
  std::string DayFilePath(const std::tm& date) const;
  // Under the file mutex: the local date of `timePoint` (reused within a
  // second), the open day file of that date, the roll-over before a line.
  const std::tm& DateOf(const std::chrono::system_clock::time_point& timePoint);
  std::FILE* OpenDayFile(const std::tm& date);
  void CloseDayFile();
  // At the start of a call's writes: closes the open day file when its
  // path no longer leads to it (removed, renamed or replaced from outside),
  // else takes its size from the file system.
  void CheckDayFile();
  void RollOverIfNeeded(const std::tm& date);
  // Under the file mutex: the line in the file's and the console's charsets.
  void AppendFileText(std::string_view line, bool utf8, std::string& out);
  std::string ConsoleText(std::string_view text, bool utf8);
  void Shutdown();
  // Frees what the logger allocated (queue, open file, conversions); used
  // at exit and unload, after the writer has stopped.
  void ReleaseResources();
  friend struct CLoggerExitGuard;

  char m_basePath[kBasePathCapacity];
  std::mutex m_fileMutex;
  bool m_writerEnabled;
  LineQueue m_queue;
  std::shared_ptr<std::thread> m_writerThread;
  std::mutex m_queueMutex;
  std::condition_variable m_queueCondition;

  // Serialises EnableAsync, so that two callers never start two writers
  // nor join a writer that another caller has just re-enabled.
  std::mutex m_enableMutex;
  // Set (under the queue mutex) while a disabling writes what is left.
  bool m_draining;
  bool m_shutDown;
  // Set (under the queue mutex) while the writer sleeps on the condition,
  // so that a log call wakes it only then.
  bool m_writerWaiting;
  Clock m_clock;
  std::FILE* m_console;

  // Under the file mutex.
  std::string m_consoleCharset;
  std::unique_ptr<platform::CharsetConverter> m_toAnsi;
  std::unique_ptr<platform::CharsetConverter> m_utf8ToConsole;
  std::unique_ptr<platform::CharsetConverter> m_ansiToConsole;
  std::string m_lineText;  // the writer's line buffer, reused for every line
  std::FILE* m_dayFile;
  std::unique_ptr<char[]> m_dayFileBuffer;  // its stdio buffer; outlives it
  std::string m_dayFilePath;
  int m_dayFileDate;         // year * 10000 + month * 100 + day of m_dayFile
  long long m_dayFileBytes;  // its size, as far as this logger knows
  // Identity of the open file, to tell whether its path still leads to it.
  unsigned long long m_dayFileDevice;
  unsigned long long m_dayFileInode;
  long long m_dateSecond;  // the second m_date was computed for
  std::tm m_date;
  bool m_ansiChecked;  // the ANSI charset was read in this call
};

// Converts UTF-8 text into the ANSI code page (GBK unless the environment
// variable ZENTREL_ANSI_CHARSET names another charset). The text is cut at an
// embedded NUL; what cannot be converted becomes '?'.
std::string Utf8ToAnsi(const std::string& text);

// True when the bytes up to the first NUL form UTF-8 by the logger's rule
// (lead byte patterns with the matching count of continuation bytes).
bool IsUtf8Text(const std::string& text);

// The logging statement of every log site: WRITE_LOG(level, format, ...).
// The first of the variable arguments is the format.
#define WRITE_LOG(level, ...) CLogger::GetInstance()->WriteLog((level), __FILE__, __LINE__, __VA_ARGS__)

// Binds this module's logger to the shared library that contains it, when
// the library is loaded. Use once, at namespace scope, in one source file of
// each shared library that carries the utility library.
#define WYNCOTE_LOGGER_INIT_FOR_THIS_LIBRARY()                                                     \
  namespace {                                                                                      \
  __attribute__((constructor)) void WyncoteInitLoggerForThisLibrary() {                            \
    CLogger::GetInstance()->Init(reinterpret_cast<const void*>(&WyncoteInitLoggerForThisLibrary)); \
  }                                                                                                \
  }
