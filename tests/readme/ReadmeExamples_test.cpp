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
#include <iterator>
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

// The README's fenced block of `language` that begins with `start` (any
// block of that language when `start` is empty) and holds `part`; empty when
// there is none.
std::string FencedBlock(const std::string& text, const std::string& language, const std::string& start,
                        const std::string& part) {
  const std::string opening = "\n```" + language + "\n";
  for (std::size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
    const std::size_t begin = at + opening.size();
    const std::size_t end = text.find("\n```", begin - 1);
    if (end == std::string::npos) return "";
    const std::string block = text.substr(begin, end + 1 - begin);
    if (block.compare(0, start.size(), start) == 0 && block.find(part) != std::string::npos) return block;
  }
  return "";
}

// The README's commands of one example as a reader's shell runs them, with
// the test's simulator in place of the one they start: the line that starts
// it is left out and its port 9000 becomes `port`. The example's source is
// saved into the folder the commands change to (`cp SOURCE .` after the
// first line that runs cd), as the README asks its reader to.
std::string ReaderCommands(const std::string& block, const std::string& source, int port, int* simulators,
                           int* folders) {
  std::istringstream lines(block);
  std::string line, script;
  bool copied = false;
  while (std::getline(lines, line)) {
    if (line.find("quote_simulator") != std::string::npos && line.find(" &") != std::string::npos) {
      ++*simulators;
      continue;
    }
    for (std::size_t at = line.find("9000"); at != std::string::npos; at = line.find("9000", at))
      line.replace(at, 4, std::to_string(port));
    script += line + "\n";
    if (!copied && line.find("cd ") != std::string::npos) {
      script += "cp '" + source + "' .\n";
      copied = true;
      ++*folders;
    }
  }
  return script;
}

// The commands that the README gives for building and running both examples,
// run as they stand in a shell of their own from a folder outside the
// checkout: its home folder is a new one in which ~/zentrel holds the
// checkout's folders and build that the commands name (links to this
// checkout and this build). Each example is built and runs against the
// test's simulator, and what they write lands in the home folder.
TEST_F(ReadmeExamplesTest, TheReadmeCommandsBuildAndRunBothExamplesOutsideTheCheckout) {
#ifdef ZENTREL_SANITIZED_BUILD
  GTEST_SKIP() << "the README's commands build plain programs, which cannot load this sanitizer build's "
                  "libraries; the plain build runs them";
#endif
  namespace fs = std::filesystem;
  std::ifstream file(ZENTREL_README, std::ios::binary);
  const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string hostCode = FencedBlock(readme, "c", "/* halvern_host_example.c:", "");
  const std::string clientCode = FencedBlock(readme, "cpp", "// quote_api_example.cpp:", "");
  const std::string hostCommands = FencedBlock(readme, "sh", "", "./halvern_host_example");
  const std::string clientCommands = FencedBlock(readme, "sh", "", "./quote_api_example");
  ASSERT_FALSE(hostCode.empty());
  ASSERT_FALSE(clientCode.empty());
  ASSERT_FALSE(hostCommands.empty()) << "no ```sh block of README.md runs ./halvern_host_example";
  ASSERT_FALSE(clientCommands.empty()) << "no ```sh block of README.md runs ./quote_api_example";

  std::string homeTemplate = (fs::temp_directory_path() / "readme-reader-XXXXXX").string();
  ASSERT_NE(::mkdtemp(homeTemplate.data()), nullptr);
  const fs::path home = homeTemplate;
  const fs::path suite = home / "zentrel";
  fs::create_directories(suite / "build");
  fs::create_directory_symlink(fs::path(ZENTREL_SOURCE_DIR) / "halvern", suite / "halvern");
  fs::create_directory_symlink(fs::path(ZENTREL_SOURCE_DIR) / "zentrelapi", suite / "zentrelapi");
  fs::create_directory_symlink(HALVERN_LIBRARY_DIR, suite / "build" / "halvern");
  fs::create_directory_symlink(ZENTRELAPI_LIBRARY_DIR, suite / "build" / "zentrelapi");
  const fs::path sources = home / "saved";
  fs::create_directory(sources);
  std::ofstream(sources / "halvern_host_example.c") << hostCode;
  std::ofstream(sources / "quote_api_example.cpp") << clientCode;

  int simulators = 0, folders = 0;
  const std::string separator = "==== the client of the quote API";
  std::ofstream(home / "reader.sh") << "set -e\n"
                                    << ReaderCommands(hostCommands,
                                                      (sources / "halvern_host_example.c").string(),
                                                      server_->Port(), &simulators, &folders)
                                    << "echo '" << separator << "'\n"
                                    << ReaderCommands(clientCommands,
                                                      (sources / "quote_api_example.cpp").string(),
                                                      server_->Port(), &simulators, &folders);
  EXPECT_EQ(simulators, 1) << "the commands start the quote simulator once, in the background";
  EXPECT_EQ(folders, 2) << "each example is built in a folder that its commands change to";

  std::string output;
  const int status = testsupport::RunCommand(
      "cd '" + home.string() + "' && env HOME='" + home.string() + "' timeout 200 bash reader.sh 2>&1",
      &output);
  EXPECT_EQ(status, 0) << output;
  const std::size_t split = output.find(separator);
  ASSERT_NE(split, std::string::npos) << output;
  EXPECT_EQ(QuoteLineCodes(output.substr(0, split)).size(), static_cast<std::size_t>(kExampleQuotes))
      << output;
  EXPECT_EQ(QuoteLineCodes(output.substr(split)), std::vector<std::string>(kExampleQuotes, "FO_CU_2503"))
      << output;
  // What the commands wrote is in the reader's folders.
  std::size_t written = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    const std::string name = entry.path().filename().string();
    written += name == "config.xml" || name == "halvern_host_example" || name == "quote_api_example" ||
                       name == "yb.pb.zentrel2.pb.cc"
                   ? 1
                   : 0;
  }
  EXPECT_EQ(written, 4u);
  fs::remove_all(home);
}

}  // namespace
