#include "wyncote/Logger.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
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
// stdio buffer of the open day file: a batch goes out in few writes.
constexpr size_t kDayFileBufferBytes = 64 * 1024;
// Queue memory the writer keeps after a burst; more is freed.
constexpr size_t kKeptQueueBytes = 512 * 1024;
// A queue grows by chunks of up to this size (a longer line gets a chunk of
// its own); the first ones are smaller, so that a queue of a line or two
// stays small.
constexpr size_t kQueueChunkBytes = 64 * 1024;
constexpr size_t kFirstQueueChunkBytes = 256;
// Conversion buffer the writer keeps after a long line; more is freed.
constexpr size_t kKeptLineBytes = 64 * 1024;
constexpr long long kNoSecond = -1;

enum class TextKind { kAscii, kUtf8, kOther };

// True when one of the eight bytes of `word` has its high bit set or is 0.
inline bool HasHighOrZeroByte(uint64_t word) {
  constexpr uint64_t kLowBits = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  return ((word | ((word - kLowBits) & ~word)) & kHighBits) != 0;
}

// The logger's UTF-8 rule (see IsUtf8Text), telling pure ASCII apart. The
// writer thread runs it on every line: plain ASCII is skipped eight bytes
// at a time.
TextKind KindOf(std::string_view text) {
  const char* data = text.data();
  const size_t size = text.size();
  size_t start = 0;
  for (; start + sizeof(uint64_t) <= size; start += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, data + start, sizeof(word));
    if (HasHighOrZeroByte(word)) break;
  }
  size_t following = 0;
  bool ascii = true;
  for (size_t i = start; i < size; ++i) {
    const unsigned char byte = static_cast<unsigned char>(data[i]);
    if (byte == 0) break;
    if (following > 0) {
      if ((byte & 0xC0) != 0x80) return TextKind::kOther;
      --following;
      continue;
    }
    if (byte < 0x80) continue;
    ascii = false;
    if (byte < 0xC0) return TextKind::kOther;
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
  if (following != 0) return TextKind::kOther;
  return ascii ? TextKind::kAscii : TextKind::kUtf8;
}

