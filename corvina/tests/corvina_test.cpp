// The main window offscreen, fed through the session's callbacks the way the
// quote API's threads feed it.
#include <unistd.h>

#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QStackedWidget>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QCandlestickSeries>
#include <QtCharts/QCandlestickSet>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "Corvina.h"
#include "HandleQuoteThread.h"
#include "LiveQObjects.h"
#include "LogLines.h"
#include "WindowFixture.h"
#include "testsupport/Wait.h"

using namespace fixture;
using namespace QtCharts;

namespace {

// Bars 1 .. count with the given closes cycling, volume 10 x i.
std::vector<nsquote::KlineDataField> Bars(int count, double base = 100) {
  std::vector<nsquote::KlineDataField> bars;
  for (int i = 1; i <= count; ++i) {
    nsquote::KlineDataField bar;
    bar.set_time_flag(static_cast<std::uint64_t>(i));
    bar.set_open(base + i);
    bar.set_close(base + i + 0.5);
    bar.set_high(base + i + 1);
    bar.set_low(base + i - 1);
    bar.set_volume(10.0 * i);
    bars.push_back(bar);
  }
  return bars;
}

QLineSeries* Line(QChartView* view) { return qobject_cast<QLineSeries*>(view->chart()->series().front()); }
QCandlestickSeries* Candles(QChartView* view) {
  return qobject_cast<QCandlestickSeries*>(view->chart()->series().front());
}
QBarSet* Volumes(QChartView* view) {
  return qobject_cast<QBarSeries*>(view->chart()->series().front())->barSets().front();
}
QValueAxis* Axis(QChartView* view, Qt::Orientation orientation) {
  return qobject_cast<QValueAxis*>(view->chart()->axes(orientation).front());
}

class CorvinaTest : public WidgetTest {
 protected:
  // The history answer of a contract, handed over on a thread of its own as
  // the quote API's I/O thread does: bars for the window are queued.
  void Answer(const std::string& code, int period, int count) {
    std::thread io([&] { LoadPeriod(session, code, period, count); });
    io.join();
  }
};

TEST_F(CorvinaTest, StartsOnTheListPageWithTheFirstTabAndEmptyCharts) {
  Corvina window(nullptr, &session);
  EXPECT_EQ(window.objectName(), "CorvinaClass");
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("期货行情软件"));
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_EQ(window.ui.stackedWidget_content->currentIndex(), 1);
  EXPECT_EQ(window.ui.stackedWidget->currentIndex(), 0);
  EXPECT_TRUE(window.ui.radioButton->isChecked());
  EXPECT_EQ(window.CurrentContractCode(), "");
  EXPECT_EQ(Line(window.ui.chart_timesharing)->count(), 0);
  EXPECT_EQ(Candles(window.ui.chart_1day)->count(), 0);
  EXPECT_EQ(Volumes(window.ui.widget_6)->count(), 0);
  EXPECT_EQ(window.ui.commodity_list->Rows().size(), 3u);
  EXPECT_TRUE(window.QuoteThread()->isRunning());
}

// A chart view hands back, without deleting it, the chart that a new one
// replaces (its own default chart the first time): each view shows exactly
// one live chart, and none outlives the window.
TEST_F(CorvinaTest, EachViewHoldsOneChartAndNoneOutlivesTheWindow) {
  LiveQObjects live;
  {
    QChart probe;
    ASSERT_EQ(live.Count<QChart>(), 1);
  }
  for (int round = 0; round < 2; ++round) {
    {
      Corvina window(nullptr, &session);
      const int views = window.findChildren<QChartView*>().size();
      EXPECT_GE(views, 12);
      EXPECT_EQ(live.Count<QChart>(), views);
    }
    EXPECT_EQ(live.Count<QChart>(), 0);
  }
}

TEST_F(CorvinaTest, OpeningAContractClearsThePaneAndDrawsHistoryWhenItArrives) {
  Corvina window(nullptr, &session);
  window.SwitchStackWidget("CU", "1905");
  EXPECT_EQ(window.ui.stackedWidget_content->currentIndex(), 0);
  EXPECT_EQ(window.CurrentContractCode(), kCopper);
  EXPECT_EQ(window.ui.lb_contarct->text(), "copperCU1905");
  EXPECT_EQ(window.ui.lb_last_price->text(), "");
  EXPECT_EQ(window.ui.lb_ask_price5->text(), "");
  EXPECT_EQ(window.ui.lb_bid_volume1->text(), "");
  // Nothing stored yet: the empty charts of an opened contract.
  EXPECT_EQ(Line(window.ui.chart_timesharing)->count(), 1);
  EXPECT_EQ(Candles(window.ui.chart_5min)->count(), 2);

  Answer(kCopper, 0, 30);
  ASSERT_TRUE(PumpUntil([&] { return Line(window.ui.chart_timesharing)->count() == 31; }));
  EXPECT_EQ(Volumes(window.ui.widget)->count(), 31);
}

