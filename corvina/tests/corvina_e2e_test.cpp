// The real program on an X display of its own (the test runs under
// xvfb-run) against the quote simulator and the HTTPS cloud simulator: it
// starts, shows its windows, takes live quotes and ends with exit code 0 when
// asked to close the way a window manager asks.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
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
        cloud_(std::make_unique<CloudSimulator>(
            std::vector<std::string>{"--log", (dir_ / "cloud-requests.log").string()})) {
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

  // Replaces the cloud simulator by one started with `arguments` as well.
  void UseCloud(std::vector<std::string> arguments) {
    cloud_.reset();
    arguments.insert(arguments.end(), {"--log", (dir_ / "cloud-requests.log").string()});
    cloud_ = std::make_unique<CloudSimulator>(arguments);
  }

  // Runs the program as `user` (uid and gid) in place of the test's own.
  void RunAs(uid_t uid, gid_t gid) {
    runAsUid_ = uid;
    runAsGid_ = gid;
  }

  void Start(int windowWaitSeconds = 60) {
    ASSERT_TRUE(quotes_->Start());
    std::ofstream(dir_ / "cfg.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
                                    << "  <quote ip=\"127.0.0.1\" port=\"" << quotes_->Port()
                                    << "\" username=\"demo\" password=\"demo\"/>\n"
                                    << "  <banner id=\"demo-app\" key=\"demo-key\" productID=\"1\" "
                                       "channel_name=\"演示\" reg_class=\"demo\"/>\n</root>\n";
    std::string caFile = cloud_->CaFile();
    std::string xAuthority = ::getenv("XAUTHORITY") != nullptr ? ::getenv("XAUTHORITY") : "";
    std::string libraries;
    std::vector<std::pair<std::string, std::string>> sanitizerOptions;
    if (runAsUid_ != static_cast<uid_t>(-1)) {
      // What the other user needs from the test's private folders: the CA
      // file, the X server's key, the build's own libraries and the
      // sanitizers' suppression files (the checkout may lie where it cannot
      // read), as copies it may read.
      caFile = ReadableCopy(caFile);
      if (!xAuthority.empty()) xAuthority = ReadableCopy(xAuthority);
      libraries = CopyBuildLibraries();
      for (const char* variable : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* options = ::getenv(variable); options != nullptr) {
          sanitizerOptions.emplace_back(variable, WithReadableSuppressions(options, dir_ / variable));
        }
      }
    }
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (runAsUid_ != static_cast<uid_t>(-1) &&
          (::setgroups(0, nullptr) != 0 || ::setgid(runAsGid_) != 0 || ::setuid(runAsUid_) != 0)) {
        ::_exit(125);
      }
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::setenv("CORVINA_CLOUD_URL", cloud_->Base().c_str(), 1);
      ::setenv("CORVINA_CLOUD_CA_BUNDLE", caFile.c_str(), 1);
      if (!xAuthority.empty()) ::setenv("XAUTHORITY", xAuthority.c_str(), 1);
      if (!libraries.empty()) ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
      for (const auto& [variable, options] : sanitizerOptions) ::setenv(variable.c_str(), options.c_str(), 1);
      // The program draws on the X server this test shares with it, whatever
      // platform the other tests run Qt on.
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::execl("./Corvina", "Corvina", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_EQ(WindowTool("wait '" + kMainWindowTitle + "' " + std::to_string(windowWaitSeconds)), 0)
        << "the main window did not appear";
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

  // Copies of the libraries that the program loads from outside the system's
  // folders, in a folder of their own (a library keeps its log beside
  // itself); that folder.
  std::string CopyBuildLibraries() const {
    const fs::path folder = dir_ / "lib";
    fs::create_directories(folder);
    std::string listed;
    if (std::FILE* pipe = ::popen(("ldd '" + (dir_ / "Corvina").string() + "'").c_str(), "r")) {
      char buffer[512];
      for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) listed.append(buffer, n);
      ::pclose(pipe);
    }
    for (size_t at = listed.find("=> /"); at != std::string::npos; at = listed.find("=> /", at + 1)) {
      const size_t start = at + 3;
      const std::string path = listed.substr(start, listed.find(' ', start) - start);
      if (path.rfind("/lib", 0) != 0 && path.rfind("/usr/", 0) != 0) ReadableCopy(path, folder);
    }
    return folder.string();
  }

  // A sanitizer's `options` (as in TSAN_OPTIONS) with the suppression file
  // they name replaced by a copy in `folder` that every user may read.
  std::string WithReadableSuppressions(const std::string& options, const fs::path& folder) const {
    static const std::string kKey = "suppressions=";
    static const char kSeparators[] = ": ,\t\n\r";
    std::string result;
    for (size_t start = 0; start <= options.size();) {
      size_t end = options.find_first_of(kSeparators, start);
      if (end == std::string::npos) end = options.size();
      std::string option = options.substr(start, end - start);
      if (option.rfind(kKey, 0) == 0 && option.size() > kKey.size()) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        option = kKey + ReadableCopy(option.substr(kKey.size()), folder);
      }
      result += option;
      if (end < options.size()) result += options[end];
      start = end + 1;
    }
    return result;
  }

  // A copy of `path` in `folder` (the working folder) that every user may
  // read.
  std::string ReadableCopy(const std::string& path, const fs::path& folder = fs::path()) const {
    const fs::path copy = (folder.empty() ? dir_ : folder) / fs::path(path).filename();
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    return copy.string();
  }

  fs::path dir_;
  std::unique_ptr<CloudSimulator> cloud_;
  std::unique_ptr<quotesim::QuoteSimulator> quotes_;
  pid_t pid_ = -1;
  uid_t runAsUid_ = static_cast<uid_t>(-1);
  gid_t runAsGid_ = static_cast<gid_t>(-1);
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

// What the program does with a hostile cloud service, start to close: the
// main window shows (the start-up is bounded whatever the service does), the
// program ends with 0, and what it fetched, kept and logged stays within
// the bounds. Peak memory and the time to the window are measured by
// tools/cloud_simulator/measure_hostile_starts.py, not here.
// What is at ./banner when the program starts.
enum class LeftOver {
  kNothing,
  kBomb,            // an SVGZ bomb that an earlier run left in the folder
  kLinkToAFolder,   // a symbolic link to a folder with a picture in it
  kReadOnlyFolder,  // a folder the program may write to but not empty: it
                    // holds an old file and a read-only folder with one
};

struct HostileCase {
  const char* name;
  std::vector<std::string> cloudArguments;
  LeftOver leftOver;
  bool pressBanner;  // the banner window is clicked
  // Checks of a running program: the simulator's request log, the program's
  // log, the banner folder and the window list.
  std::function<void(const std::string& requests, const std::string& log, const fs::path& banners,
                     const std::string& windows)>
      check;
};

// gtest shows a case by its name.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The lines of `log` that the program wrote: those that begin with its time
// stamp ("YYYY-MM-DD hh:mm:ss mmm [") but not with the one that the cloud
// simulator forges, and the logger's own timing of a slow write.
std::string ProgramLogLinesOfItsOwn(const std::string& log) {
  std::string own;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find("\r\n", start);
    end = end == std::string::npos ? log.size() : end + 2;
    const std::string line = log.substr(start, end - start);
    const bool stamped = line.size() > 24 && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
                         line[13] == ':' && line[16] == ':' && line[19] == ' ' && line[23] == ' ' &&
                         line[24] == '[';
    const bool timing = line.rfind("t1 = ", 0) == 0;
    if ((stamped && line.rfind("2026-12-15 08:00:00 000", 0) != 0) || timing) own += line;
    start = end;
  }
  return own;
}

