#include "wyncote/Logger.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

constexpr const char* kLogFolderName = "Logs";
// Files hold CR LF line ends, as the files of the suite always have.
constexpr const char* kFileLineEnd = "\r\n";
constexpr const char* kConsoleLineEnd = "\n";
constexpr int kHighestEchoedLevel = LOG_LEVEL_INFO;
constexpr auto kSlowWriteLimit = std::chrono::milliseconds(50);

std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }

std::tm LocalDate(const std::chrono::system_clock::time_point& timePoint) {
  // The clock's own time always converts; a zeroed date is only a fallback.
  return platform::LocalTime(std::chrono::system_clock::to_time_t(timePoint)).value_or(std::tm{});
}

// Module name of the log files: the file name without "lib" in front and
// without its suffix (libZentrelApi.so → ZentrelApi, Corvina → Corvina).
std::string ModuleLogName(const std::string& fileName) {
  std::string name = fileName;
  // ".so" at the end or before a version number (".so.1").
  size_t sharedSuffix = name.find(".so");
  while (sharedSuffix != std::string::npos && sharedSuffix + 3 < name.size() &&
         name[sharedSuffix + 3] != '.') {
    sharedSuffix = name.find(".so", sharedSuffix + 1);
  }
  if (sharedSuffix != std::string::npos && sharedSuffix > 0) {
    name.erase(sharedSuffix);
    if (name.size() > 3 && name.compare(0, 3, "lib") == 0) name.erase(0, 3);
  } else {
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
  }
  return name;
}

const char* SourceFileName(const char* sourcePath) {
  const char* name = sourcePath;
  for (const char* p = sourcePath; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

}  // namespace

// Stops the module logger's writer thread when the module is unloaded or
// the process exits. The logger object itself stays, so a log line from a
// later static destructor is still written (synchronously).
struct CLoggerExitGuard {
  explicit CLoggerExitGuard(CLogger* moduleLogger) : logger(moduleLogger) {}
  ~CLoggerExitGuard() { logger->Shutdown(); }
  CLogger* logger;
};

CLogger* CLogger::GetInstance() {
  static CLogger* instance = [] {
    CLogger* logger = new CLogger();
    logger->Init(nullptr);
    return logger;
  }();
  static CLoggerExitGuard exitGuard(instance);
  return instance;
}

CLogger::CLogger()
    : m_basePath{},
      m_writerEnabled(false),
      m_draining(false),
      m_shutDown(false),
      m_clock(&SystemNow),
      m_console(stdout) {}

CLogger::~CLogger() { Shutdown(); }

void CLogger::Shutdown() {
  EnableAsync(false);
  std::lock_guard<std::mutex> lock(m_enableMutex);
  m_shutDown = true;
}

void CLogger::Init(const void* addressInModule) {
  InitWithModulePath(platform::ModuleFilePath(addressInModule));
}

void CLogger::InitWithModulePath(const std::string& modulePath) {
  const size_t slash = modulePath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string("./") : modulePath.substr(0, slash + 1);
  const std::string fileName = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
  const std::string logFolder = folder + kLogFolderName + "/";
  platform::CreateDirectories(
      logFolder.substr(0, logFolder.size() - 1));  // a failure shows at the first write

  const std::string basePath = logFolder + ModuleLogName(fileName);
  {
    std::lock_guard<std::mutex> lock(m_fileMutex);
    std::snprintf(m_basePath, sizeof(m_basePath), "%s", basePath.c_str());
  }
  const std::string message = Utf8ToAnsi("初始化日志  ") + GetBasePath() + kConsoleLineEnd;
  std::fwrite(message.data(), 1, message.size(), m_console);
  std::fflush(m_console);
}

std::string CLogger::GetBasePath() const { return m_basePath; }

void CLogger::SetClock(Clock clock) { m_clock = clock ? std::move(clock) : Clock(&SystemNow); }

void CLogger::SetConsole(std::FILE* console) { m_console = console; }

std::string CLogger::NowText() const {
  const auto now = m_clock();
  const std::tm local = LocalDate(now);
  const long long milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%4d-%02d-%02d %02d:%02d:%02d %03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(milliseconds));
  return buffer;
}