// A history answer for A is queued, then the user opens B before the queued
// call runs: B's charts never show A's bars.
TEST_F(CorvinaTest, BarsQueuedForTheContractLeftBehindAreDropped) {
  Corvina window(nullptr, &session);
  window.SwitchStackWidget("CU", "1905");
  Answer(kCopper, 0, 30);  // queued to the GUI thread, not run yet
  window.SwitchStackWidget("CU", "1906");
  Pump();
  Pump();
  EXPECT_EQ(window.CurrentContractCode(), kCopperNext);
  EXPECT_EQ(Line(window.ui.chart_timesharing)->count(), 1);
  EXPECT_EQ(Volumes(window.ui.widget)->count(), 1);

  // B's own answer is drawn.
  Answer(kCopperNext, 0, 7);
  ASSERT_TRUE(PumpUntil([&] { return Line(window.ui.chart_timesharing)->count() == 8; }));
}

// The I/O thread reads the code on screen while the GUI thread replaces it
// (an unguarded code is a data race that the ThreadSanitizer pass reports).
TEST_F(CorvinaTest, HistoryAnswersRaceContractSwitches) {
  constexpr int kAnswers = 2000;
  Corvina window(nullptr, &session);
  std::atomic<bool> done{false};
  std::thread io([&] {
    for (int round = 1; round <= kAnswers; ++round) {
      LoadPeriod(session, round % 2 ? kCopper : kCopperNext, round % 3 ? 0 : nsquote::KLINE_1MIN,
                 5 + round % 4);
    }
    done = true;
  });
  for (int i = 0; !done || i < 10; ++i) {
    window.SwitchStackWidget("CU", i % 2 ? "1905" : "1906");
    Pump();
  }
  io.join();
  window.SwitchStackWidget("CU", "1905");
  Pump();
  // Whatever was queued before the last switch is gone: the contract on
  // screen shows its stored bars and nothing else.
  EXPECT_EQ(window.CurrentContractCode(), kCopper);
  std::vector<nsquote::KlineDataField> stored;
  session.GetKlines(stored, "CU", "1905", 0, 50);
  EXPECT_EQ(Line(window.ui.chart_timesharing)->count(), static_cast<int>(stored.size()) + 1);
}

TEST_F(CorvinaTest, ADoubleClickedContractThatTheStoreLostKeepsTheList) {
  Corvina window(nullptr, &session);
  window.SwitchStackWidget("CU", "1906");
  window.BackClicked(false);
  // The subscription answer removes CU 1905 after the list was built.
  nsquote::RspSubscribedField answer;
  answer.add_fail_list()->set_contract_code(kCopper);
  session.Await(Halvern::Awaited::kSubscription);
  session.OnSubscribeRsp(answer, Param());
  ASSERT_EQ(window.ui.commodity_list->Rows()[0].contract_no, "1905");

  window.SwitchStackWidget("CU", "1905");
  EXPECT_EQ(window.ui.stackedWidget_content->currentIndex(), 1);
  EXPECT_EQ(window.CurrentContractCode(), kCopperNext);
}

TEST_F(CorvinaTest, DetailLabelsFollowThePricePrecision) {
  struct Case {
    const char* why;
    std::uint32_t dotSize;
    double last, preSettle;
    const char* lastText;
    const char* changeText;
    const char* askVolumeText;
  };
  const Case cases[] = {
      {"rising, 2 decimals", 2, 105.5, 100, "105.50", "5.50/5.50%", "12.00"},
      {"falling, 0 decimals", 0, 95, 100, "95", "-5/-5.00%", "12"},
      {"no settlement price", 2, 101, 0, "101.00", "101.00/0.00%", "12.00"},
  };
  for (const Case& c : cases) {
    nsquote::RspQryCommodityDetailField details = Details();
    details.mutable_commodity_list(0)->set_dot_size(c.dotSize);
    Halvern own(kShortWaitMs, kNoTickTask);
    own.Await(Halvern::Awaited::kCommodityDetails);
    own.OnQryCommodityDetailRsp(details, Param());
    Corvina window(nullptr, &own);
    window.SwitchStackWidget("CU", "1905");
    nsquote::QuoteDetailField quote = Quote(kCopper, c.last, 123456, 1);
    quote.set_pre_settle(c.preSettle);
    quote.set_ask_vol(12);
    quote.set_last_vol(7);
    quote.set_position(4321);
    window.UpdateUI(quote);
    EXPECT_EQ(window.ui.lb_last_price->text(), c.lastText) << c.why;
    EXPECT_EQ(window.ui.lb_change->text(), c.changeText) << c.why;
    EXPECT_EQ(window.ui.lb_ask_volume1->text(), c.askVolumeText) << c.why;
    EXPECT_EQ(window.ui.lb_quote_volume->text(), "123456") << c.why;
    EXPECT_EQ(window.ui.lb_quote_last_volume->text(), "7") << c.why;
    EXPECT_EQ(window.ui.lb_quote_pos->text(), "4321") << c.why;
    EXPECT_EQ(window.ui.lb_ask_price2->text(), "") << c.why;
  }
}

