// Memory and responsiveness of the desktop program's window while the
// contract on its detail page gets a burst of quotes.
//
// In one process, offscreen: the quote simulator on loopback, the real quote
// session (start-up, subscription), the real main window with its quote
// thread, the detail page of the first main contract open with its
// time-sharing chart loaded. The simulator then floods that contract with
// `--rate` quotes per second for `--seconds`; every 5 s a line gives the
// process's resident memory (VmRSS). At the end a close of the window is
// queued to the GUI thread from another thread, and the time until the GUI
// thread acts on it is printed (a GUI thread that fell behind reaches it only
// after everything queued before it). `--runs` repeats the whole; the summary
// gives the median, min and max of the growth and of the close delay, and the
// load average at the start and the end.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Corvina.h"
#include "Halvern.h"
#include "quotesim/QuoteSimulator.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kSampleMs = 5000;
// A close not acted on within this long is reported as such and the program
// ends there (the GUI thread may be inside one call that drains its queue).
constexpr int kCloseLimitMs = 60000;

struct Settings {
  double rate = 20000;
  int seconds = 30;
  int runs = 3;
};

double RssMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Run {
  double growthMiB = 0;
  double closeMs = 0;
};

Run RunOnce(const Settings& settings) {
  quotesim::Options options;
  options.quote_rate = 0;
  quotesim::QuoteSimulator server(options);
  Run result;
  if (!server.Start()) {
    std::fprintf(stderr, "detail_burst: quote simulator: %s\n", server.LastError().c_str());
    std::exit(1);
  }
  const quotesim::CommodityDefinition first = server.Commodities().front();
  std::string contractNo;
  for (const auto& contract : first.contracts) {
    if (contract.flags == 1) contractNo = contract.contract_no;
  }
  const std::string code =
      quotesim::QuoteSimulator::ContractCode(first.security_type, first.commodity_no, contractNo);

  Halvern session;
  if (!session.Init("127.0.0.1", server.Port(), "demo", "demo")) {
    std::fprintf(stderr, "detail_burst: the session did not start\n");
    std::exit(1);
  }
  auto* window = new Corvina(nullptr, &session);
  window->resize(1600, 900);
  window->show();
  session.Subscribe();
  window->SwitchStackWidget(first.commodity_no, contractNo);
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

  const double startMiB = RssMiB();
  server.SetQuoteFlood({code}, settings.rate);
  const auto start = SteadyClock::now();
  std::atomic<bool> closed{false};
  std::atomic<std::int64_t> closeQueuedNs{0};
  std::atomic<std::int64_t> closeActedNs{0};
  auto nowNs = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
        .count();
  };
  // The samples and the close come from a thread of their own: a GUI thread
  // that fell behind would run its own timers late.
  double lastMiB = startMiB;
  std::thread clock([&] {
    for (int at = kSampleMs; at <= settings.seconds * 1000; at += kSampleMs) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(at));
      lastMiB = RssMiB();
      std::printf("  t=%3d s rss %7.1f MiB (%+.1f), quotes sent %llu\n", at / 1000, lastMiB,
                  lastMiB - startMiB, static_cast<unsigned long long>(server.GetCounters().quotes_sent));
      std::fflush(stdout);
    }
    closeQueuedNs = nowNs();
    QMetaObject::invokeMethod(
        window,
        [&] {
          closeActedNs = nowNs();
          window->close();
          closed = true;
        },
        Qt::QueuedConnection);
    const auto queued = SteadyClock::now();
    while (!closed && SteadyClock::now() - queued < std::chrono::milliseconds(kCloseLimitMs)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!closed) {
      std::printf(
          "  growth %.1f MiB over %d s; close not acted on within %d ms (rss now %.1f MiB); ended here\n",
          lastMiB - startMiB, settings.seconds, kCloseLimitMs, RssMiB());
      std::fflush(stdout);
      std::_Exit(0);
    }
  });
  while (!closed) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  clock.join();
  server.SetQuoteFlood({}, 0);
  result.growthMiB = lastMiB - startMiB;
  result.closeMs = static_cast<double>(closeActedNs - closeQueuedNs) / 1e6;
  std::printf("  growth %.1f MiB over %d s; close acted on after %.0f ms\n", result.growthMiB,
              settings.seconds, result.closeMs);
  delete window;
  return result;
}

void Summarise(const char* what, std::vector<double> values, const char* unit) {
  std::sort(values.begin(), values.end());
  std::printf("%s: median %.1f %s (min %.1f, max %.1f)\n", what, values[values.size() / 2], unit,
              values.front(), values.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const double value = std::strtod(argv[i + 1], nullptr);
    if (arg == "--rate" && value > 0) {
      settings.rate = value;
    } else if (arg == "--seconds" && value > 0) {
      settings.seconds = static_cast<int>(value);
    } else if (arg == "--runs" && value > 0) {
      settings.runs = static_cast<int>(value);
    } else {
      std::fprintf(stderr, "usage: %s [--rate QUOTES_PER_SECOND] [--seconds S] [--runs N]\n", argv[0]);
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QTemporaryDir scratch;
  QDir::setCurrent(scratch.path());
  Corvina::LoadResources();

  std::printf("detail burst: %g quotes/s for the contract on the detail page, %d s, %d runs; load %s\n",
              settings.rate, settings.seconds, settings.runs, LoadAverage().c_str());
  std::vector<double> growth;
  std::vector<double> close;
  for (int run = 0; run < settings.runs; ++run) {
    std::printf("run %d\n", run + 1);
    const Run r = RunOnce(settings);
    growth.push_back(r.growthMiB);
    close.push_back(r.closeMs);
  }
  Summarise("resident memory growth", growth, "MiB");
  Summarise("close acted on after", close, "ms");
  std::printf("load at the end %s\n", LoadAverage().c_str());
  return 0;
}
