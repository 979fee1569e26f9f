// Each program and script of the suite answers --help (and -h): its usage on
// standard output and exit code 0, without a display and without starting
// its work; and it refuses a bad value with one line that names it, its
// usage and a non-zero exit code, before it starts its work. The scripts'
// work begins with the set-up or a build, so every command such work runs
// first is replaced by one that leaves a mark: help or a refusal that starts
// anything leaves one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/Commands.h"

namespace {

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    if (end > begin) out.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool HasUsage(const std::string& text) {
  return text.rfind("usage:", 0) == 0 || text.find("\nusage:") != std::string::npos;
}

bool HasLine(const std::string& text, const std::string& line) {
  return text.rfind(line + "\n", 0) == 0 || text.find("\n" + line + "\n") != std::string::npos;
}

using testsupport::CountLinesWith;

// The program or script of TOOL_PROGRAMS whose path ends in `name`; empty
// when it is not built.
std::string Program(const std::string& name) {
  for (const std::string& program : Split(TOOL_PROGRAMS))
    if (EndsWith(program, "/" + name)) return program;
  return std::string();
}

// A loopback port that listens and never accepts by itself: a program that
// connects to it leaves a connection in its queue.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }
  // True when a connection came in since the last call.
  bool Connected() {
    const int connection = ::accept(fd_, nullptr, nullptr);
    if (connection < 0) return false;
    ::close(connection);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Result {
  int status = -1;  // exit code, -1 when the program did not exit by itself
  std::string out, err;
};

// A folder of stand-ins for the commands that set-up, builds and test runs
// start with; each writes its name into `marks` and fails.
class ToolHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/tool_help_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    bin_ = folder_ + "/bin";
    marks_ = folder_ + "/marks";
    ASSERT_EQ(mkdir(bin_.c_str(), 0700), 0);
    for (const char* name : {"cmake", "ctest", "ninja", "make", "clang", "clang++", "clang-format", "apt-get",
                             "apt", "dpkg-query", "sudo", "xvfb-run", "Xvfb"}) {
      const std::string path = bin_ + "/" + name;
      std::ofstream script(path);
      script << "#!/bin/sh\necho " << name << " >>'" << marks_ << "'\nexit 1\n";
      script.close();
      ASSERT_EQ(chmod(path.c_str(), 0700), 0);
    }
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  // Runs `program arguments` without a display, the stand-ins first in PATH
  // and `environment` (NAME=VALUE ...) set. `timeout` bounds a program that
  // would take the help for work to do.
  Result Run(const std::string& program, const std::string& arguments, const std::string& environment = "") {
    std::string interpreter;
    if (EndsWith(program, ".py")) interpreter = "python3 ";
    if (EndsWith(program, ".sh")) interpreter = "bash ";
    const std::string err = folder_ + "/stderr";
    const std::string command = "env -u DISPLAY PATH='" + bin_ + "':\"$PATH\" " + environment +
                                " timeout 60 " + interpreter + "'" + program + "' " + arguments + " 2>'" +
                                err + "'";
    Result result;
    ::unlink(marks_.c_str());
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 124) result.status = WEXITSTATUS(status);
    result.err = ReadAll(err);
    return result;
  }

  // The stand-ins the last Run started, one name a line.
  std::string Marks() const { return ReadAll(marks_); }

  std::string folder_, bin_, marks_;
};

TEST_F(ToolHelpTest, EveryProgramAndScriptPrintsItsUsageAndStartsNothing) {
  const auto programs = Split(TOOL_PROGRAMS);
  ASSERT_GE(programs.size(), 9u);
  for (const std::string& program : programs) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(program + " " + flag);
      const Result r = Run(program, flag);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      // A program that loads the quote API sees its logger announce itself first.
      EXPECT_TRUE(HasUsage(r.out)) << r.out;
      EXPECT_EQ(Marks(), "") << "the help started work";
    }
  }
}

// An argument test.sh does not know is refused before any set-up or build:
// its usage goes to standard error, and the exit code is 2.
TEST_F(ToolHelpTest, TestScriptRefusesAnUnknownArgumentWithoutStarting) {
  for (const char* argument : {"--bogus", "build", "-- --help"}) {
    SCOPED_TRACE(argument);
    const Result r = Run(TEST_SCRIPT, argument);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(HasUsage(r.err)) << r.err;
    EXPECT_EQ(Marks(), "") << "the refusal started work";
  }
}