TEST_F(CorvinaTest, QuotesOfOtherContractsOrAfterGoingBackLeaveThePane) {
  Corvina window(nullptr, &session);
  window.UpdateUI(Quote(kCopper, 100, 1));  // nothing opened yet
  window.SwitchStackWidget("CU", "1905");
  window.UpdateUI(Quote(kCopperNext, 100, 1));
  EXPECT_EQ(window.ui.lb_last_price->text(), "");
  window.BackClicked(false);
  window.UpdateUI(Quote(kCopper, 100, 1));
  EXPECT_EQ(window.ui.lb_last_price->text(), "");
  EXPECT_EQ(window.CurrentContractCode(), kCopper);
}

TEST_F(CorvinaTest, ServerTextIsShownAsPlainText) {
  nsquote::RspQryCommodityDetailField details = Details();
  details.mutable_commodity_list(0)->set_commodity_name("<b>copper</b><img src=x>");
  Halvern own(kShortWaitMs, kNoTickTask);
  own.Await(Halvern::Awaited::kCommodityDetails);
  own.OnQryCommodityDetailRsp(details, Param());
  Corvina window(nullptr, &own);
  window.SwitchStackWidget("CU", "1905");
  EXPECT_EQ(window.ui.lb_contarct->textFormat(), Qt::PlainText);
  EXPECT_EQ(window.ui.lb_contarct->text(), "<b>copper</b><img src=x>CU1905");
}

TEST_F(CorvinaTest, TabsShowTheirPageAndLoadTheirPeriod) {
  Corvina window(nullptr, &session);
  window.SwitchStackWidget("CU", "1905");
  Answer(kCopper, nsquote::KLINE_5MIN, 3);
  Answer(kCopper, nsquote::KLINE_1DAY, 60);
  Pump();  // the answers were for periods not on screen

  QRadioButton* tabs[] = {window.ui.radioButton,   window.ui.radioButton_2, window.ui.radioButton_3,
                          window.ui.radioButton_4, window.ui.radioButton_5, window.ui.radioButton_6};
  tabs[2]->click();
  EXPECT_EQ(window.ui.stackedWidget->currentIndex(), 2);
  EXPECT_EQ(Candles(window.ui.chart_5min)->count(), 5);
  tabs[5]->click();
  EXPECT_EQ(window.ui.stackedWidget->currentIndex(), 5);
  EXPECT_EQ(Candles(window.ui.chart_1day)->count(), 52);  // the newest 50 of 60
  // Not loaded: the chart keeps what it shows.
  tabs[4]->click();
  EXPECT_EQ(window.ui.stackedWidget->currentIndex(), 4);
  EXPECT_EQ(Candles(window.ui.chart_30)->count(), 2);
  // The checked tab again reloads it.
  Answer(kCopper, nsquote::KLINE_30MIN, 4);
  Pump();
  tabs[4]->click();
  EXPECT_EQ(Candles(window.ui.chart_30)->count(), 6);
}

TEST_F(CorvinaTest, FillsDrawBarsLiveEntriesAndRanges) {
  Corvina window(nullptr, &session);
  const std::vector<nsquote::KlineDataField> none;
  window.SetChartData(none, nsquote::KLINE_UNKNOWN);
  window.SetChartData(none, nsquote::KLINE_5MIN);
  EXPECT_EQ(Line(window.ui.chart_timesharing)->at(0), QPointF(1, 0));
  EXPECT_EQ(Axis(window.ui.chart_timesharing, Qt::Horizontal)->max(), 2);
  EXPECT_DOUBLE_EQ(Axis(window.ui.chart_timesharing, Qt::Vertical)->max(), 0.05);
  EXPECT_EQ(Candles(window.ui.chart_5min)->count(), 2);
  EXPECT_EQ(Axis(window.ui.chart_5min, Qt::Horizontal)->max(), 3);
  EXPECT_EQ(Volumes(window.ui.widget_3)->count(), 1);

  // Equal bars: a span of 1.
  std::vector<nsquote::KlineDataField> equal = Bars(3);
  for (auto& bar : equal) {
    bar.set_close(200);
    bar.set_volume(5);
  }
  window.SetChartData(equal, nsquote::KLINE_UNKNOWN);
  EXPECT_DOUBLE_EQ(Axis(window.ui.chart_timesharing, Qt::Vertical)->min(), 199.95);
  EXPECT_DOUBLE_EQ(Axis(window.ui.chart_timesharing, Qt::Vertical)->max(), 200.05);
  EXPECT_DOUBLE_EQ(Axis(window.ui.widget, Qt::Vertical)->min(), 4.95);

  // 500 points for the time-sharing view.
  window.SetChartData(Bars(500), nsquote::KLINE_UNKNOWN);
  QLineSeries* line = Line(window.ui.chart_timesharing);
  ASSERT_EQ(line->count(), 501);
  EXPECT_EQ(line->at(500), QPointF(501, 600.5));
  EXPECT_EQ(Axis(window.ui.chart_timesharing, Qt::Horizontal)->max(), 502);
  EXPECT_DOUBLE_EQ(Axis(window.ui.chart_timesharing, Qt::Vertical)->min(), 101.5 - 499.0 / 20);
  EXPECT_EQ(Volumes(window.ui.widget)->at(500), 0);

  // 50 candles: the 51st repeats the 50th, the 52nd is empty.
  window.SetChartData(Bars(50), nsquote::KLINE_5MIN);
  QCandlestickSeries* candles = Candles(window.ui.chart_5min);
  ASSERT_EQ(candles->count(), 52);
  EXPECT_EQ(candles->sets()[50]->close(), 150.5);
  EXPECT_EQ(candles->sets()[50]->timestamp(), 51);
  EXPECT_EQ(candles->sets()[51]->high(), 0);
  EXPECT_EQ(Axis(window.ui.chart_5min, Qt::Horizontal)->max(), 53);
  EXPECT_DOUBLE_EQ(Axis(window.ui.chart_5min, Qt::Vertical)->max(), 151 + 51.0 / 20);
  // Periods without charts draw nothing.
  window.SetChartData(Bars(2), nsquote::KLINE_1HR);
  EXPECT_EQ(candles->count(), 52);
}

