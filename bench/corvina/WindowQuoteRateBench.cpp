// Quote rate that the main window keeps up with, offscreen.
//
// A feeder thread stands in for the quote API's delivery worker: it hands
// quotes for 100 contracts to the session's OnRtnQuotation at a fixed rate.
// The real quote thread and the real window (list page, or detail page with
// a 500-bar time-sharing chart) do the rest. Per rate and page, three runs
// give the delay from a quote's hand-over to the end of the first repaint of
// the page after the window handled it (p50, p99; on the detail page only
// the shown contract's quotes, the ones that change it), the backlog (quotes
// taken in but not yet handled on the GUI thread) and the paints per second. In
// the same run the cost of one paint of the 100-row list is measured, with
// the row icons from the cache and decoded from disk for every row.
//
// Prints one line per figure; the median of the runs, then min and max.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Corvina.h"
#include "Halvern.h"
#include "HandleQuoteThread.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kContracts = 100;
constexpr int kRuns = 3;
constexpr int kFeedMs = 1500;
constexpr int kDrainLimitMs = 3000;
constexpr int kBacklogSampleMs = 20;
constexpr int kChartBars = 500;
constexpr int kPaintRepeats = 200;
const int kRates[] = {1000, 5000, 10000, 20000, 40000};

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

std::string CodeOf(int contract) { return "FO_C" + std::to_string(contract) + "_2501"; }

nsquote::RspQryCommodityDetailField Commodities() {
  nsquote::RspQryCommodityDetailField details;
  for (int i = 0; i < kContracts; ++i) {
    nsquote::CommodityField* commodity = details.add_commodity_list();
    commodity->set_security_type(nsquote::FO);
    commodity->set_commodity_no("C" + std::to_string(i));
    commodity->set_commodity_name("commodity " + std::to_string(i));
    commodity->set_dot_size(2);
    auto* contract = commodity->add_contract_no_list();
    contract->set_contract_no("2501");
    contract->set_flags(1);
  }
  return details;
}

tagRspExParam Param(const char* reqId = Halvern::kRequestId) { return tagRspExParam{reqId, 0, "", 0}; }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

struct Summary {
  double median, min, max;
};
Summary Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// Records, on the GUI thread, each quote handled by the window and the end
// of each repaint of the watched widgets.
class Probe : public QObject {
  Q_OBJECT

 public:
  std::string onlyCode;               // when set, only this contract's quotes are timed
  std::vector<std::int64_t> handled;  // send times of quotes not yet repainted
  std::vector<double> delaysMs;
  std::int64_t handledCount = 0;
  std::int64_t timed = 0;
  int paints = 0;

 public slots:
  void Quote(nsquote::QuoteDetailField quote) {
    ++handledCount;
    if (onlyCode.empty() || quote.contract_code() == onlyCode) {
      handled.push_back(static_cast<std::int64_t>(quote.gw_send_time()));
      ++timed;
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    // Paint first, then take the time: the delay ends when the pixels are
    // there.
    watched->event(event);
    const std::int64_t now = NowNs();
    ++paints;
    for (std::int64_t sent : handled) delaysMs.push_back(static_cast<double>(now - sent) / 1e6);
    handled.clear();
    return true;
  }
};

struct RunResult {
  double p50Ms, p99Ms, paintsPerSecond;
  std::int64_t backlogEnd, backlogMax, unpainted;
};

RunResult RunOnce(Halvern& session, Corvina& window, const std::vector<QObject*>& watched,
                  const std::string& onlyCode, int rate, std::vector<std::int64_t>& volumes) {
  Probe probe;
  probe.onlyCode = onlyCode;
  for (QObject* widget : watched) widget->installEventFilter(&probe);
  QObject::connect(window.QuoteThread(), SIGNAL(OnRtnQuote(nsquote::QuoteDetailField)), &probe,
                   SLOT(Quote(nsquote::QuoteDetailField)));
  std::atomic<std::int64_t> fed{0};
  std::atomic<bool> feeding{true};

  const std::int64_t quotes = static_cast<std::int64_t>(rate) * kFeedMs / 1000;
  std::thread feeder([&] {
    const auto start = SteadyClock::now();
    for (std::int64_t i = 0; i < quotes; ++i) {
      const auto due = start + std::chrono::nanoseconds(i * 1000000000LL / rate);
      if (due > SteadyClock::now() + std::chrono::microseconds(200)) std::this_thread::sleep_until(due);
      const int contract = static_cast<int>(i % kContracts);
      const std::int64_t volume = ++volumes[static_cast<std::size_t>(contract)];
      nsquote::QuoteDetailField quote;
      quote.set_contract_code(CodeOf(contract));
      quote.set_time_flag(static_cast<std::uint64_t>(volume));
      quote.set_pre_settle(100);
      quote.set_last(90 + static_cast<double>(volume % 20));
      quote.set_volume(static_cast<double>(volume));
      quote.set_gw_send_time(static_cast<std::uint64_t>(NowNs()));
      session.OnRtnQuotation(&quote, Param());
      ++fed;
    }
    feeding = false;
  });

  std::int64_t backlogMax = 0;
  std::int64_t backlogAtFeedEnd = -1;
  QElapsedTimer clock;
  clock.start();
  while (true) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, kBacklogSampleMs);
    const std::int64_t backlog = fed - probe.handledCount;
    backlogMax = std::max(backlogMax, backlog);
    if (!feeding && backlogAtFeedEnd < 0) backlogAtFeedEnd = backlog;
    if (!feeding && backlog == 0 && probe.handled.empty()) break;
    if (clock.elapsed() > kFeedMs + kDrainLimitMs) break;
  }
  feeder.join();
  const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
  for (QObject* widget : watched) widget->removeEventFilter(&probe);
  return {Percentile(probe.delaysMs, 0.5),
          Percentile(probe.delaysMs, 0.99),
          probe.paints / seconds,
          backlogAtFeedEnd,
          backlogMax,
          probe.timed - static_cast<std::int64_t>(probe.delaysMs.size())};
}

