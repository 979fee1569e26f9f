// Figures of the utility library: logger lines per second (written on the
// calling thread and through the writer thread), UTF-8 → ANSI conversion per
// line, and request ids per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "wyncote/Logger.h"
#include "wyncote/StringUtil.h"

namespace {

// A logger writing into a fresh temporary folder, echo discarded.
class ScratchLogger {
 public:
  ScratchLogger() : console_(std::fopen("/dev/null", "w")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "wyncote-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    logger_.SetConsole(console_);
    logger_.InitWithModulePath(dir_ + "/Bench");
  }
  ~ScratchLogger() {
    logger_.EnableAsync(false);
    std::fclose(console_);
    std::filesystem::remove_all(dir_);
  }
  CLogger& logger() { return logger_; }

 private:
  std::FILE* console_;
  std::string dir_;
  CLogger logger_;
};

const std::string kAsciiLine = "quoteclient.cpp(412): OnRtnQuotation FO_CL_2503 last=71.25 volume=123456";
const std::string kChineseLine = "quoteclient.cpp(233): 行情源[主站]登录成功，开始订阅合约 FO_CL_2503";

void BM_LoggerSynchronousLine(benchmark::State& state) {
  ScratchLogger scratch;
  for (auto _ : state) scratch.logger().Log(LOG_LEVEL_DEBUG, kAsciiLine);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerSynchronousLine);

// What a log call costs its caller while the writer thread is enabled.
void BM_LoggerWriterThreadCallerCost(benchmark::State& state) {
  ScratchLogger scratch;
  scratch.logger().EnableAsync(true);
  for (auto _ : state) scratch.logger().Log(LOG_LEVEL_DEBUG, kAsciiLine);
  scratch.logger().EnableAsync(false);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerWriterThreadCallerCost);

// Lines through the writer thread until they are in the file: each
// iteration queues a batch and disables the writer, which drains it.
void BM_LoggerWriterThreadThroughput(benchmark::State& state) {
  constexpr int kBatch = 1000;
  ScratchLogger scratch;
  for (auto _ : state) {
    scratch.logger().EnableAsync(true);
    for (int i = 0; i < kBatch; ++i) scratch.logger().Log(LOG_LEVEL_DEBUG, kAsciiLine);
    scratch.logger().EnableAsync(false);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LoggerWriterThreadThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LoggerSynchronousChineseLine(benchmark::State& state) {
  ScratchLogger scratch;
  for (auto _ : state) scratch.logger().Log(LOG_LEVEL_DEBUG, kChineseLine);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerSynchronousChineseLine);

void BM_Utf8ToAnsiLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToAnsi(kChineseLine));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Utf8ToAnsiLine);

void BM_MakeUniqueId(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MakeUniqueId());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeUniqueId)->ThreadRange(1, 8);

}  // namespace

BENCHMARK_MAIN();