// History answers whose bars hold values that are no finite numbers: those
// bars are left out of both charts of the period, the others are drawn in
// their order with the range of their own values, and the session logs one
// line per answer with how many it left out.
TEST_F(CorvinaTest, HistoryBarsWithValuesThatAreNoNumbersAreLeftOutOfTheCharts) {
  // Lines are written before WRITE_LOG returns, so the test can count them.
  CLogger::GetInstance()->EnableAsync(false);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  using Bar = nsquote::KlineDataField;
  struct Case {
    const char* what;
    int period;
    std::vector<std::pair<int, std::function<void(Bar&)>>> spoilt;  // bar index, what is done to it
    int drawn;                                                      // bars on the charts
    double lastClose;                                               // of the last bar drawn
    double yMin, yMax;                                              // of the price chart
  };
  const auto high = [](double value) { return [value](Bar& bar) { bar.set_high(value); }; };
  const auto low = [](double value) { return [value](Bar& bar) { bar.set_low(value); }; };
  const auto close = [](double value) { return [value](Bar& bar) { bar.set_close(value); }; };
  const auto volume = [](double value) { return [value](Bar& bar) { bar.set_volume(value); }; };
  // Bars(50): lows 100 .. 149, highs 102 .. 151, closes 101.5 .. 150.5.
  const std::vector<std::pair<int, std::function<void(Bar&)>>> fiveInfinite = {
      {2, high(kInf)}, {9, low(-kInf)}, {19, high(-kInf)}, {29, low(kInf)}, {49, low(-kInf)}};
  const Case cases[] = {
      {"one minute, 5 of 50 with an infinite high or low", nsquote::KLINE_1MIN, fiveInfinite, 45, 149.5,
       100 - 50.0 / 20, 150 + 50.0 / 20},
      {"one day, the same answer", nsquote::KLINE_1DAY, fiveInfinite, 45, 149.5, 100 - 50.0 / 20,
       150 + 50.0 / 20},
      {"one minute, NaN open and close, an infinite volume",
       nsquote::KLINE_1MIN,
       {{0, [](Bar& bar) { bar.set_open(kNaN); }}, {1, close(kNaN)}, {3, volume(kInf)}},
       47,
       150.5,
       102 - 49.0 / 20,
       151 + 49.0 / 20},
      {"time-sharing, a NaN close among them",
       nsquote::KLINE_UNKNOWN,
       {{49, close(kNaN)}, {0, high(kInf)}},
       48,
       149.5,
       102.5 - 47.0 / 20,
       149.5 + 47.0 / 20},
      {"one minute, a negative low is a price",
       nsquote::KLINE_1MIN,
       {{0, low(-20)}},
       50,
       150.5,
       0,
       151 + 171.0 / 20},
      {"one minute, every bar infinite",
       nsquote::KLINE_1MIN,
       {{0, high(kInf)}, {1, high(kInf)}, {2, low(-kInf)}},
       0,
       0,
       0,
       0.05},
  };
  Corvina window(nullptr, &session);
  window.SwitchStackWidget("CU", "1905");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bar> bars = Bars(c.drawn == 0 ? 3 : 50);
    for (const auto& spoil : c.spoilt) spoil.second(bars[static_cast<std::size_t>(spoil.first)]);
    nsquote::RspReqQryHistoryField answer;
    answer.set_contract_code(kCopper);
    answer.set_period(static_cast<nsquote::EnumKLineType>(c.period));
    for (const Bar& bar : bars) *answer.add_lines() = bar;
    QChartView* price = c.period == nsquote::KLINE_UNKNOWN ? window.ui.chart_timesharing
                        : c.period == nsquote::KLINE_1MIN  ? window.ui.chart_1min
                                                           : window.ui.chart_1day;
    QChartView* volumes = c.period == nsquote::KLINE_UNKNOWN ? window.ui.widget
                          : c.period == nsquote::KLINE_1MIN  ? window.ui.widget_2
                                                             : window.ui.widget_6;
    // Another fill first, so the check below sees this answer's.
    window.SetChartData(Bars(1), static_cast<nsquote::EnumKLineType>(c.period));
    const std::streamoff logFrom = LogEnd();
    std::thread io([&] {
      session.AwaitHistory(kCopper, c.period);
      session.OnQryHistoryRsp(answer, Param(0, kCopper));
    });
    io.join();
    const bool line = c.period == nsquote::KLINE_UNKNOWN;
    const int entries = c.drawn + (line ? 1 : 2);
    const auto count = [&] { return line ? Line(price)->count() : Candles(price)->count(); };
    ASSERT_TRUE(PumpUntil([&] { return count() == entries && Volumes(volumes)->count() == c.drawn + 1; }))
        << count() << " entries, " << Volumes(volumes)->count() << " volumes";
    const double live = line ? Line(price)->at(c.drawn).y() : Candles(price)->sets()[c.drawn]->close();
    EXPECT_EQ(live, c.lastClose);
    EXPECT_DOUBLE_EQ(Axis(price, Qt::Vertical)->min(), c.yMin);
    EXPECT_DOUBLE_EQ(Axis(price, Qt::Vertical)->max(), c.yMax);
    EXPECT_EQ(Axis(price, Qt::Horizontal)->max(), c.drawn + (line ? 2 : 3));
    EXPECT_TRUE(std::isfinite(Axis(volumes, Qt::Vertical)->max()));
    const std::size_t spoilt = c.drawn == 0 ? 3 : 50 - static_cast<std::size_t>(c.drawn);
    EXPECT_EQ(LogLinesWith(logFrom, "history answer for " + std::string(kCopper) + ", period " +
                                        std::to_string(c.period) + ": " + std::to_string(spoilt) + " of " +
                                        std::to_string(bars.size()) + " bars hold"),
              spoilt == 0 ? 0u : 1u);
  }
}

