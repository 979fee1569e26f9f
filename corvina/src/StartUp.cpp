/*
 * Runs start-up in a fixed order: cloud environment, configuration file, optional banner
 * configuration, quote session, main window and subscription, then the Qt event loop. A
 * configuration or session failure is logged, shown through the warning callback, and returns -1
 * before any window exists. A failed subscription is only logged. The QApplication lives on this
 * function's stack, so every widget here must be gone before the function returns.
 */
#include "StartUp.h"

#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "BannerWidgetClass.h"
#include "CloudConfig.h"
#include "Config.h"
#include "Corvina.h"
#include "Halvern.h"
#include "wyncote/Logger.h"

namespace {

constexpr char kConfigPath[] = "./cfg.xml";

const QString kWarningTitle = QStringLiteral("警告");
const QString kConfigFailureText = QStringLiteral("读取配置文件失败，程序退出");
const QString kQuoteFailureText = QStringLiteral("行情连接失败,程序退出");

constexpr int kStartUpFailure = -1;

}  // namespace

void ShowStartUpWarning(const QString& text) {
  QMessageBox::warning(nullptr, kWarningTitle, text, QMessageBox::Ok, QMessageBox::NoButton);
}

int RunCorvina(int argc, char** argv, const WarningBox& warning) {
  // The application object must exist before any widget or message box, including the warning
  // shown when start-up fails.
  QApplication application(argc, argv);

  // The cloud service may be pointed elsewhere before the first request.
  ApplyCloudEnvironment();
  Config& config = Config::GetInstance();
  config.SetChannelRequest([](Config& loaded) { loaded.RequestChannelConfig(); });
  // When loading fails, neither the session nor the window has been created yet, so returning here
  // leaves nothing to tear down.
  if (!config.Load(kConfigPath)) {
    WRITE_LOG(LOG_LEVEL_ERROR, "读取配置文件失败，程序退出");
    warning(kConfigFailureText);
    return kStartUpFailure;
  }
  if (config.bannerSwitch) config.RequestBannerConfig();

  Halvern* session = Halvern::GetInstance();
  if (!session->Init()) {
    WRITE_LOG(LOG_LEVEL_ERROR, "行情初始化失败，程序退出");
    warning(kQuoteFailureText);
    return kStartUpFailure;
  }

  auto window = std::make_unique<Corvina>(nullptr, session);
  // The banner is created only when the switch is on, the same condition under which its
  // configuration was requested.
  if (config.bannerSwitch) window->SetBannerWindow(new BannerWidgetClass(window.get()));
  window->setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                         Qt::WindowCloseButtonHint);
  // The banner is shown only after the main window has been maximized.
  window->showMaximized();
  if (QWidget* banner = window->BannerWindow()) banner->show();

  // Without a subscription the list stays without live quotes; the program
  // runs on, and the log says why.
  if (!session->Subscribe()) {
    WRITE_LOG(LOG_LEVEL_ERROR, "行情订阅失败，列表不会收到实时行情");
  }

  const int exitCode = application.exec();
  // Destroys the window while the application still exists. The window was created after the
  // application, so it would also be destroyed first at scope exit.
  window.reset();
  return exitCode;
}