std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

const HostileCase kHostileCases[] = {
    {"StallingImages",
     {"--scenario", "stalls", "--stall-seconds", "200"},
     LeftOver::kNothing,
     false,
     [](const std::string& requests, const std::string& log, const fs::path&, const std::string&) {
       // 30 s of budget, each stalled transfer ends after 10 s below the low
       // speed: three or four of the ten are tried.
       EXPECT_LE(Count(requests, "\"GET /files/"), 4u) << requests;
       EXPECT_NE(log.find("banner downloads stopped: the budget of one start (30000 ms"), std::string::npos)
           << log;
     }},
    {"TricklingImages",
     {"--scenario", "trickles", "--stall-seconds", "200"},
     LeftOver::kNothing,
     false,
     [](const std::string& requests, const std::string& log, const fs::path&, const std::string&) {
       EXPECT_LE(Count(requests, "\"GET /files/"), 2u) << requests;
       EXPECT_NE(log.find("banner downloads stopped"), std::string::npos) << log;
     }},
    {"SixteenMiBFilesInNumbers",
     {"--scenario", "hugefiles"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path& banners, const std::string&) {
       // Four files of 16 MiB - 1 fit in the 64 MiB of one start.
       std::uintmax_t total = 0;
       for (const std::string& name : FileNames(banners)) total += fs::file_size(banners / name);
       EXPECT_EQ(FileNames(banners).size(), 4u);
       EXPECT_LE(total, 64u << 20);
       EXPECT_NE(log.find("download failed: size limit exceeded"), std::string::npos) << log;
     }},
    {"TwentyLargePngs",
     {"--scenario", "bigpngs"},
     LeftOver::kNothing,
     false,
     [](const std::string& requests, const std::string& log, const fs::path& banners, const std::string&) {
       EXPECT_EQ(Count(requests, "\"GET /files/"), 10u) << requests;
       EXPECT_EQ(FileNames(banners).size(), 10u);
       EXPECT_NE(log.find("cloud answer: 10 records beyond the 10 asked for are ignored"), std::string::npos)
           << log;
     }},
    {"ALyingIcon",
     {"--scenario", "lyingicon"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path&, const std::string&) {
       EXPECT_NE(log.find("b-lying.ico is not a PNG, JPEG, GIF or BMP file"), std::string::npos) << log;
     }},
    {"AnSvgzBombNowAndFromAnEarlierRun",
     {"--scenario", "svgzbomb", "--bomb-megabytes", "1024"},
     LeftOver::kBomb,
     false,
     [](const std::string&, const std::string& log, const fs::path& banners, const std::string&) {
       EXPECT_EQ(FileNames(banners), (std::vector<std::string>{"a-good.png", "b-bomb.svgz"}));
       EXPECT_NE(log.find("b-bomb.svgz is not a PNG, JPEG, GIF or BMP file"), std::string::npos) << log;
       EXPECT_EQ(log.find("left-over.svgz"), std::string::npos) << log;
     }},
    {"AnErrorStatusWithASwitchOnBody",
     {"--channel", "500json"},
     LeftOver::kNothing,
     false,
     [](const std::string& requests, const std::string& log, const fs::path&, const std::string& windows) {
       EXPECT_EQ(requests.find("BannersConfig"), std::string::npos) << requests;
       EXPECT_NE(log.find("cloud request failed: HTTP status 500"), std::string::npos) << log;
       EXPECT_NE(log.find("请求产品渠道配置失败！！"), std::string::npos) << log;
       EXPECT_EQ(windows.find("\t" + kBannerWindowTitle + "\n"), std::string::npos) << windows;
     }},
    {"AnHttpBannerLink",
     {"--scenario", "httplink"},
     LeftOver::kNothing,
     true,
     [](const std::string&, const std::string& log, const fs::path&, const std::string&) {
       // The key would have left in clear: nothing is opened.
       EXPECT_NE(log.find("banner link refused, not an https link (scheme \"http\")"), std::string::npos)
           << log;
     }},
    {"ManyEmptyRecords",
     {"--scenario", "emptyrecords"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path&, const std::string&) {
       EXPECT_EQ(Count(log, "下载文件错误"), 10u);
       EXPECT_NE(log.find("cloud answer: 299990 records beyond the 10 asked for are ignored"),
                 std::string::npos)
           << log.substr(0, 4096);
     }},
    // A 600 x 300 PNG with 900 zTXt chunks that inflate to 7 GB of text.
    {"APngWithManyTextChunks",
     {"--scenario", "pngtext"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path& banners, const std::string&) {
       EXPECT_EQ(FileNames(banners), std::vector<std::string>{"a-text.png"});
       EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
     }},
    // Three progressive 4096 x 4096 JPEGs of 100,001 scans each.
    {"ProgressiveJpegsOfManyScans",
     {"--scenario", "jpegscans"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path& banners, const std::string&) {
       EXPECT_EQ(FileNames(banners).size(), 3u);
       EXPECT_EQ(Count(log, "is a JPEG of more than 64 scans"), 3u) << log;
     }},
    // A JPEG of 100,000 scans whose marker structure breaks before the first
    // (an empty comment and a stray byte) or after it (an application
    // segment of length 0): the reader would step over the break.
    {"AJpegWithAStrayByte",
     {"--scenario", "jpegstray"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path&, const std::string&) {
       EXPECT_NE(
           log.find("banner image skipped: scans.jpg is a JPEG whose markers cannot be read to its end"),
           std::string::npos)
           << log;
       EXPECT_EQ(Count(log, "[ERROR]"), 1u) << log;
     }},
    {"AJpegWithAnApplicationSegmentOfLengthZero",
     {"--scenario", "jpegemptyapp"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path&, const std::string&) {
       EXPECT_NE(
           log.find("banner image skipped: scans.jpg is a JPEG whose markers cannot be read to its end"),
           std::string::npos)
           << log;
       EXPECT_EQ(Count(log, "[ERROR]"), 1u) << log;
     }},
    // Decoding that would go on for minutes stops with the start's budget:
    // a 4.2 MB GIF whose codes go on past its 4096 x 4096 frame, a 1 x 1 PNG
    // whose image data inflate to 15 GiB.
    {"AGifWhoseCodesGoOnPastItsFrame",
     {"--scenario", "giflzw"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path&, const std::string&) {
       EXPECT_NE(
           log.find("banner image skipped: codes.gif, the decoding time of one start (10000 ms) ran out "
                    "while it was read"),
           std::string::npos)
           << log;
       EXPECT_EQ(Count(log, "[ERROR]"), 1u) << log;
     }},
    {"APngWhoseImageDataInflateToGigabytes",
     {"--scenario", "pngidat"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path&, const std::string&) {
       EXPECT_NE(
           log.find("banner image skipped: inflating.png, the decoding time of one start (10000 ms) ran "
                    "out while it was read"),
           std::string::npos)
           << log;
       EXPECT_EQ(Count(log, "[ERROR]"), 1u) << log;
     }},
    // 100,000 comment segments (15 MB) in a 600 x 300 JPEG: left out before
    // the reader, the picture shown.
    {"AJpegWithManyComments",
     {"--scenario", "jpegcomments"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path& banners, const std::string&) {
       EXPECT_EQ(FileNames(banners), std::vector<std::string>{"comments.jpg"});
       EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
     }},
    // Everything at once: both queries answered just within their time,
    // the GIF above, then nine downloads that stall.
    {"TheSlowestStart",
     {"--scenario", "gifandstalls", "--answer-delay", "9.5", "--stall-seconds", "200"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path&, const std::string&) {
       EXPECT_NE(log.find("banner downloads stopped: the budget of one start (30000 ms"), std::string::npos)
           << log;
       EXPECT_NE(
           log.find("banner image skipped: a-codes.gif, the decoding time of one start (10000 ms) ran out "
                    "while it was read"),
           std::string::npos)
           << log;
     }},
    {"TwoRecordsUnderOneName",
     {"--scenario", "samename"},
     LeftOver::kNothing,
     false,
     [](const std::string& requests, const std::string& log, const fs::path& banners, const std::string&) {
       // The first record's picture, and no request for the second's.
       EXPECT_EQ(FileNames(banners), std::vector<std::string>{"same.png"});
       EXPECT_EQ(Count(requests, "\"GET /files/same.png"), 1u) << requests;
       EXPECT_EQ(Count(requests, "\"GET /files/same-2.png"), 0u) << requests;
       EXPECT_NE(log.find("banner image name \"same.png\" is taken by an earlier record of this answer"),
                 std::string::npos)
           << log;
       EXPECT_EQ(Count(log, "下载文件错误"), 1u) << log;
     }},
    {"ATopDownBmp",
     {"--scenario", "topdownbmp"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path& banners, const std::string&) {
       EXPECT_EQ(FileNames(banners), std::vector<std::string>{"a-top-down.bmp"});
       // Shown: no line says it was skipped (every skip says so).
       EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
     }},
    {"AChannelAnswerThatForgesLogLines",
     {"--channel", "forgedlines"},
     LeftOver::kNothing,
     false,
     [](const std::string&, const std::string& log, const fs::path&, const std::string&) {
       EXPECT_NE(
           log.find("json parse error: not json\\r\\n2026-12-15 08:00:00 000 [ERROR] CloudConfig.cpp(1): "
                    "forged by the server\\r\\n"),
           std::string::npos)
           << log;
     }},
    {"AnImageNameWithCrLf",
     {"--scenario", "crlfname"},
     LeftOver::kNothing,
     false,
     [](const std::string& requests, const std::string& log, const fs::path& banners, const std::string&) {
       EXPECT_EQ(FileNames(banners), std::vector<std::string>{"a-good.png"});
       EXPECT_EQ(Count(requests, "\"GET /files/"), 1u) << requests;
       EXPECT_NE(log.find("banner image name refused (a path or control characters): \"b.png\\r\\n2026-12-15 "
                          "08:00:00 000 [ERROR] CloudConfig.cpp(1): forged by the server\""),
                 std::string::npos)
           << log;
       EXPECT_NE(
           log.find("banner image name refused (a path or control characters): \"c.png\\r\\nforged.png\""),
           std::string::npos)
           << log;
     }},
    // A link is removed, not followed: what it points to stays as it was
    // and is not shown.
    {"ABannerFolderThatIsALink",
     {},
     LeftOver::kLinkToAFolder,
     false,
     [](const std::string&, const std::string& log, const fs::path& banners, const std::string&) {
       EXPECT_FALSE(fs::is_symlink(banners));
       EXPECT_EQ(FileNames(banners).size(), 3u);
       EXPECT_EQ(FileNames(banners.parent_path() / "elsewhere"), std::vector<std::string>{"old.svgz"});
       EXPECT_EQ(ReadFile(banners.parent_path() / "elsewhere" / "old.svgz"), "old");
       EXPECT_EQ(log.find("old.svgz"), std::string::npos) << log;
       EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
     }},
    // The program could write its downloads into the folder, but it could
    // not empty it: nothing is fetched and nothing is written there.
    {"ABannerFolderThatCannotBeEmptied",
     {},
     LeftOver::kReadOnlyFolder,
     false,
     [](const std::string& requests, const std::string& log, const fs::path& banners, const std::string&) {
       EXPECT_EQ(FileNames(banners / "locked"), std::vector<std::string>{"old.svgz"});
       for (const std::string& name : FileNames(banners)) {
         EXPECT_TRUE(name == "locked" || name == "left-over.svgz") << name;
       }
       EXPECT_EQ(Count(requests, "\"GET /files/"), 0u) << requests;
       EXPECT_NE(log.find("banner folder not emptied: "), std::string::npos) << log;
       EXPECT_NE(log.find("banner downloads skipped: the banner folder could not be emptied"),
                 std::string::npos)
           << log;
       EXPECT_NE(log.find("banner window: nothing is loaded, the banner folder could not be emptied"),
                 std::string::npos)
           << log;
       EXPECT_EQ(log.find("left-over.svgz"), std::string::npos) << log;
     }},
};

