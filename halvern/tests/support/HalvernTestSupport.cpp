/*
 * Implements the shared test helpers. A StatusRecorder's sink lambda appends each report under one
 * mutex and wakes waiters on a condition variable, so tests on any thread can take snapshots or
 * block in WaitFor until a matching report arrives. Factories build timings, sources and a
 * commodity set. TempDir creates a folder with mkdtemp and removes it recursively when destroyed.
 * ToGbk converts UTF-8 to GBK with iconv. The sink captures `this`, so the recorder must outlive
 * every session that reports through it.
 */
#include "support/HalvernTestSupport.h"

#include <arpa/inet.h>
#include <iconv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace halvern::test {

// The second value of each contract pair marks the main contract: only A's 2105 carries 1, so B
// has none. B also leaves dot_size at its default.
std::vector<quotesim::CommodityDefinition> TwoCommodities() {
  quotesim::CommodityDefinition a;
  a.index = 1;
  a.commodity_no = "A";
  a.commodity_name = "甲";
  a.dot_size = 2;
  a.contracts = {{"2104", 0}, {"2105", 1}};
  quotesim::CommodityDefinition b;
  b.index = 2;
  b.commodity_no = "B";
  b.commodity_name = "乙";
  b.contracts = {{"2106", 0}};
  return {a, b};
}

StatusSink StatusRecorder::Sink() {
  // The hook is copied out under the lock and run without it. A hook that calls into the library,
  // which may report again on this thread, therefore does not deadlock on m_mutex. The report is
  // stored only after the hook returns.
  return [this](int code, int sourceId, const std::string& text) {
    StatusReport report{code, sourceId, text};
    std::function<void(const StatusReport&)> hook;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      hook = m_hook;
    }
    if (hook) hook(report);
    // Notified under the lock: a test may destroy the recorder as soon as
    // its wait has seen the report.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.push_back(std::move(report));
    m_changed.notify_all();
  };
}

void StatusRecorder::SetHook(std::function<void(const StatusReport&)> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hook = std::move(hook);
}

std::vector<StatusReport> StatusRecorder::Reports() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_reports;
}

// Texts without the source prefix are kept with '<no prefix>' in front, so a test comparing whole
// lists still sees them.
std::vector<std::string> StatusRecorder::Suffixes(int sourceId, const std::string& name) const {
  std::string prefix = std::string("[行情源：") + name;
  std::vector<std::string> suffixes;
  for (const StatusReport& report : Reports()) {
    if (report.sourceId != sourceId) continue;
    if (report.text.compare(0, prefix.size(), prefix) == 0) {
      suffixes.push_back(report.text.substr(prefix.size()));
    } else {
      suffixes.push_back("<no prefix>" + report.text);
    }
  }
  return suffixes;
}

size_t StatusRecorder::Count(int code) const {
  size_t count = 0;
  for (const StatusReport& report : Reports()) count += report.code == code ? 1 : 0;
  return count;
}

// wait_for with a predicate checks the reports already stored before sleeping, so a report that
// arrived before the call matches at once. Each wake-up rescans from `from`, and the result is
// false only when the timeout passes with no match.
bool StatusRecorder::WaitFor(const std::function<bool(const StatusReport&)>& match,
                             std::chrono::milliseconds timeout, size_t from) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] {
    for (size_t i = from; i < m_reports.size(); ++i) {
      if (match(m_reports[i])) return true;
    }
    return false;
  });
}

// Matches texts that end with `suffix`. The size check keeps the compare from starting before the
// text when the text is shorter than the suffix.
bool StatusRecorder::WaitForSuffix(const std::string& suffix, std::chrono::milliseconds timeout,
                                   size_t from) const {
  return WaitFor(
      [&](const StatusReport& report) {
        return report.text.size() >= suffix.size() &&
               report.text.compare(report.text.size() - suffix.size(), suffix.size(), suffix) == 0;
      },
      timeout, from);
}

size_t StatusRecorder::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_reports.size();
}

SessionTimings FastTimings() {
  SessionTimings timings;
  timings.readyWait = std::chrono::milliseconds(1500);
  timings.retryDelay = std::chrono::milliseconds(50);
  timings.reconnectDelay = std::chrono::milliseconds(50);
  timings.heartbeatPeriod = std::chrono::milliseconds(20);
  return timings;
}

SourceConfig MakeSource(int id, const std::string& name, uint16_t port, const std::string& user,
                        const std::string& password, int level) {
  SourceConfig source;
  source.id = id;
  source.name = name;
  source.ip = "127.0.0.1";
  source.port = port;
  source.username = user;
  source.password = password;
  source.level = level;
  return source;
}

// mkdtemp replaces XXXXXX in place and creates the folder under a unique name, so concurrent tests
// never share one. A failure throws instead of leaving an empty path.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "halvern-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  // Removal errors are swallowed so the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  // Binary mode writes the bytes unchanged, and an existing file of that name is truncated.
  std::ofstream file(File(name), std::ios::binary);
  file << content;
}

// Succeeds as soon as the process has `count` threads or fewer, not exactly `count`.
bool WaitForThreadCount(int count, std::chrono::milliseconds timeout) {
  return WaitUntil([count] { return ThreadCount() <= count; }, timeout);
}

std::string ToGbk(const std::string& utf8) {
  iconv_t converter = ::iconv_open("GBK", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no GBK converter");
  // iconv takes a non-const char**, so the input is copied into a writable string.
  std::string input = utf8;
  // The output is twice the input plus 8 bytes; GBK never needs more bytes than UTF-8 for the same
  // text, so one iconv call fits.
  std::string output(input.size() * 2 + 8, '\0');
  char* in = input.data();
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  size_t result = ::iconv(converter, &in, &inLeft, &out, &outLeft);
  ::iconv_close(converter);
  // An invalid or truncated UTF-8 sequence, or a character GBK lacks, makes iconv return -1, which
  // throws rather than returning a partial text.
  if (result == static_cast<size_t>(-1)) throw std::runtime_error("not convertible to GBK");
  // Cuts the unused tail that outLeft counts.
  output.resize(output.size() - outLeft);
  return output;
}

}  // namespace halvern::test