TEST_F(CorvinaTest, LiveBarsUpdateTheLastEntryOfTheContractOnScreen) {
  Corvina window(nullptr, &session);
  window.SwitchStackWidget("CU", "1905");
  window.SetChartData(Bars(10), nsquote::KLINE_UNKNOWN);
  window.SetChartData(Bars(50), nsquote::KLINE_5MIN);
  nsquote::KlineDataField live = Bars(1, 300).front();
  live.set_volume(77);

  window.DynamicChart(kCopper, live, nsquote::KLINE_UNKNOWN);
  live.set_close(305);
  window.DynamicChart(kCopper, live, nsquote::KLINE_UNKNOWN);
  EXPECT_EQ(Line(window.ui.chart_timesharing)->at(10), QPointF(11, 305));
  EXPECT_EQ(Volumes(window.ui.widget)->at(10), 77);

  window.DynamicChart(kCopper, live, nsquote::KLINE_5MIN);
  QCandlestickSeries* candles = Candles(window.ui.chart_5min);
  EXPECT_EQ(candles->sets()[50]->close(), 305);
  EXPECT_EQ(candles->sets()[49]->close(), 150.5);
  EXPECT_EQ(Volumes(window.ui.widget_3)->at(50), 77);

  // Another contract or a period without charts changes nothing.
  live.set_close(999);
  window.DynamicChart(kCopperNext, live, nsquote::KLINE_UNKNOWN);
  window.DynamicChart(kCopper, live, nsquote::KLINE_1HR);
  EXPECT_EQ(Line(window.ui.chart_timesharing)->at(10).y(), 305);
}