void Report(const char* page, int rate, const std::vector<RunResult>& runs) {
  auto figure = [&](auto pick) {
    std::vector<double> values;
    for (const RunResult& run : runs) values.push_back(static_cast<double>(pick(run)));
    return Summarise(values);
  };
  const Summary p50 = figure([](const RunResult& r) { return r.p50Ms; });
  const Summary p99 = figure([](const RunResult& r) { return r.p99Ms; });
  const Summary end = figure([](const RunResult& r) { return r.backlogEnd; });
  const Summary max = figure([](const RunResult& r) { return r.backlogMax; });
  const Summary paints = figure([](const RunResult& r) { return r.paintsPerSecond; });
  const Summary lost = figure([](const RunResult& r) { return r.unpainted; });
  std::printf(
      "%-6s %6d quotes/s: p50 %7.2f ms (%.2f..%.2f)  p99 %7.2f ms (%.2f..%.2f)  backlog at feed end %6.0f "
      "(%.0f..%.0f) max %6.0f  paints/s %5.0f (%.0f..%.0f)  not repainted in time %.0f\n",
      page, rate, p50.median, p50.min, p50.max, p99.median, p99.min, p99.max, end.median, end.min, end.max,
      max.median, paints.median, paints.min, paints.max, lost.median);
  std::fflush(stdout);
}

// Median time of one paint of the list, in ms.
double PaintCostMs(QCommodityListWidget& list, bool decodeIconsPerRow) {
  QImage image(list.size(), QImage::Format_RGB32);
  std::vector<double> times;
  for (int i = 0; i < kPaintRepeats; ++i) {
    QElapsedTimer timer;
    timer.start();
    list.render(&image);
    if (decodeIconsPerRow) {
      // What the list did before the cache: read both icon files from disk
      // for every row on every paint.
      QPainter painter(&image);
      for (std::size_t row = 0; row < list.Rows().size(); ++row) {
        QImage icon(row % 2 ? QStringLiteral("./rc/up.png") : QStringLiteral("./rc/down.png"));
        painter.drawImage(QRect(5, 42, 16, 16), icon);
      }
    }
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  return Summarise(times).median;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir scratch;
  QDir::setCurrent(scratch.path());
  Corvina::LoadResources();
  QDir().mkpath(QStringLiteral("rc"));
  QFile::copy(QStringLiteral(":/Corvina/rc/up.png"), QStringLiteral("rc/up.png"));
  QFile::copy(QStringLiteral(":/Corvina/rc/down.png"), QStringLiteral("rc/down.png"));

  Halvern session(Halvern::kStartupWaitMs, 0);
  session.Await(Halvern::Awaited::kCommodityDetails);
  session.OnQryCommodityDetailRsp(Commodities(), Param());
  Corvina window(nullptr, &session);
  window.resize(1600, 900);
  window.show();
  QCoreApplication::processEvents();
  std::vector<std::int64_t> volumes(kContracts, 0);

  const double cached = PaintCostMs(*window.ui.commodity_list, false);
  const double decoded = PaintCostMs(*window.ui.commodity_list, true);
  std::printf(
      "reference: one paint of the 100-row list %.3f ms (%.0f paints/s); with both icons decoded per "
      "row as before the cache %.3f ms (%.0f paints/s)\n",
      cached, 1000.0 / cached, decoded, 1000.0 / decoded);

  for (int rate : kRates) {
    std::vector<RunResult> runs;
    for (int run = 0; run < kRuns; ++run) {
      runs.push_back(RunOnce(session, window, {window.ui.commodity_list}, std::string(), rate, volumes));
    }
    Report("list", rate, runs);
  }

  // The detail page of contract 0 with a loaded time-sharing chart.
  nsquote::RspReqQryHistoryField history;
  history.set_contract_code(CodeOf(0));
  history.set_period(nsquote::KLINE_UNKNOWN);
  for (int i = 1; i <= kChartBars; ++i) {
    nsquote::KlineDataField* bar = history.add_lines();
    bar->set_time_flag(static_cast<std::uint64_t>(i));
    bar->set_open(100);
    bar->set_high(101 + i % 7);
    bar->set_low(99 - i % 5);
    bar->set_close(100 + i % 3);
    bar->set_volume(10 + i % 11);
  }
  const std::string code = CodeOf(0);
  session.AwaitHistory(code, nsquote::KLINE_UNKNOWN);
  session.OnQryHistoryRsp(history, Param(code.c_str()));
  window.SwitchStackWidget("C0", "2501");
  QCoreApplication::processEvents();
  const std::vector<QObject*> detail = {window.ui.lb_last_price, window.ui.chart_timesharing->viewport()};
  for (int rate : kRates) {
    std::vector<RunResult> runs;
    for (int run = 0; run < kRuns; ++run)
      runs.push_back(RunOnce(session, window, detail, code, rate, volumes));
    Report("detail", rate, runs);
  }
  return 0;
}

#include "WindowQuoteRateBench.moc"
