// What a long source list costs the adapter library: a config.xml of 1,000
// sources, Init and UnInit with the documented waits, one line per figure
// (median, min and max of repeats):
//
// - refused: every source names a loopback port where nobody listens;
// - live: every source names one quote simulator that answers everything.
//
// For each: the time Init takes to return, the largest number of threads of
// the process while it runs (sampled from /proc/self/task every few
// milliseconds), and the time UnInit takes.
//
// - idle: every source names one quote simulator that sends no quotes; CPU
//   time over a few seconds after Init has returned, in per cent of one core:
//   of the adapter's threads (those Init made, read from the kernel's
//   scheduler figures) and of the whole process, beside the process's figure
//   before Init (the reference: the simulator runs in this process).
//
// Arguments name the parts to run (refused, live, idle; default refused and
// live) and optionally the number of sources (default 1000; idle: 64).
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HalvernLibrary.h"
#include "support/QuietSimulator.h"
#include "quotesim/QuoteSimulator.h"
#include "testsupport/Threads.h"
#include "support/Figures.h"
#include "testsupport/Ports.h"

namespace {

using testsupport::ThreadCount;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRepeats = 3;
constexpr auto kSampleInterval = 5ms;
constexpr int kIdleRepeats = 5;
constexpr auto kIdleWindow = 3s;
constexpr int kIdleSources = 64;

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Run time of a thread of this process in seconds, as the kernel's scheduler
// counts it (nanoseconds); 0 once the thread has gone.
double ThreadCpuSeconds(int threadId) {
  std::ifstream stat("/proc/self/task/" + std::to_string(threadId) + "/schedstat");
  double nanoseconds = 0;
  stat >> nanoseconds;
  return nanoseconds / 1e9;
}

// CPU time over kIdleWindow in per cent of one core: of the whole process,
// and of the threads not in `earlier` (those the adapter made).
struct IdleCpu {
  double process = 0;
  double adapter = 0;
};
IdleCpu CpuPercentOverWindow(const std::set<int>& earlier) {
  std::map<int, double> adapterStart;
  for (int id : testsupport::ThreadIds()) {
    if (earlier.count(id) == 0) adapterStart[id] = ThreadCpuSeconds(id);
  }
  const double cpuStart = ProcessCpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(kIdleWindow);
  IdleCpu result;
  const double cpuEnd = ProcessCpuSeconds();
  for (const auto& [id, startSeconds] : adapterStart) {
    result.adapter += std::max(0.0, ThreadCpuSeconds(id) - startSeconds);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  result.process = 100.0 * (cpuEnd - cpuStart) / wall;
  result.adapter = 100.0 * result.adapter / wall;
  return result;
}

// Samples the thread count until destroyed; Peak() is the largest seen.
class ThreadSampler {
 public:
  ThreadSampler() : m_thread([this] { Run(); }) {}
  ~ThreadSampler() {
    m_stop = true;
    m_thread.join();
  }
  int Peak() const { return m_peak.load(); }

 private:
  void Run() {
    while (!m_stop.load()) {
      m_peak.store(std::max(m_peak.load(), ThreadCount()));
      std::this_thread::sleep_for(kSampleInterval);
    }
  }
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_peak{0};
  std::thread m_thread;
};

std::string WriteConfig(const std::string& folder, int sources, uint16_t port) {
  std::string content = "<root><srcs>";
  for (int i = 1; i <= sources; ++i) {
    content += "<src name=\"s" + std::to_string(i) + "\" ip=\"127.0.0.1\" port=\"" + std::to_string(port) +
               "\" username=\"demo\" password=\"demo\" level=\"4\"/>";
  }
  content += "</srcs></root>";
  const std::string path = folder + "/config.xml";
  std::ofstream(path) << content;
  return path;
}

void Figures(const char* name, const std::string& config) {
  auto& library = halvern::HalvernLibrary::Instance();
  std::vector<double> initSeconds, peaks, unInitSeconds;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    int peak = 0;
    {
      ThreadSampler sampler;
      const auto start = Clock::now();
      const int result = library.InitWith(config, halvern::SessionTimings());
      const auto initialised = Clock::now();
      if (result != 0) std::printf("error Init returned %d\n", result);
      library.UnInit();
      const auto ended = Clock::now();
      peak = sampler.Peak();
      initSeconds.push_back(std::chrono::duration<double>(initialised - start).count());
      unInitSeconds.push_back(std::chrono::duration<double>(ended - initialised).count());
    }
    peaks.push_back(peak);
  }
  std::printf("sources_listed %d\n", library.GetQuoteSourceSize());
  bench::PrintFigure(std::string(name) + "_init", initSeconds, "s", "(goal <= 30)");
  bench::PrintFigure(std::string(name) + "_peak_threads", peaks, "threads", "(goal <= 400)");
  bench::PrintFigure(std::string(name) + "_uninit", unInitSeconds, "s", "(goal <= 30)");
}

void IdleFigures(const std::string& config, int sources) {
  auto& library = halvern::HalvernLibrary::Instance();
  std::vector<double> reference, process, adapter;
  for (int repeat = 0; repeat < kIdleRepeats; ++repeat) {
    const std::set<int> beforeInit = testsupport::ThreadIds();
    reference.push_back(CpuPercentOverWindow(beforeInit).process);
    const int result = library.InitWith(config, halvern::SessionTimings());
    if (result != 0) std::printf("error Init returned %d\n", result);
    const IdleCpu idle = CpuPercentOverWindow(beforeInit);
    process.push_back(idle.process);
    adapter.push_back(idle.adapter);
    library.UnInit();
  }
  std::printf("idle_sources %d\n", sources);
  bench::PrintFigure("idle_simulator_alone_cpu", reference, "% of one core", "(reference: before Init)");
  bench::PrintFigure("idle_process_after_init_cpu", process, "% of one core", "(adapter and simulator)");
  bench::PrintFigure("idle_adapter_after_init_cpu", adapter, "% of one core",
                     "(threads made by Init; goal <= 5 with 64 sources)");
}

}  // namespace

int main(int argc, char** argv) {
  bool refused = false, live = false, idle = false;
  int sources = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "refused") {
      refused = true;
    } else if (argument == "live") {
      live = true;
    } else if (argument == "idle") {
      idle = true;
    } else {
      sources = std::max(1, std::atoi(argv[i]));
    }
  }
  if (!refused && !live && !idle) refused = live = true;
  char pattern[] = "/tmp/halvern_sources_XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (folder == nullptr) return 1;
  std::printf("threads_before_init %d\n", ThreadCount());
  if (idle) {
    const auto server = bench::StartQuietSimulator();
    if (!server) return 1;
    const int idleSources = sources > 0 ? sources : kIdleSources;
    IdleFigures(WriteConfig(folder, idleSources, server->Port()), idleSources);
  }
  if (sources == 0) sources = 1000;
  if (refused || live) std::printf("sources_in_file %d\n", sources);
  if (refused) Figures("refused", WriteConfig(folder, sources, testsupport::UnusedPort()));
  if (live) {
    const auto server = bench::StartQuietSimulator();
    if (!server) return 1;
    Figures("live", WriteConfig(folder, sources, server->Port()));
  }
  return 0;
}