// view_demo's help names every option with its default and what each
// number of --period stands for.
TEST_F(ToolHelpTest, ViewDemoHelpNamesEveryOptionWithItsDefault) {
  std::string demo;
  for (const std::string& program : Split(TOOL_PROGRAMS))
    if (EndsWith(program, "/view_demo")) demo = program;
  if (demo.empty()) GTEST_SKIP() << "view_demo is not built";
  const Result r = Run(demo, "--help");
  ASSERT_EQ(r.status, 0);
  for (const char* text : {"--width N, --height N", "(1000 x 600)", "--bars N", "(240)", "--seed N", "(7)",
                           "--period N", "0 time-sharing", "1 one minute", "9 one day", "--rate", "(20)",
                           "--quotes N", "--screenshot FILE.png", "60 with --screenshot"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

// A bad value is refused with one line that names it and the usage line on
// standard error, and a non-zero exit code, before the program connects,
// listens, searches for windows, sets up or builds: the printer's port
// listens and must see no connection, the simulators must not say they
// listen, the scripts' stand-ins must leave no mark.
TEST_F(ToolHelpTest, BadValuesAreRefusedByNameBeforeAnythingStarts) {
  struct Case {
    const char* program;      // the end of its path
    const char* arguments;    // {port}: a port that listens
    const char* environment;  // NAME=VALUE set for the run
    int status;
    const char* line;  // the refusal, a whole line of standard error
  };
  const Case cases[] = {
      {"quote_printer", "--port {port} --count abc", "", 2,
       "quote_printer: --count wants a whole number from 0 to 1000000000, not \"abc\""},
      {"quote_printer", "--port {port} --count -1", "", 2,
       "quote_printer: --count wants a whole number from 0 to 1000000000, not \"-1\""},
      {"quote_printer", "--port {port} --count 3x", "", 2,
       "quote_printer: --count wants a whole number from 0 to 1000000000, not \"3x\""},
      {"quote_printer", "--count 3 --port -1", "", 2,
       "quote_printer: --port wants a whole number from 1 to 65535, not \"-1\""},
      {"quote_printer", "--port 65536", "", 2,
       "quote_printer: --port wants a whole number from 1 to 65535, not \"65536\""},
      {"quote_printer", "--count 3", "", 2, "quote_printer: --port is required"},
      {"quote_simulator", "--port -1", "", 2,
       "quote_simulator: --port wants a whole number from 0 to 65535, not \"-1\""},
      {"quote_simulator", "--rate fast", "", 2,
       "quote_simulator: --rate wants a number from 0 to 1000000, not \"fast\""},
      {"quote_simulator", "--rate inf", "", 2,
       "quote_simulator: --rate wants a number from 0 to 1000000, not \"inf\""},
      {"quote_simulator", "--seed 1.5", "", 2,
       "quote_simulator: --seed wants a whole number from 0 to 9223372036854775807, not \"1.5\""},
      {"quote_simulator", "--drop-after-login 0", "", 2,
       "quote_simulator: --drop-after-login wants a whole number from 1 to 3600000, not \"0\""},
      {"x11_window_tool", "place T 0 0 abc 10", "", 2,
       "x11_window_tool: place W wants a whole number from 1 to 32767, not \"abc\""},
      {"x11_window_tool", "place T 0 0 -5 10", "", 2,
       "x11_window_tool: place W wants a whole number from 1 to 32767, not \"-5\""},
      {"x11_window_tool", "place T x 0 10 10", "", 2,
       "x11_window_tool: place X wants a whole number from -32768 to 32767, not \"x\""},
      {"x11_window_tool", "wait T soon", "", 2,
       "x11_window_tool: wait SECONDS wants a number from 0 to 86400, not \"soon\""},
      {"view_demo", "--width 0", "", 2, "view_demo: --width wants a whole number from 1 to 8192, not \"0\""},
      {"view_demo", "--seed 7x", "", 2,
       "view_demo: --seed wants a whole number from 0 to 9223372036854775807, not \"7x\""},
      {"view_demo", "--rate 0", "", 2,
       "view_demo: --rate wants a number above 0, at most 1000000, not \"0\""},
      {"cloud_simulator.py", "--port -1", "", 2,
       "cloud_simulator.py: error: argument --port: wants a whole number from 0 to 65535, not \"-1\""},
      {"cloud_simulator.py", "--stall-seconds nan", "", 2,
       "cloud_simulator.py: error: argument --stall-seconds: wants a number from 0 to 86400, not \"nan\""},
      {"run_fuzz.sh", "abc", "", 2,
       "run_fuzz.sh: RUNS wants a whole number from -1 to 1000000000000, not \"abc\""},
      {"run_fuzz.sh", "", "FUZZ_JOBS=0", 2,
       "run_fuzz.sh: FUZZ_JOBS wants a whole number from 1 to 1024, not \"0\""},
      {"run_config_fuzz.sh", "-2", "", 2,
       "run_config_fuzz.sh: RUNS wants a whole number from -1 to 1000000000000, not \"-2\""},
      {"run.sh", "printer --count abc", "", 2,
       "run_demo: --count wants a whole number from 0 to 1000000000, not \"abc\""},
      {"run.sh", "printer --count 3 --rate fast", "", 2,
       "run_demo: --rate wants a number from 0 to 1000000, not \"fast\""},
      {"run.sh", "printer --verbose", "", 2, "run_demo: unknown argument \"--verbose\""},
      {"run.sh", "printer", "DEMO_QUOTES=-1", 2,
       "run_demo: DEMO_QUOTES wants a whole number from 0 to 1000000000, not \"-1\""},
      {"run.sh", "corvina --count 3", "", 2, "run_corvina: takes no arguments, not \"--count\""},
      {"run.sh", "", "DEMO_SECONDS=soon", 2,
       "run_corvina: DEMO_SECONDS wants a number from 0 to 3600, not \"soon\""},
      {"run.sh", "", "DEMO_SEED=-1", 2,
       "run_corvina: DEMO_SEED wants a whole number from 0 to 9223372036854775807, not \"-1\""},
      {"run.sh", "view", "JOBS=abc", 2, "run.sh: JOBS wants a whole number from 1 to 1024, not \"abc\""},
      {"run.sh", "view --width 0", "", 2,
       "run_view_demo: --width wants a whole number from 1 to 8192, not \"0\""},
      {"run.sh", "view --bars 10 --seed 7x", "", 2,
       "run_view_demo: --seed wants a whole number from 0 to 9223372036854775807, not \"7x\""},
      {"run.sh", "view --rate 0", "", 2,
       "run_view_demo: --rate wants a number above 0, at most 1000000, not \"0\""},
      {"run.sh", "view --screenshot", "", 2, "run_view_demo: --screenshot needs a value"},
      {"run.sh", "view --colour red", "", 2, "run_view_demo: unknown option \"--colour\""},
      {"test.sh", "", "JOBS=0", 2, "test.sh: JOBS wants a whole number from 1 to 1024, not \"0\""},
  };
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  for (const Case& c : cases) {
    const std::string program = Program(c.program);
    std::string arguments = c.arguments;
    const std::size_t placeholder = arguments.find("{port}");
    if (placeholder != std::string::npos) arguments.replace(placeholder, 6, std::to_string(listener.Port()));
    SCOPED_TRACE(std::string(c.environment) + " " + c.program + " " + arguments);
    if (program.empty()) {
      ADD_FAILURE() << c.program << " is not among the programs the test knows";
      continue;
    }
    const Result r = Run(program, arguments, c.environment);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.err, c.line)) << r.err;
    EXPECT_TRUE(HasUsage(r.err)) << r.err;
    EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot open the display"), std::string::npos) << r.err;
    EXPECT_FALSE(listener.Connected()) << "the refusal came after a connection";
    EXPECT_EQ(Marks(), "") << "the refusal started work";
  }
}

// Good values pass the same checks: run.sh hands the printer demo's
// arguments to its script, which takes them, and goes on to the set-up
// (whose first command is a stand-in here).
TEST_F(ToolHelpTest, GoodDemoArgumentsPassTheCheckAndReachTheSetUp) {
  for (const char* arguments : {"printer --count 3 --rate 0.5 --seed 7", "view --width 640", ""}) {
    SCOPED_TRACE(arguments);
    const Result r = Run(Program("run.sh"), arguments, "JOBS=2 DEMO_SECONDS=1.5");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(Marks(), "") << r.err;
    EXPECT_EQ(r.err.find("wants"), std::string::npos) << r.err;
  }
}

// The printer demo honours its arguments: --count 3 prints three quotes and
// ends, as `./run.sh printer --count 3` does after its build.
TEST_F(ToolHelpTest, PrinterDemoStopsAfterTheQuotesItWasAskedFor) {
  if (Program("quote_printer").empty() || Program("quote_simulator").empty())
    GTEST_SKIP() << "the printer or the simulator is not built";
  const Result r = Run(Program("run_demo.sh"), "--count 3 --rate 50", "BUILD_DIR='" BUILD_DIR "'");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(CountLinesWith(r.out, "  last "), 3) << r.out;
  EXPECT_NE(r.out.find("the printer stops after 3 quotes"), std::string::npos) << r.out;
}

}  // namespace
