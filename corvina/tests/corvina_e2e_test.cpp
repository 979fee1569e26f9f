// The real program on an X display of its own (the test runs under
// xvfb-run) against the quote simulator and the HTTPS cloud simulator: it
// starts, shows its windows, takes live quotes and ends with exit code 0 when
// asked to close the way a window manager asks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CloudSimulator.h"
#include "platform/CodePage.h"
#include "quotesim/QuoteSimulator.h"
#include "testsupport/Wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kMainWindowTitle = "期货行情软件";
const std::string kBannerWindowTitle = " ";

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Runs the window tool; returns its exit status, its output in `out`.
int WindowTool(const std::string& arguments, std::string* out = nullptr) {
  const std::string command = std::string("'") + CORVINA_X11_WINDOW_TOOL + "' " + arguments;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CorvinaEndToEndTest : public ::testing::Test {
 protected:
  CorvinaEndToEndTest()
      : dir_(fs::temp_directory_path() / ("corvina_e2e_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        cloud_({"--log", (dir_ / "cloud-requests.log").string()}) {
    fs::create_directories(dir_ / "rc");
    for (const char* icon : {"up.png", "down.png"}) {
      fs::copy_file(fs::path(CORVINA_ICON_FOLDER) / icon, dir_ / "rc" / icon);
    }
    // The program keeps its logs beside itself: a copy of its own keeps
    // them apart from other runs.
    fs::copy_file(CORVINA_PROGRAM, dir_ / "Corvina");
    quotesim::Options options;
    options.quote_rate = 5;
    quotes_ = std::make_unique<quotesim::QuoteSimulator>(options);
  }
  ~CorvinaEndToEndTest() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    quotes_.reset();
    fs::remove_all(dir_);
  }

  void Start() {
    ASSERT_TRUE(quotes_->Start());
    std::ofstream(dir_ / "cfg.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
                                    << "  <quote ip=\"127.0.0.1\" port=\"" << quotes_->Port()
                                    << "\" username=\"demo\" password=\"demo\"/>\n"
                                    << "  <banner id=\"demo-app\" key=\"demo-key\" productID=\"1\" "
                                       "channel_name=\"演示\" reg_class=\"demo\"/>\n</root>\n";
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::setenv("CORVINA_CLOUD_URL", cloud_.Base().c_str(), 1);
      ::setenv("CORVINA_CLOUD_CA_BUNDLE", cloud_.CaFile().c_str(), 1);
      // The program draws on the X server this test shares with it, whatever
      // platform the other tests run Qt on.
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::execl("./Corvina", "Corvina", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_EQ(WindowTool("wait '" + kMainWindowTitle + "' 60"), 0) << "the main window did not appear";
  }

  // Waits (bounded) for the program to end; its exit status, or -1000.
  int WaitForExit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1000;
  }

  bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  std::string ProgramLog() const {
    std::string all;
    if (!fs::exists(dir_ / "Logs")) return all;
    for (const auto& entry : fs::directory_iterator(dir_ / "Logs")) {
      all += platform::AnsiCodePageToUtf8(ReadFile(entry.path()));
    }
    return all;
  }

  fs::path dir_;
  CloudSimulator cloud_;
  std::unique_ptr<quotesim::QuoteSimulator> quotes_;
  pid_t pid_ = -1;
};

TEST_F(CorvinaEndToEndTest, ShowsLiveQuotesAndEndsOnACloseRequest) {
  Start();
  ASSERT_TRUE(Running());

  // The cloud service saw the channel request, then the banner request.
  const std::string requests = ReadFile(dir_ / "cloud-requests.log");
  const size_t channel = requests.find("GET /1.1/classes/ChannelsConfig?where=%7B%22productID%22%3A1%7D");
  const size_t banners = requests.find("GET /1.1/classes/BannersConfig?where=%7B%22productID%22%3A1%7D");
  ASSERT_NE(channel, std::string::npos) << requests;
  ASSERT_NE(banners, std::string::npos) << requests;
  EXPECT_LT(channel, banners);

  // The list subscribed the simulator's contracts, and quotes flow.
  const std::vector<std::string> mainCodes = quotes_->MainContractCodes();
  ASSERT_FALSE(mainCodes.empty());
  EXPECT_TRUE(quotes_->WaitForSubscribed(mainCodes.front(), 20s));
  const std::vector<std::string> all = quotes_->AllContractCodes();
  for (const std::string& code : quotes_->SubscribedCodes()) {
    EXPECT_NE(std::find(all.begin(), all.end(), code), all.end()) << code;
  }
  const auto sentBefore = quotes_->GetCounters().quotes_sent;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return quotes_->GetCounters().quotes_sent > sentBefore; }));
  EXPECT_TRUE(Running());

  std::string windows;
  ASSERT_EQ(WindowTool("list", &windows), 0);
  EXPECT_NE(windows.find("\t" + kMainWindowTitle + "\n"), std::string::npos) << windows;
  EXPECT_NE(windows.find("600x300+"), std::string::npos) << "banner window\n" << windows;
  EXPECT_NE(windows.find("\t" + kBannerWindowTitle + "\n"), std::string::npos) << windows;

  // A screenshot of the whole screen that is not one flat colour.
  const fs::path shot = fs::current_path() / "corvina_e2e_screenshot.png";
  ASSERT_EQ(std::system(("import -window root '" + shot.string() + "'").c_str()), 0);
  QImage image(QString::fromStdString(shot.string()));
  ASSERT_FALSE(image.isNull());
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 7) {
    for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 20u);

  // The close request of a window manager, from outside.
  ASSERT_EQ(WindowTool("close '" + kMainWindowTitle + "'"), 0);
  EXPECT_EQ(WaitForExit(30s), 0);
  EXPECT_FALSE(fs::exists(dir_ / "banner"));
  EXPECT_EQ(ProgramLog().find("[ERROR]"), std::string::npos) << ProgramLog();
}

TEST_F(CorvinaEndToEndTest, AFailedSubscriptionKeepsItRunningAndSaysWhy) {
  quotes_->SetAnswerError(quotesim::method::kReqSubscribe, 1003, "拒绝订阅");
  Start();
  ASSERT_TRUE(quotes_->WaitForReceived(quotesim::method::kReqSubscribe, 1, 20s));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ProgramLog().find("行情订阅失败") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(ProgramLog().find("行情订阅失败"), std::string::npos) << ProgramLog();
  // Negative check: room for a crash after the failure; the program does
  // nothing later that the test could wait for.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(Running());
  ASSERT_EQ(WindowTool("close '" + kMainWindowTitle + "'"), 0);
  EXPECT_EQ(WaitForExit(30s), 0);
}

}  // namespace