const char* LevelTagText(int level) {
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

int DateKey(const std::tm& date) {
  return (date.tm_year + 1900) * 10000 + (date.tm_mon + 1) * 100 + date.tm_mday;
}

// "YYYY-MM-DD hh:mm:ss" of one second, kept per thread: every line of the
// same second reuses it. Trivially destructible, so a library that holds
// it can still be unloaded.
struct SecondStamp {
  long long second = kNoSecond;
  size_t length = 0;
  char text[64];
};
// Room for a stamp of FormatNow: the second's text and " mmm".
constexpr size_t kStampBytes = 64 + 4;
thread_local SecondStamp t_secondStamp;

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

// "(<line>): " into `out` (room for 24 bytes); its length. Formatted by
// hand: it runs on every logging thread for every line, and a formatted
// print costs several times as much.
size_t LineNumberText(int line, char* out) {
  char digits[12];
  size_t count = 0;
  // Through unsigned, so that the lowest int has a value to negate.
  unsigned long long value =
      line < 0 ? 0ULL - static_cast<unsigned long long>(line) : static_cast<unsigned long long>(line);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t length = 0;
  out[length++] = '(';
  if (line < 0) out[length++] = '-';
  while (count > 0) out[length++] = digits[--count];
  out[length++] = ')';
  out[length++] = ':';
  out[length++] = ' ';
  return length;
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
// the process exits, after it has written every queued line, and frees what
// the logger allocated. The logger object itself stays, so a log line from
// a later static destructor is still written (synchronously).
struct CLoggerExitGuard {
  explicit CLoggerExitGuard(CLogger* moduleLogger) : logger(moduleLogger) {}
  ~CLoggerExitGuard() {
    logger->Shutdown();
    logger->ReleaseResources();
  }
  CLogger* logger;
};

CLogger* CLogger::GetInstance() {
  // Static storage rather than the heap: nothing is left behind when a
  // library that carries the logger is unloaded.
  alignas(CLogger) static unsigned char storage[sizeof(CLogger)];
  static CLogger* instance = [] {
    CLogger* logger = new (storage) CLogger();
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
      m_writerWaiting(false),
      m_clock(&SystemNow),
      m_console(stdout),
      m_consoleCharset(platform::TerminalCharset()),
      m_dayFile(nullptr),
      m_dayFileDate(0),
      m_dayFileBytes(0),
      m_dayFileDevice(0),
      m_dayFileInode(0),
      m_dateSecond(kNoSecond),
      m_date{},
      m_ansiChecked(false) {}

CLogger::~CLogger() {
  Shutdown();
  ReleaseResources();
}

void CLogger::ReleaseResources() {
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.Release();
  }
  std::lock_guard<std::mutex> lock(m_fileMutex);
  CloseDayFile();
  m_dayFileBuffer.reset();
  std::string().swap(m_dayFilePath);
  std::string().swap(m_lineText);
  m_toAnsi.reset();
  m_utf8ToConsole.reset();
  m_ansiToConsole.reset();
}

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
  std::string message = "初始化日志  " + GetBasePath() + kConsoleLineEnd;
  {
    std::lock_guard<std::mutex> lock(m_fileMutex);
    CloseDayFile();  // named after the old base path
    message = ConsoleText(message, KindOf(message) != TextKind::kOther);
  }
  std::fwrite(message.data(), 1, message.size(), m_console);
  std::fflush(m_console);
}

std::string CLogger::GetBasePath() const { return m_basePath; }

void CLogger::SetClock(Clock clock) { m_clock = clock ? std::move(clock) : Clock(&SystemNow); }

void CLogger::SetConsole(std::FILE* console) { m_console = console; }

void CLogger::SetConsoleCharset(const std::string& charset) {
  std::lock_guard<std::mutex> lock(m_fileMutex);
  m_consoleCharset = charset;
  m_utf8ToConsole.reset();
  m_ansiToConsole.reset();
}

std::string CLogger::ConsoleCharset() const { return m_consoleCharset; }

size_t CLogger::FormatNow(char* out) const {
  const auto now = m_clock();
  const long long totalMilliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  long long second = totalMilliseconds / 1000;
  long long milliseconds = totalMilliseconds % 1000;
  if (milliseconds < 0) {
    milliseconds += 1000;
    second -= 1;
  }
  SecondStamp& stamp = t_secondStamp;
  if (stamp.second != second) {
    const std::tm local = platform::LocalTime(static_cast<std::time_t>(second)).value_or(std::tm{});
    const int length =
        std::snprintf(stamp.text, sizeof(stamp.text), "%4d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    stamp.length = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof(stamp.text) - 1);
    stamp.second = second;
  }
  std::memcpy(out, stamp.text, stamp.length);
  const int ms = static_cast<int>(milliseconds);
  char* tail = out + stamp.length;
  tail[0] = ' ';
  tail[1] = static_cast<char>('0' + ms / 100);
  tail[2] = static_cast<char>('0' + ms / 10 % 10);
  tail[3] = static_cast<char>('0' + ms % 10);
  return stamp.length + 4;
}

void CLogger::AppendNow(std::string& out) const {
  char stamp[kStampBytes];
  out.append(stamp, FormatNow(stamp));
}

std::string CLogger::NowText() const {
  std::string text;
  AppendNow(text);
  return text;
}

std::string CLogger::LevelTag(int level) { return LevelTagText(level); }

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

const std::tm& CLogger::DateOf(const std::chrono::system_clock::time_point& timePoint) {
  const long long second =
      std::chrono::duration_cast<std::chrono::seconds>(timePoint.time_since_epoch()).count();
  if (second != m_dateSecond) {
    m_date = LocalDate(timePoint);
    m_dateSecond = second;
  }
  return m_date;
}

std::FILE* CLogger::OpenDayFile(const std::tm& date) {
  const int key = DateKey(date);
  if (m_dayFile != nullptr && m_dayFileDate == key) return m_dayFile;
  CloseDayFile();
  std::string path = DayFilePath(date);
  // Not inherited by programs this process starts: the file stays open.
  std::FILE* file = std::fopen(path.c_str(), "abe");
  if (file == nullptr) return nullptr;
  // A buffer of our own: given none, the C library keeps its default one
  // (a block, 4 KiB) whatever size is asked for, and a burst then costs a
  // write call every few dozen lines.
  if (!m_dayFileBuffer) m_dayFileBuffer.reset(new char[kDayFileBufferBytes]);
  std::setvbuf(file, m_dayFileBuffer.get(), _IOFBF, kDayFileBufferBytes);
  struct stat status {};
  if (::fstat(fileno(file), &status) == 0) {
    m_dayFileBytes = static_cast<long long>(status.st_size);
    m_dayFileDevice = static_cast<unsigned long long>(status.st_dev);
    m_dayFileInode = static_cast<unsigned long long>(status.st_ino);
  } else {
    // Unknown identity: the next check finds it changed and opens again.
    m_dayFileBytes = 0;
    m_dayFileDevice = 0;
    m_dayFileInode = 0;
  }
  m_dayFile = file;
  m_dayFileDate = key;
  m_dayFilePath = std::move(path);
  return file;
}

void CLogger::CloseDayFile() {
  if (m_dayFile != nullptr) std::fclose(m_dayFile);
  m_dayFile = nullptr;
}

void CLogger::CheckDayFile() {
  if (m_dayFile == nullptr) return;
  struct stat status {};
  if (::stat(m_dayFilePath.c_str(), &status) != 0 ||
      static_cast<unsigned long long>(status.st_dev) != m_dayFileDevice ||
      static_cast<unsigned long long>(status.st_ino) != m_dayFileInode) {
    // Removed or replaced from outside: the next line creates it again.
    CloseDayFile();
    return;
  }
  // Lines other writers appended count toward the roll-over as well.
  m_dayFileBytes = static_cast<long long>(status.st_size);
}

void CLogger::RollOverIfNeeded(const std::tm& date) {
  if (m_dayFile != nullptr && m_dayFileDate == DateKey(date)) {
    if (m_dayFileBytes <= kRollOverBytes) return;
    CloseDayFile();
  }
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

void CLogger::AppendFileText(std::string_view line, bool utf8, std::string& out) {
  if (!utf8) {
    out += line;
    return;
  }
  // Cut at an embedded NUL, as the text is handled as a C string.
  const size_t end = line.find('\0');
  m_toAnsi->ConvertAppend(line.data(), end == std::string_view::npos ? line.size() : end, out);
}

std::string CLogger::ConsoleText(std::string_view text, bool utf8) {
  const std::string from = utf8 ? std::string("UTF-8") : platform::AnsiCharset();
  if (KindOf(text) == TextKind::kAscii || platform::SameCharset(from, m_consoleCharset)) {
    return std::string(text);
  }
  std::unique_ptr<platform::CharsetConverter>& converter = utf8 ? m_utf8ToConsole : m_ansiToConsole;
  if (!converter || !converter->Converts(from, m_consoleCharset)) {
    converter.reset(new platform::CharsetConverter(from, m_consoleCharset));
  }
  std::string converted;
  converter->ConvertAppend(text.data(), text.size(), converted);
  return converted;
}

namespace {

// Header of a queued line.
struct QueuedLine {
  int level;
  uint32_t length;
};

}  // namespace

void CLogger::LineQueue::Push(int level, std::initializer_list<std::string_view> parts) {
  size_t length = 0;
  for (std::string_view part : parts) length += part.size();
  const size_t needed = sizeof(QueuedLine) + length;
  if (m_chunks.empty() || m_chunks.back().capacity - m_chunks.back().used < needed) {
    if (!m_spare.empty() && m_spare.back().capacity >= needed) {
      m_chunks.push_back(std::move(m_spare.back()));
      m_spare.pop_back();
    } else {
      // Doubles the queue's memory, up to whole chunks.
      const size_t size =
          std::max(needed, std::min(kQueueChunkBytes, std::max(kFirstQueueChunkBytes, m_bytes)));
      Chunk chunk;
      chunk.data.reset(new char[size]);
      chunk.capacity = size;
      m_chunks.push_back(std::move(chunk));
      m_bytes += size;
    }
  }
  Chunk& chunk = m_chunks.back();
  char* out = chunk.data.get() + chunk.used;
  const QueuedLine header{level, static_cast<uint32_t>(length)};
  std::memcpy(out, &header, sizeof(header));
  out += sizeof(header);
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  // The next header starts aligned.
  chunk.used =
      std::min(chunk.capacity, (chunk.used + needed + alignof(QueuedLine) - 1) & ~(alignof(QueuedLine) - 1));
  ++m_count;
}

template <typename Visit>
void CLogger::LineQueue::ForEach(Visit&& visit) const {
  for (const Chunk& chunk : m_chunks) {
    size_t offset = 0;
    while (offset < chunk.used) {
      QueuedLine header;
      std::memcpy(&header, chunk.data.get() + offset, sizeof(header));
      offset += sizeof(header);
      visit(header.level, std::string_view(chunk.data.get() + offset, header.length));
      offset = (offset + header.length + alignof(QueuedLine) - 1) & ~(alignof(QueuedLine) - 1);
    }
  }
}

void CLogger::LineQueue::Clear() {
  for (Chunk& chunk : m_chunks) {
    chunk.used = 0;
    m_spare.push_back(std::move(chunk));
  }
  m_chunks.clear();
  m_count = 0;
}

void CLogger::LineQueue::Swap(LineQueue& other) {
  m_chunks.swap(other.m_chunks);
  m_spare.swap(other.m_spare);
  std::swap(m_count, other.m_count);
  std::swap(m_bytes, other.m_bytes);
}

void CLogger::LineQueue::Release() {
  std::vector<Chunk>().swap(m_chunks);
  std::vector<Chunk>().swap(m_spare);
  m_count = 0;
  m_bytes = 0;
}

void CLogger::LineQueue::Trim() {
  while (m_bytes > kKeptQueueBytes && !m_spare.empty()) {
    m_bytes -= m_spare.back().capacity;
    m_spare.pop_back();
  }
}

void CLogger::WriteLine(int level, const std::string& line) {
  // Written at once and not often (the writer's own lines, logging with
  // the writer off): a one-line batch.
  LineQueue single;
  single.Push(level, {line});
  WriteQueued(single);
}

void CLogger::WriteQueued(const LineQueue& batch) {
  auto t1 = m_clock();
  std::lock_guard<std::mutex> lock(m_fileMutex);
  if (m_basePath[0] == '\0') return;  // not bound to a module yet
  m_ansiChecked = false;
  CheckDayFile();
  std::string echo;
  batch.ForEach([&](int level, std::string_view line) { WriteLocked(level, line, t1, echo); });
  FinishWritesLocked(echo);
}

void CLogger::FinishWritesLocked(const std::string& echo) {
  // The file stays open for the next call, which checks it against its
  // path first; what this call wrote is in the file now.
  if (m_dayFile != nullptr) std::fflush(m_dayFile);
  if (m_lineText.capacity() > kKeptLineBytes) std::string().swap(m_lineText);
  if (!echo.empty()) {
    std::fwrite(echo.data(), 1, echo.size(), m_console);
    std::fflush(m_console);
  }
}

void CLogger::WriteLocked(int level, std::string_view line, std::chrono::system_clock::time_point& t1,
                          std::string& echo) {
  const std::tm date = DateOf(t1);
  RollOverIfNeeded(date);

  const TextKind kind = KindOf(line);
  if (kind == TextKind::kUtf8) {
    // The ANSI charset is read once per call, not per line of a batch.
    if (!m_ansiChecked || !m_toAnsi) {
      const std::string ansi = platform::AnsiCharset();
      if (!m_toAnsi || !m_toAnsi->Converts("UTF-8", ansi))
        m_toAnsi.reset(new platform::CharsetConverter("UTF-8", ansi));
      m_ansiChecked = true;
    }
  }
  std::string& text = m_lineText;
  text.clear();
  AppendFileText(line, kind == TextKind::kUtf8, text);
  const auto t2 = m_clock();
  if (level <= kHighestEchoedLevel) {
    echo += ConsoleText(line, kind != TextKind::kOther);
    echo += kConsoleLineEnd;
  }
  const auto t3 = m_clock();
  text += kFileLineEnd;
  std::FILE* file = OpenDayFile(date);
  if (file != nullptr) {
    std::fwrite(text.data(), 1, text.size(), file);
    m_dayFileBytes += static_cast<long long>(text.size());
  } else {
    echo += ConsoleText("@@@@@@@写日志文件失败@@@@@@", true);
    echo += kConsoleLineEnd;
  }
  const auto t4 = m_clock();
  if (t4 - t1 > kSlowWriteLimit && file != nullptr) {
    const std::string timing = "t1 = " + TimePointText(t1) + ", t2 = " + TimePointText(t2) +
                               ", t3 = " + TimePointText(t3) + ", t4 = " + TimePointText(t4) + kFileLineEnd;
    std::fwrite(timing.data(), 1, timing.size(), file);
    m_dayFileBytes += static_cast<long long>(timing.size());
  }
  // The next line's write begins where this one ended.
  t1 = t4;
}

void CLogger::Log(int level, const std::string& text) {
  char stamp[kStampBytes];
  const size_t stampLength = FormatNow(stamp);
  Submit(level, {std::string_view(stamp, stampLength), LevelTagText(level), text});
}

void CLogger::Submit(int level, std::initializer_list<std::string_view> parts) {
  {
    std::unique_lock<std::mutex> lock(m_queueMutex);
    // While a disabling drains the queue, later lines queue behind it too:
    // written at once they would overtake a thread's own queued lines.
    if (m_writerEnabled || m_draining) {
      m_queue.Push(level, parts);
      // One wake-up per sleep of the writer, however many lines come
      // before it runs.
      const bool wake = m_writerWaiting;
      m_writerWaiting = false;
      lock.unlock();
      if (wake) m_queueCondition.notify_one();
      return;
    }
  }
  std::string line;
  for (std::string_view part : parts) line += part;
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
  // A text longer than the stack buffer is formatted again on the heap.
  const size_t messageLength = length < 0 ? 0 : static_cast<size_t>(length);
  std::vector<char> heapBuffer;
  const char* message = stackBuffer;
  if (messageLength >= sizeof(stackBuffer)) {
    heapBuffer.resize(messageLength + 1);
    std::vsnprintf(heapBuffer.data(), heapBuffer.size(), format, arguments);
    message = heapBuffer.data();
  }
  va_end(arguments);
  const char* sourceName = SourceFileName(sourcePath);
  char lineNumber[24];
  const size_t lineNumberLength = LineNumberText(sourceLine, lineNumber);
  char stamp[kStampBytes];
  const size_t stampLength = FormatNow(stamp);
  Submit(level, {std::string_view(stamp, stampLength), LevelTagText(level), sourceName,
                 std::string_view(lineNumber, lineNumberLength), std::string_view(message, messageLength)});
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
  LineQueue batch;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      if (m_queue.empty()) {
        m_draining = false;
        return;
      }
      batch.Swap(m_queue);
    }
    WriteQueued(batch);
    batch.Clear();
  }
}

void CLogger::ThreadLoop() {
  platform::LowerCurrentThreadPriority();
  WriteLine(LOG_LEVEL_INFO, GetBasePath() + "日志线程启动......");
  LineQueue batch;
  bool enabled = true;
  while (enabled) {
    {
      std::unique_lock<std::mutex> lock(m_queueMutex);
      while (m_queue.empty() && m_writerEnabled) {
        m_writerWaiting = true;
        m_queueCondition.wait(lock);
        m_writerWaiting = false;
      }
      // The emptied batch goes back as the queue: callers reuse its memory.
      batch.Swap(m_queue);
      enabled = m_writerEnabled;
    }
    WriteQueued(batch);
    batch.Clear();
    // Memory of a burst is kept while lines keep coming (the callers queue
    // into it after the next swap) and freed once the queue runs dry.
    bool idle;
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      idle = m_queue.empty();
    }
    if (idle) batch.Trim();
  }
  WriteLine(LOG_LEVEL_INFO, GetBasePath() + "日志线程结束......");
}

std::string Utf8ToAnsi(const std::string& text) {
  // Cut at an embedded NUL, as the text is handled as a C string.
  const size_t end = text.find('\0');
  return platform::Utf8ToAnsiCodePage(end == std::string::npos ? text : text.substr(0, end));
}

bool IsUtf8Text(const std::string& text) { return KindOf(text) != TextKind::kOther; }
