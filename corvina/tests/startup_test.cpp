// The program's start-up run in process: every failure before the window
// logs its lines, shows its warning and ends with -1, without hanging.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CloudConfig.h"
#include "StartUp.h"
#include "platform/CodePage.h"
#include "quotesim/QuoteSimulator.h"
#include "wyncote/Logger.h"

namespace {

namespace fs = std::filesystem;

const char kConfigFailure[] = "读取配置文件失败，程序退出";
const char kQuoteFailureLog[] = "行情初始化失败，程序退出";
const char kQuoteFailureBox[] = "行情连接失败,程序退出";

class StartUpTest : public ::testing::Test {
 protected:
  StartUpTest()
      : dir_(fs::temp_directory_path() / ("corvina_startup_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
    CLogger::GetInstance()->InitWithModulePath((dir_ / "Corvina").string());
    // Nothing answers here: the channel request fails at once.
    ::setenv(kCloudUrlVariable, "https://127.0.0.1:1", 1);
  }
  ~StartUpTest() override {
    ::unsetenv(kCloudUrlVariable);
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  void WriteConfig(const std::string& text) { std::ofstream(dir_ / "cfg.xml") << text; }

  // Runs the start-up; the warnings it shows are recorded instead.
  int Run() {
    char program[] = "Corvina";
    char* argv[] = {program, nullptr};
    return RunCorvina(1, argv, [this](const QString& text) { warnings_.push_back(text.toStdString()); });
  }

  std::string LogText() const {
    std::ifstream file(CLogger::GetInstance()->CurrentDayFilePath(), std::ios::binary);
    return platform::AnsiCodePageToUtf8(
        std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
  }

  // True when `lines` appear in the log in this order.
  bool LoggedInOrder(const std::vector<std::string>& lines) const {
    const std::string log = LogText();
    size_t at = 0;
    for (const std::string& line : lines) {
      at = log.find(line, at);
      if (at == std::string::npos) return false;
    }
    return true;
  }

  fs::path dir_;
  fs::path previous_;
  std::vector<std::string> warnings_;
};

TEST_F(StartUpTest, AnUnusableConfigurationEndsTheProgram) {
  std::string deep = "<?x><root><quote ip=\"127.0.0.1\" port=\"1\"/><banner/></root>";
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  const struct {
    std::string text;  // empty: no cfg.xml at all, or the folder below
    bool folder;       // cfg.xml is a folder
    std::vector<std::string> logged;
  } cases[] = {
      // The log names the file, and where it was looked for.
      {"", false, {"./cfg.xml: 配置文件不存在（" + dir_.string() + "/cfg.xml）", "XML需要root根元素"}},
      {"<config/>", false, {"XML需要root根元素"}},
      {"<root><banner/><!-- <quote ip=\"127.0.0.1\" port=\"1\"/></root>",
       false,
       {"./cfg.xml: XML格式错误，第1行", "没有找到quote节点"}},
      {"<root><banner id=\"a\"/></root>", false, {"没有找到quote节点"}},
      {"<root><quote ip=\"127.0.0.1\" port=\"1\"/></root>", false, {"没有找到banner节点"}},
      // Cut off inside the banner element: the parser's place is named.
      {"<root>\n<quote ip=\"127.0.0.1\" port=\"1\"/>\n<banner id=\"demo-app\" key=\"de",
       false,
       {"./cfg.xml: XML格式错误，第3行第23列："}},
      // A file that cannot be read is read as no file.
      {"", true, {"./cfg.xml: 配置文件是一个文件夹，无法读取", "XML需要root根元素"}},
      // Too deep for the parser's stack.
      {deep, false, {"./cfg.xml: 配置文件的元素嵌套超过64层，拒绝读取"}},
  };
  for (const auto& c : cases) {
    const std::string reason = c.logged.back();
    fs::remove_all(dir_ / "cfg.xml");
    if (c.folder) fs::create_directory(dir_ / "cfg.xml");
    if (!c.text.empty()) WriteConfig(c.text);
    warnings_.clear();
    EXPECT_EQ(Run(), -1) << reason;
    EXPECT_EQ(warnings_, std::vector<std::string>{kConfigFailure}) << reason;
    std::vector<std::string> lines = c.logged;
    lines.push_back(kConfigFailure);
    EXPECT_TRUE(LoggedInOrder(lines)) << reason << "\n" << LogText();
  }
}

TEST_F(StartUpTest, TheWarningIsTheStandardBoxWithItsTitleAndOneButton) {
  QString title, text;
  int buttons = 0;
  bool okButton = false;
  const WarningBox closeAfterLooking = [&](const QString& shown) {
    // Looks at the modal box once it is up, then presses its button.
    QTimer poll;
    int attempts = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) {
        if (++attempts > 500) QApplication::closeAllWindows();
        return;
      }
      poll.stop();
      title = box->windowTitle();
      text = box->text();
      buttons = static_cast<int>(box->buttons().size());
      okButton = box->standardButtons() == QMessageBox::Ok;
      box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    ShowStartUpWarning(shown);
  };
  char program[] = "Corvina";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(RunCorvina(1, argv, closeAfterLooking), -1);
  EXPECT_EQ(title.toStdString(), "警告");
  EXPECT_EQ(text.toStdString(), kConfigFailure);
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(okButton);
}

TEST_F(StartUpTest, AnUnreachableQuoteServerEndsTheProgram) {
  // A port that was free a moment ago and has no listener now.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  WriteConfig("<root><quote ip=\"127.0.0.1\" port=\"" + std::to_string(ntohs(address.sin_port)) +
              "\" username=\"demo\" password=\"demo\"/><banner id=\"a\" key=\"k\" productID=\"1\"/></root>");

  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(warnings_, std::vector<std::string>{kQuoteFailureBox});
  EXPECT_TRUE(LoggedInOrder({"请求产品渠道配置失败！！", kQuoteFailureLog})) << LogText();
}

TEST_F(StartUpTest, ARejectedLoginEndsTheProgram) {
  quotesim::QuoteSimulator server;
  ASSERT_TRUE(server.Start());
  server.SetRejectLogin(quotesim::error::kBadCredentials);
  WriteConfig("<root><quote ip=\"127.0.0.1\" port=\"" + std::to_string(server.Port()) +
              "\" username=\"demo\" password=\"wrong\"/><banner id=\"a\" key=\"k\" productID=\"1\"/></root>");

  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(warnings_, std::vector<std::string>{kQuoteFailureBox});
  // The step, the server and its answer come before the program's own line.
  const std::string refused = "login at 127.0.0.1:" + std::to_string(server.Port()) +
                              " refused by the server: error " +
                              std::to_string(quotesim::error::kBadCredentials) + ", \"用户名或密码错误\"";
  EXPECT_TRUE(LoggedInOrder({refused, kQuoteFailureLog})) << LogText();
  EXPECT_EQ(server.ReceivedCount(quotesim::method::kReqLogin), 1u);
  EXPECT_EQ(server.ReceivedCount(quotesim::method::kReqCommodityDetail), 0u);
}

}  // namespace