class CorvinaHostileCloudTest : public CorvinaEndToEndTest,
                                public ::testing::WithParamInterface<HostileCase> {};

TEST_P(CorvinaHostileCloudTest, StartsWithinItsBoundsAndEndsCleanly) {
  const HostileCase& c = GetParam();
  UseCloud(c.cloudArguments);
  if (c.leftOver == LeftOver::kLinkToAFolder) {
    fs::create_directories(dir_ / "elsewhere");
    std::ofstream(dir_ / "elsewhere" / "old.svgz") << "old";
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "banner");
  }
  if (c.leftOver == LeftOver::kReadOnlyFolder) {
    fs::create_directories(dir_ / "banner" / "locked");
    std::ofstream(dir_ / "banner" / "left-over.svgz") << "old";
    std::ofstream(dir_ / "banner" / "locked" / "old.svgz") << "old";
    fs::permissions(dir_ / "banner" / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                                    fs::perms::group_read | fs::perms::group_exec |
                                                    fs::perms::others_read | fs::perms::others_exec);
    if (::geteuid() == 0) {
      // Root empties any folder: the program runs as nobody, who may write
      // the working folder (its log) and the banner folder, but not the
      // read-only folder in it.
      const passwd* nobody = ::getpwnam("nobody");
      ASSERT_NE(nobody, nullptr);
      fs::permissions(dir_, fs::perms::all);
      fs::permissions(dir_ / "banner", fs::perms::all);
      RunAs(nobody->pw_uid, nobody->pw_gid);
    }
  }
  if (c.leftOver == LeftOver::kBomb) {
    // What a run that aborted on the bomb would have left behind.
    fs::create_directories(dir_ / "banner");
    const std::string command =
        "python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import cloud_simulator; "
        "sys.stdout.buffer.write(cloud_simulator.svgz_bomb(1024))' '" +
        fs::path(CORVINA_CLOUD_SIMULATOR).parent_path().string() + "' > '" +
        (dir_ / "banner" / "left-over.svgz").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Well beyond the bound of the start-up (75 s) on a loaded machine.
  Start(150);
  // The banner window is shown right after the main window.
  if (c.pressBanner) {
    ASSERT_EQ(WindowTool("wait '" + kBannerWindowTitle + "' 30"), 0);
  }
  std::string windows;
  ASSERT_EQ(WindowTool("list", &windows), 0);
  if (c.pressBanner) {
    // A press in the middle of the banner window, as a user's click.
    const size_t title = windows.find("\t" + kBannerWindowTitle + "\n");
    ASSERT_NE(title, std::string::npos) << windows;
    const size_t start = windows.rfind('\t', title - 1) + 1;
    unsigned width = 0, height = 0;
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(windows.c_str() + start, "%ux%u+%d+%d", &width, &height, &x, &y), 4) << windows;
    const std::string click = "xdotool mousemove " + std::to_string(x + static_cast<int>(width) / 2) + " " +
                              std::to_string(y + static_cast<int>(height) / 2) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      return ProgramLog().find("banner link refused") != std::string::npos;
    })) << ProgramLog();
  }
  const std::string log = ProgramLog();
  c.check(ReadFile(dir_ / "cloud-requests.log"), log, dir_ / "banner", windows);
  if (c.leftOver == LeftOver::kBomb) {
    EXPECT_FALSE(fs::exists(dir_ / "banner" / "left-over.svgz"));
  }
  // Every line of the log is one the program wrote.
  EXPECT_EQ(ProgramLogLinesOfItsOwn(log), log);
  ASSERT_EQ(WindowTool("close '" + kMainWindowTitle + "'"), 0);
  EXPECT_EQ(WaitForExit(60s), 0);
  // The test may remove what the other user left.
  if (fs::exists(dir_ / "banner")) fs::permissions(dir_ / "banner", fs::perms::owner_all);
  if (fs::exists(dir_ / "banner" / "locked"))
    fs::permissions(dir_ / "banner" / "locked", fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(HostileCloud, CorvinaHostileCloudTest, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