TEST_F(CorvinaTest, ABurstOfQuotesRedrawsTheLiveEntriesOncePerFrame) {
  Corvina window(nullptr, &session);
  window.SwitchStackWidget("CU", "1905");
  Answer(kCopper, nsquote::KLINE_UNKNOWN, 10);  // loads the time-sharing period
  QLineSeries* line = Line(window.ui.chart_timesharing);
  ASSERT_TRUE(PumpUntil([&] { return line->count() == 11; }));
  int redraws = 0;
  QObject::connect(line, &QLineSeries::pointReplaced, [&redraws] { ++redraws; });

  // The delivery worker's part on a thread of its own; the window's quote
  // thread handles the quotes meanwhile, while the GUI thread does not run.
  constexpr int kQuotes = 2000;
  auto price = [](int i) { return 100.0 + i % 7 + 1; };
  std::thread feeder([&] {
    for (int i = 0; i < kQuotes; ++i) Push(session, Quote(kCopper, price(i), 10 + i, 1000 + i));
  });
  feeder.join();
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(session.StoreMutex());
    const StoreContract* record = session.FindContract("CU", "1905");
    return !record->History().empty() && record->History().back().volume() == 10 + kQuotes - 1;
  }));

  // The GUI thread runs again: the newest bar and quote are drawn, once.
  const double newest = price(kQuotes - 1);
  ASSERT_TRUE(PumpUntil([&] { return line->at(10).y() == newest; }));
  Pump();
  EXPECT_LE(redraws, 2);
  EXPECT_EQ(window.ui.lb_quote_volume->text(), QString::number(10 + kQuotes - 1));
  // The list took every quote: its row shows the newest.
  EXPECT_EQ(window.ui.commodity_list->Rows().front().quote.volume(), 10 + kQuotes - 1);

  // Quotes one at a time, the GUI thread handling each one's events before
  // the next comes: the live entries are still drawn at most once a frame.
  // The frames are told by a clock of the test's, which stands still while
  // the quotes come, however long they take: one frame, one draw at most.
  qint64 frameNowMs = 0;
  window.SetFrameClock([&frameNowMs] { return frameNowMs; });
  constexpr int kPaced = 300;
  const int firstVolume = 10 + kQuotes;
  redraws = 0;
  for (int i = 0; i < kPaced; ++i) {
    const int volume = firstVolume + i;
    Push(session, Quote(kCopper, price(i), volume, 1000 + kQuotes + i));
    ASSERT_TRUE(PumpUntil([&] { return window.ui.commodity_list->Rows().front().quote.volume() == volume; }));
  }
  Pump();
  EXPECT_LE(redraws, 1) << kPaced << " quotes within one frame";
  // Once the clock moves on, a frame at a time, the newest bar and quote
  // are drawn.
  ASSERT_TRUE(PumpUntil([&] {
    frameNowMs += Corvina::kLiveFrameMs;
    return line->at(10).y() == price(kPaced - 1) &&
           window.ui.lb_quote_volume->text() == QString::number(firstVolume + kPaced - 1);
  }));
}

TEST_F(CorvinaTest, ACompletedBarReloadsThePeriodFromTheStore) {
  Corvina window(nullptr, &session);
  window.SwitchStackWidget("CU", "1905");
  Answer(kCopper, nsquote::KLINE_1MIN, 5);
  Pump();
  Pump();
  window.ui.radioButton_2->click();
  ASSERT_EQ(Candles(window.ui.chart_1min)->count(), 7);
  // The quote thread appends a completed bar to the store, then announces it.
  {
    std::lock_guard<std::mutex> lock(session.StoreMutex());
    StoreContract* record = session.FindContract("CU", "1905");
    ASSERT_NE(record, nullptr);
    record->Data().klines[1].push_back(Bars(1, 500).front());
  }
  window.NewKline(kCopperNext, nsquote::KLINE_1MIN);  // not on screen
  EXPECT_EQ(Candles(window.ui.chart_1min)->count(), 7);
  window.NewKline(kCopper, nsquote::KLINE_1MIN);
  ASSERT_EQ(Candles(window.ui.chart_1min)->count(), 8);
  EXPECT_EQ(Candles(window.ui.chart_1min)->sets()[5]->close(), 501.5);
  EXPECT_EQ(Candles(window.ui.chart_1min)->sets()[6]->close(), 501.5);
}

// A commodity without contracts has the code FO_AU_, which splits into two
// pieces: its contract number is empty.
TEST_F(CorvinaTest, APlaceholderCodeAsksForAnEmptyContractNumber) {
  Corvina window(nullptr, &session);
  window.SwitchStackWidget("AU", "");
  ASSERT_EQ(window.CurrentContractCode(), kGold);
  Answer(kGold, nsquote::KLINE_1MIN, 4);
  Pump();
  window.SetChartData({}, nsquote::KLINE_1MIN);  // the tab must draw the stored bars itself
  window.ui.radioButton_2->click();
  EXPECT_EQ(Candles(window.ui.chart_1min)->count(), 6);
  {
    std::lock_guard<std::mutex> lock(session.StoreMutex());
    session.FindContract("AU", "")->Data().klines[1].push_back(Bars(1).front());
  }
  window.NewKline(kGold, nsquote::KLINE_1MIN);
  EXPECT_EQ(Candles(window.ui.chart_1min)->count(), 7);
}

