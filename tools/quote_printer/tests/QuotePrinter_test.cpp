// The quote printer run as the demo runs it, against the quote simulator on
// loopback with a fast stream: --count N prints N quotes, however many more
// arrive while it shuts the session down; and it keeps no log of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "quotesim/QuoteSimulator.h"
#include "testsupport/Commands.h"

namespace {

using testsupport::CountLinesWith;
using testsupport::RunCommand;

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
