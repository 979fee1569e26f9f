// Shared helpers of the library's tests: a status recorder, a clock moved by
// hand, temporary folders, thread counting and bounded waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Clock.h"
#include "QuoteClient.h"
#include "SourceConfig.h"
#include "StatusNotify.h"
#include "quotesim/QuoteSimulator.h"

#include "testsupport/Ports.h"
#include "testsupport/Threads.h"
#include "testsupport/Wait.h"

namespace halvern::test {

// Bound of every wait of the tests: long enough for a slow sanitizer run,
// and still a time-out rather than a hang.
using testsupport::kWaitLimit;

struct StatusReport {
  int code = 0;
  int sourceId = 0;
  std::string text;  // UTF-8 as the session built it
};

// Records every report of the sessions that use its sink; any thread.
class StatusRecorder {
 public:
  StatusSink Sink();
  // Runs `hook` inside every report, on the reporting thread (tests that call
  // the library back from a report).
  void SetHook(std::function<void(const StatusReport&)> hook);
  std::vector<StatusReport> Reports() const;
  // Texts of one source with the source prefix "[行情源：<name>" cut off.
  std::vector<std::string> Suffixes(int sourceId, const std::string& name) const;
  size_t Count(int code) const;
  // Waits until a report satisfies `match`, counting from report `from`.
  bool WaitFor(const std::function<bool(const StatusReport&)>& match,
               std::chrono::milliseconds timeout = kWaitLimit, size_t from = 0) const;
  bool WaitForSuffix(const std::string& suffix, std::chrono::milliseconds timeout = kWaitLimit,
                     size_t from = 0) const;
  size_t Size() const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<StatusReport> m_reports;
  std::function<void(const StatusReport&)> m_hook;
};

class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t start = 1700000000) : m_now(start) {}
  int64_t NowSeconds() const override { return m_now.load(); }
  void Advance(int64_t seconds) { m_now.fetch_add(seconds); }

 private:
  std::atomic<int64_t> m_now;
};

// Short waits for in-process tests.
SessionTimings FastTimings();

// Two commodities: A with the main contract 2105, B without one.
std::vector<quotesim::CommodityDefinition> TwoCommodities();

SourceConfig MakeSource(int id, const std::string& name, uint16_t port, const std::string& user = "demo",
                        const std::string& password = "demo", int level = 4);

// A temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;

 private:
  std::string m_path;
};

using testsupport::ThreadCount;
// Waits until the process has at most `count` threads.
bool WaitForThreadCount(int count, std::chrono::milliseconds timeout = kWaitLimit);

using testsupport::UnusedPort;
using testsupport::WaitUntil;

// UTF-8 → GBK by iconv directly, to check what the host receives.
std::string ToGbk(const std::string& utf8);

}  // namespace halvern::test