TEST_F(CorvinaTest, ClosingRemovesTheBannerFolderAndTheBannerWindow) {
  QDir().mkpath(QStringLiteral("banner/old"));
  QFile image(QStringLiteral("banner/a.png"));
  ASSERT_TRUE(image.open(QIODevice::WriteOnly));
  image.close();
  QPointer<QWidget> banner = new QWidget();
  {
    Corvina window(nullptr, &session);  // the banner switch is off
    window.SetBannerWindow(banner);
    EXPECT_EQ(window.BannerWindow(), banner.data());
  }
  EXPECT_FALSE(QDir(QStringLiteral("banner")).exists());
  EXPECT_TRUE(QDir::current().exists());
  EXPECT_TRUE(banner.isNull());
}

TEST(FolderRemoval, RemovesTheTreeButNeverFollowsALinkOrTouchesParents) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  QDir root(scratch.path());
  const QString outside = root.filePath(QStringLiteral("outside"));
  ASSERT_TRUE(root.mkpath(QStringLiteral("outside/keep")));
  QFile keep(root.filePath(QStringLiteral("outside/file")));
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.close();

  // A tree with sub-folders, a link to a folder outside and a link to a file.
  ASSERT_TRUE(root.mkpath(QStringLiteral("parent/banner/sub/deeper")));
  const QString banner = root.filePath(QStringLiteral("parent/banner"));
  ASSERT_EQ(symlink(outside.toUtf8().constData(), (banner + "/to_outside").toUtf8().constData()), 0);
  ASSERT_EQ(symlink(keep.fileName().toUtf8().constData(), (banner + "/sub/to_file").toUtf8().constData()), 0);
  EXPECT_TRUE(Corvina::DeleteDirectory(banner + "/"));
  EXPECT_FALSE(QFileInfo::exists(banner));
  EXPECT_TRUE(QDir(root.filePath(QStringLiteral("parent"))).exists()) << "an emptied parent stays";
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep"));
  EXPECT_TRUE(keep.exists());

  // The folder itself a link: only the link goes.
  const QString linked = root.filePath(QStringLiteral("linked_banner"));
  ASSERT_EQ(symlink(outside.toUtf8().constData(), linked.toUtf8().constData()), 0);
  EXPECT_TRUE(Corvina::DeleteDirectory(linked + "/"));
  EXPECT_FALSE(QFileInfo(linked).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep"));
  EXPECT_TRUE(keep.exists());

  EXPECT_TRUE(Corvina::DeleteDirectory(root.filePath(QStringLiteral("missing"))));
  EXPECT_FALSE(Corvina::DeleteDirectory(QString()));
}

}  // namespace

// Centres (in window coordinates) of the runs of columns of `view` that hold
// a pixel of `colour`.
std::vector<double> ColumnRunCentres(QChartView* view, const QColor& colour, const QWidget& window) {
  const QImage image = view->grab().toImage();
  std::vector<double> centres;
  int runStart = -1;
  for (int x = 0; x <= image.width(); ++x) {
    bool lit = false;
    for (int y = 0; x < image.width() && y < image.height() && !lit; ++y)
      lit = QColor(image.pixel(x, y)) == colour;
    if (lit && runStart < 0) runStart = x;
    if (!lit && runStart >= 0) {
      centres.push_back(view->mapTo(&window, QPoint(runStart, 0)).x() + (x - 1 - runStart) / 2.0);
      runStart = -1;
    }
  }
  return centres;
}

// Pumps until the charts have been laid out and their plot areas stayed the
// same over a few passes (a chart lays out again after its axes or margins
// change, in later passes).
bool PumpUntilSettled(std::initializer_list<QChart*> charts) {
  constexpr int kStablePasses = 3;
  std::vector<QRectF> last;
  int stable = 0;
  return PumpUntil([&] {
    std::vector<QRectF> now;
    for (QChart* chart : charts) now.push_back(chart->plotArea());
    const bool laidOut = std::all_of(now.begin(), now.end(), [](const QRectF& r) { return r.width() > 0; });
    stable = laidOut && now == last ? stable + 1 : 0;
    last = now;
    return stable >= kStablePasses;
  });
}

