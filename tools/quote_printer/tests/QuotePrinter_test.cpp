// The quote printer run as the demo runs it, against the quote simulator on
// loopback with a fast stream: --count N prints N quotes, however many more
// arrive while it shuts the session down; and it keeps no log of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "quotesim/QuoteSimulator.h"

namespace {

// Runs a shell command line; its standard output and exit code.
int RunCommand(const std::string& command, std::string* output) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int CountLinesWith(const std::string& text, const std::string& part) {
  int count = 0;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (text.substr(begin, end - begin).find(part) != std::string::npos) ++count;
    begin = end + 1;
  }
  return count;
}

TEST(QuotePrinterTest, CountStopsAfterExactlyThatManyQuotes) {
  quotesim::Options options;
  options.user = "demo";
  options.password = "demo";
  options.quote_rate = 500;  // per contract: the stream outruns the shutdown
  quotesim::QuoteSimulator server(options);
  ASSERT_TRUE(server.Start()) << server.LastError();
  const int contracts = static_cast<int>(server.MainContractCodes().size());

  for (int count : {1, 20}) {
    SCOPED_TRACE(count);
    std::string output;
    // `timeout` bounds a printer that would never stop.
    const int status = RunCommand("timeout 120 " + std::string(QUOTE_PRINTER_PATH) + " --port " +
                                      std::to_string(server.Port()) + " --count " + std::to_string(count),
                                  &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(CountLinesWith(output, "subscribed "), contracts) << output;
    EXPECT_EQ(CountLinesWith(output, "  last "), count) << output;
  }

  // The quote API library's logger, as every library's, starts from the host
  // program: it makes a folder Logs beside the printer, which stays empty.
  // The library's own log lies beside the library.
  const std::filesystem::path logs = std::filesystem::path(QUOTE_PRINTER_PATH).parent_path() / "Logs";
  if (std::filesystem::exists(logs)) {
    EXPECT_TRUE(std::filesystem::is_empty(logs)) << logs << " holds a log of the printer's own";
  }
}

}  // namespace
