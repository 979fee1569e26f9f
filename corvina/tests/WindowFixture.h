// Shared set-up of the widget tests: one offscreen application per test
// program, a session filled with the store fixture, and a scratch working
// directory (the window removes ./banner and the list reads ./rc from it).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "Corvina.h"
#include "Halvern.h"
#include "StoreFixture.h"

namespace fixture {

constexpr int kShortWaitMs = 50;
constexpr std::uint64_t kNoTickTask = 0;

inline QApplication& Application() {
  static int argc = 1;
  static char name[] = "corvina_window_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until `done` holds or five seconds have passed.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

inline void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

class WidgetTest : public ::testing::Test {
 protected:
  WidgetTest() : session(kShortWaitMs, kNoTickTask) {
    Application();
    Corvina::LoadResources();
    Fill(session);
  }

  void SetUp() override {
    ASSERT_TRUE(scratch.isValid());
    previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(scratch.path()));
  }
  void TearDown() override { QDir::setCurrent(previous); }

  // Writes the row icons from the program's resources into ./rc.
  static void InstallRowIcons() {
    QDir().mkpath(QStringLiteral("rc"));
    for (const char* name : {"up.png", "down.png"}) {
      const QString target = QStringLiteral("rc/") + QString::fromLatin1(name);
      QFile::remove(target);
      ASSERT_TRUE(QFile::copy(QStringLiteral(":/Corvina/rc/") + QString::fromLatin1(name), target));
      QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }
  }

  Halvern session;
  QTemporaryDir scratch;
  QString previous;
};

}  // namespace fixture