std::string CLogger::LevelTag(int level) {
  switch (level) {
    case LOG_LEVEL_ERROR:
      return " [ERROR] ";
    case LOG_LEVEL_WARN:
      return " [WARN] ";
    case LOG_LEVEL_INFO:
      return " [INFO] ";
    case LOG_LEVEL_TRACE:
      return " [TRACE] ";
    default:
      return " [DEBUG] ";
  }
}

std::string CLogger::TimePointText(const std::chrono::system_clock::time_point& timePoint) {
  const std::tm local = LocalDate(timePoint);
  char date[32];
  std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
  const long long milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(timePoint.time_since_epoch()).count() % 1000;
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%s.%03lld", date, milliseconds);
  return buffer;
}

// "_YYYYMMDD" of a local date.
static std::string DateSuffix(const std::tm& date) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "_%04d%02d%02d", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
  return buffer;
}

std::string CLogger::DayFilePath(const std::tm& date) const {
  return std::string(m_basePath) + DateSuffix(date) + ".log";
}

std::string CLogger::CurrentDayFilePath() const { return DayFilePath(LocalDate(m_clock())); }

void CLogger::RollOverIfNeeded(const std::tm& date) {
  const std::string dayFile = DayFilePath(date);
  if (platform::FileSize(dayFile) <= kRollOverBytes) return;
  const std::string numberedPrefix = std::string(m_basePath) + DateSuffix(date) + "_";
  for (int number = 1; number <= kMaxRollOverNumber; ++number) {
    char numberText[16];
    std::snprintf(numberText, sizeof(numberText), "%02d", number);
    // Never replaces a numbered file that exists already.
    if (platform::RenameNoReplace(dayFile, numberedPrefix + numberText + ".log")) return;
  }
  // Every number taken: the day file keeps its name and keeps growing.
}

void CLogger::WriteLine(int level, const std::string& line) {
  const auto t1 = m_clock();
  std::lock_guard<std::mutex> lock(m_fileMutex);
  if (m_basePath[0] == '\0') return;  // not bound to a module yet
  const std::tm date = LocalDate(t1);
  const std::string dayFile = DayFilePath(date);
  RollOverIfNeeded(date);

  std::string text = IsUtf8Text(line) ? Utf8ToAnsi(line) : line;
  const auto t2 = m_clock();
  if (level <= kHighestEchoedLevel) {
    std::fwrite(text.data(), 1, text.size(), m_console);
    std::fwrite(kConsoleLineEnd, 1, std::strlen(kConsoleLineEnd), m_console);
    std::fflush(m_console);
  }
  const auto t3 = m_clock();
  text += kFileLineEnd;
  if (std::FILE* file = std::fopen(dayFile.c_str(), "ab")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  } else {
    const std::string failure = Utf8ToAnsi("@@@@@@@写日志文件失败@@@@@@") + kConsoleLineEnd;
    std::fwrite(failure.data(), 1, failure.size(), m_console);
    std::fflush(m_console);
  }
  const auto t4 = m_clock();
  if (t4 - t1 > kSlowWriteLimit) {
    if (std::FILE* file = std::fopen(dayFile.c_str(), "ab")) {
      const std::string timing = "t1 = " + TimePointText(t1) + ", t2 = " + TimePointText(t2) +
                                 ", t3 = " + TimePointText(t3) + ", t4 = " + TimePointText(t4) + kFileLineEnd;
      std::fwrite(timing.data(), 1, timing.size(), file);
      std::fclose(file);
    }
  }
}

void CLogger::Log(int level, const std::string& text) {
  std::string line = NowText() + LevelTag(level) + text;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // While a disabling drains the queue, later lines queue behind it too:
    // written at once they would overtake a thread's own queued lines.
    if (m_writerEnabled || m_draining) {
      m_queue.push_back(LogEntry{level, std::move(line)});
      m_queueCondition.notify_one();
      return;
    }
  }
  WriteLine(level, line);
}

