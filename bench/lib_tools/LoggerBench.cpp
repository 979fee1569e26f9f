// Logger throughput, one line per figure (median, min and max of repeats):
//
// - writer_thread_end_to_end: lines per second from the first log call of a
//   burst until the writer thread has written the last one (EnableAsync
//   false returns after the drain); goal at least 1,000,000 lines/s.
// - caller_cost: time per line spent in the log calls of that burst, on the
//   calling thread; goal under 1 us/line.
// - synchronous_rate: the same lines with the writer off (each line written
//   on the caller's thread).
// - one_open_file_reference: the same line texts appended by a plain loop
//   to one open file, in the same run: what the disk path allows.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Figures.h"
#include "wyncote/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBurstLines = 500000;
constexpr int kSynchronousLines = 50000;
constexpr int kRepeats = 5;

std::string FreshFolder() {
  char pattern[] = "/tmp/logger_bench_XXXXXX";
  const char* folder = mkdtemp(pattern);
  return folder != nullptr ? folder : "/tmp";
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A realistic line of a quote session, formatted as WRITE_LOG formats it.
void LogOne(CLogger& logger, int i) {
  logger.WriteLog(LOG_LEVEL_DEBUG, "/src/halvern/src/QuoteClient.cpp", 321,
                  "收到行情 %s last=%.2f volume=%d seq=%d", "FO_CU_2503", 70000.0 + i % 997, 120000 + i, i);
}

struct BurstResult {
  double linesPerSecond;
  double callerNsPerLine;
};

BurstResult WriterBurst(std::FILE* console) {
  const std::string folder = FreshFolder();
  BurstResult result{};
  {
    CLogger logger;
    logger.SetConsole(console);
    logger.InitWithModulePath(folder + "/Bench");
    logger.EnableAsync(true);
    const auto start = Clock::now();
    for (int i = 0; i < kBurstLines; ++i) LogOne(logger, i);
    const double callerSeconds = Seconds(start);
    logger.EnableAsync(false);  // returns once every line is written
    result.linesPerSecond = kBurstLines / Seconds(start);
    result.callerNsPerLine = callerSeconds * 1e9 / kBurstLines;
  }
  std::filesystem::remove_all(folder);
  return result;
}

double SynchronousRate(std::FILE* console) {
  const std::string folder = FreshFolder();
  double rate = 0;
  {
    CLogger logger;
    logger.SetConsole(console);
    logger.InitWithModulePath(folder + "/Bench");
    const auto start = Clock::now();
    for (int i = 0; i < kSynchronousLines; ++i) LogOne(logger, i);
    rate = kSynchronousLines / Seconds(start);
  }
  std::filesystem::remove_all(folder);
  return rate;
}

// The same texts, formatted the same way, appended to one open file.
double OneOpenFileRate() {
  const std::string folder = FreshFolder();
  std::FILE* file = std::fopen((folder + "/plain.log").c_str(), "ab");
  if (file == nullptr) return 0;
  const auto start = Clock::now();
  char line[512];
  for (int i = 0; i < kBurstLines; ++i) {
    const int length = std::snprintf(line, sizeof(line),
                                     "2026-03-12 09:05:07 045 [DEBUG] QuoteClient.cpp(321): 收到行情 %s "
                                     "last=%.2f volume=%d seq=%d\r\n",
                                     "FO_CU_2503", 70000.0 + i % 997, 120000 + i, i);
    std::fwrite(line, 1, static_cast<size_t>(length), file);
  }
  std::fclose(file);
  const double rate = kBurstLines / Seconds(start);
  std::filesystem::remove_all(folder);
  return rate;
}

}  // namespace

// Arguments: "writer" runs only the writer-thread bursts (for a profile);
// none runs every figure.
int main(int argc, char** argv) {
  const bool writerOnly = argc > 1 && std::strcmp(argv[1], "writer") == 0;
  std::FILE* console = std::fopen("/dev/null", "w");
  std::vector<double> writerRates, callerCosts, synchronousRates, referenceRates;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    const BurstResult burst = WriterBurst(console);
    writerRates.push_back(burst.linesPerSecond);
    callerCosts.push_back(burst.callerNsPerLine / 1000.0);
    if (writerOnly) continue;
    synchronousRates.push_back(SynchronousRate(console));
    referenceRates.push_back(OneOpenFileRate());
  }
  bench::PrintFigure("writer_thread_end_to_end", writerRates, "lines/s", "(goal >= 1e6)");
  bench::PrintFigure("caller_cost", callerCosts, "us/line", "(goal < 1)");
  if (!writerOnly) {
    bench::PrintFigure("synchronous_rate", synchronousRates, "lines/s");
    bench::PrintFigure("one_open_file_reference", referenceRates, "lines/s");
    const double ratio = bench::Median(writerRates) / bench::Median(referenceRates);
    std::printf("writer_vs_one_open_file %.3f ratio (medians)\n", ratio);
  }
  std::fclose(console);
  return 0;
}
