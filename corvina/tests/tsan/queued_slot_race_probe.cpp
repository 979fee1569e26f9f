// A deliberate data race between a slot that Qt runs on the application
// thread (a queued functor call) and a std::thread, for the ThreadSanitizer
// build only: the sanitizer must report it with the suppressions of the
// ThreadSanitizer pass applied. Suppressions that named a frame of every
// queued call would hide exactly the races between the quote threads and the
// window.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <thread>

namespace {

int g_shared = 0;

// Named functions, so that the report shows which side is which.
__attribute__((noinline)) void WriteFromQueuedSlot() { g_shared = 1; }
__attribute__((noinline)) void WriteFromStdThread() { g_shared = 2; }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QObject receiver;
  std::thread poster([&receiver] {
    QMetaObject::invokeMethod(
        &receiver,
        [] {
          WriteFromQueuedSlot();
          QCoreApplication::quit();
        },
        Qt::QueuedConnection);
    // Not ordered with the slot: the race.
    WriteFromStdThread();
  });
  // A bound on the run should the queued call never come.
  QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
  const int result = app.exec();
  poster.join();
  std::printf("queued_slot_race_probe: the race was not reported (exit %d, value %d)\n", result, g_shared);
  return result;
}