void CLogger::LogFormat(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  for (size_t size = kLogFormatStepBytes; size <= kLogFormatMaxBuffer; size += kLogFormatStepBytes) {
    std::vector<char> buffer(size);
    // A va_list is spent by one formatting: each attempt gets its own copy.
    va_list attempt;
    va_copy(attempt, arguments);
    const int length = std::vsnprintf(buffer.data(), size - 2, format, attempt);
    va_end(attempt);
    if (length < 0) break;
    if (static_cast<size_t>(length) <= size - 3) {
      va_end(arguments);
      Log(LOG_LEVEL_ERROR, std::string(buffer.data(), length));
      return;
    }
  }
  va_end(arguments);
  Log(LOG_LEVEL_ERROR, "数据长度超过" + std::to_string(kLogFormatMaxBuffer));
}

void CLogger::WriteLog(int level, const char* sourcePath, int sourceLine, const char* format, ...) {
  char stackBuffer[kWriteLogStackBytes];
  va_list arguments;
  va_start(arguments, format);
  va_list attempt;
  va_copy(attempt, arguments);
  int length = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, attempt);
  va_end(attempt);
  std::string message;
  if (length < 0) {
    message.clear();
  } else if (static_cast<size_t>(length) < sizeof(stackBuffer)) {
    message.assign(stackBuffer, length);
  } else {
    std::vector<char> heapBuffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(heapBuffer.data(), heapBuffer.size(), format, arguments);
    message.assign(heapBuffer.data(), length);
  }
  va_end(arguments);
  Log(level, std::string(SourceFileName(sourcePath)) + "(" + std::to_string(sourceLine) + "): " + message);
}

void CLogger::EnableAsync(bool on) {
  std::lock_guard<std::mutex> enableLock(m_enableMutex);
  if (on) {
    if (m_shutDown) return;  // past exit: lines stay synchronous
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      if (m_writerEnabled) return;
      m_writerEnabled = true;
    }
    if (!m_writerThread) m_writerThread = std::make_shared<std::thread>(&CLogger::ThreadLoop, this);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (!m_writerEnabled) return;
    // Cleared under the queue mutex, so the writer cannot miss the wake-up.
    m_writerEnabled = false;
    m_draining = true;
  }
  m_queueCondition.notify_all();
  if (m_writerThread && m_writerThread->joinable()) m_writerThread->join();
  m_writerThread.reset();
  // Lines queued while the writer wrote its last batch are written here;
  // only with the queue empty do callers switch to writing themselves.
  std::deque<LogEntry> batch;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      if (m_queue.empty()) {
        m_draining = false;
        return;
      }
      batch.swap(m_queue);
    }
    for (const LogEntry& entry : batch) WriteLine(entry.level, entry.line);
    batch.clear();
  }
}

void CLogger::ThreadLoop() {
  platform::LowerCurrentThreadPriority();
  WriteLine(LOG_LEVEL_INFO, GetBasePath() + "日志线程启动......");
  std::deque<LogEntry> batch;
  bool enabled = true;
  while (enabled) {
    {
      std::unique_lock<std::mutex> lock(m_queueMutex);
      m_queueCondition.wait(lock, [this] { return !m_queue.empty() || !m_writerEnabled; });
      batch.swap(m_queue);
      enabled = m_writerEnabled;
    }
    for (const LogEntry& entry : batch) WriteLine(entry.level, entry.line);
    batch.clear();
  }
  WriteLine(LOG_LEVEL_INFO, GetBasePath() + "日志线程结束......");
}

std::string Utf8ToAnsi(const std::string& text) {
  // Cut at an embedded NUL, as the text is handled as a C string.
  const size_t end = text.find('\0');
  return platform::Utf8ToAnsiCodePage(end == std::string::npos ? text : text.substr(0, end));
}

bool IsUtf8Text(const std::string& text) {
  size_t following = 0;
  for (unsigned char byte : text) {
    if (byte == 0) break;
    if (following > 0) {
      if ((byte & 0xC0) != 0x80) return false;
      --following;
      continue;
    }
    if (byte < 0x80) continue;
    if (byte < 0xC0) return false;
    if (byte < 0xE0)
      following = 1;
    else if (byte < 0xF0)
      following = 2;
    else if (byte < 0xF8)
      following = 3;
    else if (byte < 0xFC)
      following = 4;
    else if (byte < 0xFE)
      following = 5;
    else
      following = 4;
  }
  return following == 0;
}
