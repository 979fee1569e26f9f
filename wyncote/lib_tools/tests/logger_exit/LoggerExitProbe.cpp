// A program that logs through its module logger with the writer thread on
// and returns from main without turning it off, as hosts do:
//   logger_exit_probe <folder> <threads> <lines per thread>
// Its log lands in <folder>/Logs/ExitProbe_<date>.log.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "wyncote/Logger.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  CLogger* logger = CLogger::GetInstance();
  logger->InitWithModulePath(std::string(argv[1]) + "/ExitProbe");
  logger->EnableAsync(true);
  const int threads = std::atoi(argv[2]);
  const int lines = std::atoi(argv[3]);
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t, lines] {
      for (int i = 0; i < lines; ++i) WRITE_LOG(LOG_LEVEL_DEBUG, "T%d %d payload-%d-%d", t, i, t, i);
    });
  }
  for (std::thread& writer : writers) writer.join();
  return 0;
}
