// The README's two host examples, built from the README's own text, run as a
// reader would run them against the quote simulator on loopback: each prints
// its five quotes of contracts the server serves and ends on its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "quotesim/QuoteSimulator.h"
#include "testsupport/Commands.h"

namespace {

constexpr int kExampleQuotes = 5;  // what both examples print before they end

// Runs a shell command line; its standard output and exit code. `timeout`
// ends an example that would never end, so the test fails instead of hanging.
int RunExample(const std::string& command, std::string* output) {
  return testsupport::RunCommand("timeout 120 " + command + " 2>&1", output);
}

// The contract codes of the example's quote lines ("CODE  last ...").
std::vector<std::string> QuoteLineCodes(const std::string& output) {
  static const std::regex quoteLine(R"(^(\S+) +last +[0-9.]+ +bid +[0-9.]+ +ask +[0-9.]+ +volume [0-9]+$)");
  std::vector<std::string> codes;
  std::istringstream lines(output);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, quoteLine)) codes.push_back(match[1]);
  }
  return codes;
}

class ReadmeExamplesTest : public testing::Test {
 protected:
  void SetUp() override {
    quotesim::Options options;
    options.user = "demo";  // the account both examples log in with
    options.password = "demo";
    options.quote_rate = 20;
    server_ = std::make_unique<quotesim::QuoteSimulator>(options);
    ASSERT_TRUE(server_->Start()) << server_->LastError();
  }

  std::unique_ptr<quotesim::QuoteSimulator> server_;
};

TEST_F(ReadmeExamplesTest, AdapterHostPrintsQuotesOfEveryMainContractItSubscribedAndEnds) {
  namespace fs = std::filesystem;
  // The adapter reads config.xml beside the host's executable.
  std::string folderTemplate = (fs::temp_directory_path() / "readme-host-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folderTemplate.data()), nullptr);
  const fs::path folder = folderTemplate;
  const fs::path host = folder / "halvern_host_example";
  fs::copy_file(HALVERN_HOST_EXAMPLE, host);
  std::ofstream(folder / "config.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><srcs><src name=\"sim\" ip=\"127.0.0.1\" port=\""
      << server_->Port() << "\" username=\"demo\" password=\"demo\" level=\"4\"/></srcs></root>\n";

  std::string output;
  const int status = RunExample("env ZENTREL_ANSI_CHARSET=UTF-8 '" + host.string() + "'", &output);
  fs::remove_all(folder);
  EXPECT_EQ(status, 0) << output;
  const std::vector<std::string> codes = QuoteLineCodes(output);
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(kExampleQuotes)) << output;
  const std::vector<std::string> served = server_->MainContractCodes();
  for (const std::string& code : codes) {
    EXPECT_NE(std::find(served.begin(), served.end(), code), served.end()) << code << "\n" << output;
  }
  // The status callback's texts, made readable by the charset setting.
  EXPECT_NE(output.find("status 1, source 1: "), std::string::npos) << output;
}

TEST_F(ReadmeExamplesTest, QuoteApiClientPrintsQuotesOfTheContractItSubscribedAndEnds) {
  const std::string program = QUOTE_API_EXAMPLE;
  const std::string port = std::to_string(server_->Port());
  for (const std::string contract : {"", "FO_I_2505"}) {
    SCOPED_TRACE(contract.empty() ? "the default contract" : contract);
    std::string output;
    const int status =
        RunExample("'" + program + "' 127.0.0.1 " + port + (contract.empty() ? "" : " " + contract), &output);
    EXPECT_EQ(status, 0) << output;
    const std::string expected = contract.empty() ? "FO_CU_2503" : contract;
    EXPECT_EQ(QuoteLineCodes(output), std::vector<std::string>(kExampleQuotes, expected)) << output;
  }
}

TEST_F(ReadmeExamplesTest, QuoteApiClientEndsWithAnErrorWhenTheLoginIsRefused) {
  server_->SetRejectLogin(1001, "account locked");
  std::string output;
  const int status = RunExample(
      "'" + std::string(QUOTE_API_EXAMPLE) + "' 127.0.0.1 " + std::to_string(server_->Port()), &output);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("account locked"), std::string::npos) << output;
  EXPECT_TRUE(QuoteLineCodes(output).empty()) << output;
}

}  // namespace