TEST_F(CorvinaTest, EachVolumeBarStandsUnderItsPriceEntry) {
  const QColor volumeColour(237, 240, 124);
  const QColor risingCandle(255, 0, 0);
  constexpr int kBars = 10;
  Corvina window(nullptr, &session);
  window.resize(1600, 900);
  window.show();
  window.SwitchStackWidget("CU", "1905");
  // Prices and volumes of different widths, so the two charts' Y labels
  // differ too ("73411.55" above "105.00").
  constexpr double kPriceBase = 73400;
  nsquote::KlineDataField live = Bars(kBars + 1, kPriceBase).back();

  struct Page {
    nsquote::EnumKLineType period;
    int index;
    QChartView* price;
    QChartView* volume;
  };
  for (const Page& page : {Page{nsquote::KLINE_UNKNOWN, 0, window.ui.chart_timesharing, window.ui.widget},
                           Page{nsquote::KLINE_5MIN, 2, window.ui.chart_5min, window.ui.widget_3}}) {
    SCOPED_TRACE(page.index);
    window.ui.stackedWidget->setCurrentIndex(page.index);
    window.SetChartData(Bars(kBars, kPriceBase), page.period);
    // The live bar's volume, so that every column has a volume bar.
    window.DynamicChart(kCopper, live, page.period);
    ASSERT_TRUE(PumpUntilSettled({page.price->chart(), page.volume->chart()}));

    // Where the price entries of bars 1 .. n and of the live bar are drawn.
    std::vector<double> prices;
    if (page.period == nsquote::KLINE_UNKNOWN) {
      QChart* chart = page.price->chart();
      for (int i = 1; i <= kBars + 1; ++i) {
        const QPointF scene = chart->mapToPosition(Line(page.price)->at(i - 1), chart->series().front());
        prices.push_back(page.price->mapTo(&window, page.price->mapFromScene(scene)).x());
      }
    } else {
      prices = ColumnRunCentres(page.price, risingCandle, window);
    }
    const std::vector<double> volumes = ColumnRunCentres(page.volume, volumeColour, window);
    ASSERT_EQ(prices.size(), static_cast<std::size_t>(kBars + 1));
    ASSERT_EQ(volumes.size(), prices.size());
    for (std::size_t i = 0; i < prices.size(); ++i)
      EXPECT_NEAR(volumes[i], prices[i], 2.0) << "bar " << i + 1;
    // The first volume bar is whole, as wide as the next one.
    const std::vector<double> firstTwo(volumes.begin(), volumes.begin() + 2);
    const QImage image = page.volume->grab().toImage();
    int firstWidth = 0;
    int secondWidth = 0;
    for (int x = 0; x < image.width(); ++x) {
      bool lit = false;
      for (int y = 0; y < image.height() && !lit; ++y) lit = QColor(image.pixel(x, y)) == volumeColour;
      const double centre = page.volume->mapTo(&window, QPoint(x, 0)).x();
      if (lit && centre < (firstTwo[0] + firstTwo[1]) / 2) ++firstWidth;
      if (lit && centre > (firstTwo[0] + firstTwo[1]) / 2 &&
          centre < firstTwo[1] + (firstTwo[1] - firstTwo[0]) / 2)
        ++secondWidth;
    }
    EXPECT_NEAR(firstWidth, secondWidth, 1);
  }
}

TEST_F(CorvinaTest, DayFigureCaptionsShowTheirWholeTextInTheCjkFont) {
  Corvina window(nullptr, &session);
  window.resize(1600, 900);
  window.show();
  window.SwitchStackWidget("CU", "1905");
  // Figures as wide as a copper quote's: the values want their room too.
  nsquote::QuoteDetailField quote = Quote(kCopper, 73420, 1234567, 1);
  quote.set_pre_settle(73000);
  quote.set_open(73100);
  quote.set_high(73700);
  quote.set_low(73050);
  quote.set_last_vol(12345);
  quote.set_position(7654321);
  window.UpdateUI(quote);
  ASSERT_EQ(window.ui.lb_quote_open->text(), "73100.00");
  ASSERT_TRUE(PumpUntil([&] { return window.ui.label_3->isVisible() && window.ui.label_3->width() > 0; }));
  Pump();
  // Each caption with the figure to its right (none for the last row).
  const struct {
    QLabel* caption;
    int formWidth;
    QLabel* figure;
  } captions[] = {{window.ui.label, 50, window.ui.lb_quote_last_volume},
                  {window.ui.label_3, 60, window.ui.lb_quote_volume},
                  {window.ui.label_5, 60, window.ui.lb_quote_pos},
                  {window.ui.label_7, 50, window.ui.lb_quote_open},
                  {window.ui.label_9, 50, window.ui.lb_quote_high},
                  {window.ui.label_11, 60, window.ui.lb_quote_low},
                  {window.ui.label_13, 40, window.ui.lb_quote_pre_settle}};
  for (const auto& c : captions) {
    SCOPED_TRACE(c.caption->text().toStdString());
    EXPECT_EQ(QFontInfo(c.caption->font()).family(), QStringLiteral("WenQuanYi Zen Hei"));
    EXPECT_EQ(c.caption->font().pointSize(), 12);
    // Where the text's ink ends, in the caption's own coordinates.
    const int inkEnd = c.caption->contentsRect().left() +
                       c.caption->fontMetrics().boundingRect(c.caption->text()).right() + 1;
    EXPECT_LE(inkEnd, c.caption->width());
    EXPECT_GE(c.caption->width(), c.formWidth);
    // Nothing covers it: the figure beside it begins after the ink.
    EXPECT_GE(c.figure->x(), c.caption->x() + inkEnd) << "figure " << c.figure->objectName().toStdString();
    EXPECT_GT(c.figure->width(), 0);
  }
}
