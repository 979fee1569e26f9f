// One host process with the quote adapter and the view loaded together,
// each with its own revision of the schema: the adapter takes quotes from
// the quote simulator while the view takes chart data and quotes and paints.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "quotesim/QuoteSimulator.h"

namespace fs = std::filesystem;

namespace {

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lumivex-coload-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

TEST(CoLoad, AdapterAndViewRunTogetherInOneHost) {
  quotesim::Options options;
  options.quote_rate = 20;
  quotesim::QuoteSimulator simulator(options);
  ASSERT_TRUE(simulator.Start()) << simulator.LastError();
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());

  // The adapter reads config.xml beside the host program.
  const fs::path host = folder.path / "coload_host";
  fs::copy_file(LUMIVEX_COLOAD_HOST_PATH, host);
  std::ofstream(folder.path / "config.xml")
      << "<root><srcs><src name=\"sim\" ip=\"127.0.0.1\" port=\"" << simulator.Port()
      << "\" username=\"demo\" password=\"demo\" level=\"4\"/></srcs></root>";

  // The child's leak check is off: what fontconfig keeps for the process is
  // not released by a host that exits; the view is leak-checked in process.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const fs::path output = folder.path / "output.txt";
  const std::string command = "ASAN_OPTIONS='" + std::string(sanitizer ? sanitizer : "") +
                              ":detect_leaks=0' '" + host.string() + "' '" + LUMIVEX_ADAPTER_PATH + "' '" +
                              LUMIVEX_VIEW_PATH + "' > '" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  SCOPED_TRACE(text.str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::map<std::string, std::string> facts;
  std::istringstream lines(text.str());
  std::string line;
  while (std::getline(lines, line)) {
    const auto space = line.find(' ');
    facts[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  ASSERT_EQ(facts.count("quote"), 1u);
  EXPECT_EQ(facts["quote"].rfind("FO_", 0), 0u) << "a contract of the simulator";
  EXPECT_EQ(facts["set_data_paints"], "1");
  EXPECT_EQ(facts["fed"], "5");
  EXPECT_GE(std::stoi(facts.count("painted") ? facts["painted"] : "0"), 2);
  EXPECT_EQ(facts["frame"], "1");
  EXPECT_EQ(facts.count("done"), 1u);
  EXPECT_GE(simulator.GetCounters().quotes_sent, 1u);
}
