/*
 * Sets up the chart views that show a contract's bars and fills them from history. SetUpChart
 * gives a view one series of the chosen kind, a hidden X axis and a Y axis. The Fill functions
 * then replace the series contents from a list of bars. Each filled series ends with a live entry
 * after the bars, which the SetLive functions later overwrite in place without a refill. Every
 * function finds its series as the chart's first series, so a view that SetUpChart did not prepare
 * for that kind is left unchanged. AlignPlotAreas keeps the left edges of a price chart and its
 * volume chart lined up.
 */
#include "CorvinaCharts.h"

#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QCandlestickSeries>
#include <QtCharts/QCandlestickSet>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

using namespace QtCharts;

namespace {

const QColor kChartBackground(45, 48, 64);
const QColor kVolumeColour(237, 240, 124);
const QColor kIncreasingColour(255, 0, 0);
const QColor kDecreasingColour(0, 240, 240);
const QColor kAxisColour(255, 255, 255);
constexpr qreal kCandleCapsWidth = 1.0;
constexpr qreal kCandleBodyWidth = 1.0;
constexpr qreal kCandleColumnWidth = 10.0;
// The Y range leaves a twentieth of the span free above and below.
constexpr double kPadDivisor = 20.0;

// The smallest and largest value seen, both 0 before the first.
struct Extent {
  bool any = false;
  double low = 0;
  double high = 0;
  // The first Add takes both values as they are, so the zero start never drags the minimum down to
  // 0.
  void Add(double lowValue, double highValue) {
    low = any ? std::min(low, lowValue) : lowValue;
    high = any ? std::max(high, highValue) : highValue;
    any = true;
  }
};

// The chart must already have a vertical axis, as SetUpChart gives it. Example: low 90 and high
// 110 give span 20, pad 1 and a range of 89..111. A zero span (one value, or none) becomes 1. The
// lower end never drops below 0, so no bars give 0..0.05.
void SetYRange(QChart* chart, const Extent& extent) {
  double span = extent.high - extent.low;
  if (span == 0) span = 1;
  const double pad = span / kPadDivisor;
  chart->axes(Qt::Vertical).front()->setRange(std::max(0.0, extent.low - pad), extent.high + pad);
}

void SetXRange(QChart* chart, double low, double high) {
  chart->axes(Qt::Horizontal).front()->setRange(low, high);
}

// The end of the X range of a price chart of `kind` that holds `bars` bars:
// the bars at 1 .. n, the live entry at n + 1 and, for candlesticks, the
// empty set at n + 2.
double PriceRangeEnd(ChartKind kind, std::size_t bars) {
  // Example: 5 bars give an end of 7 for a line chart and 8 for candlesticks, which leaves one
  // free unit after the last entry.
  return static_cast<double>(bars) + (kind == ChartKind::kCandlesticks ? 3.0 : 2.0);
}

// Null when the view has no chart or its chart has no series; a view's default chart has no series
// until SetUpChart replaces it.
QAbstractSeries* FirstSeries(QChartView* view) {
  QChart* chart = view->chart();
  if (chart == nullptr || chart->series().isEmpty()) return nullptr;
  return chart->series().front();
}

QBarSet* FirstBarSet(QChartView* view) {
  auto* series = qobject_cast<QBarSeries*>(FirstSeries(view));
  if (series == nullptr || series->barSets().isEmpty()) return nullptr;
  return series->barSets().front();
}

}  // namespace

void SetUpChart(QChartView* view, ChartKind kind) {
  // The same colour as kChartBackground, so the view's frame matches the plot.
  view->setStyleSheet(QStringLiteral("background-color: rgb(45,48,64)"));
  QAbstractSeries* series = nullptr;
  switch (kind) {
    case ChartKind::kLine:
      series = new QLineSeries();
      break;
    case ChartKind::kBars: {
      auto* bars = new QBarSeries();
      auto* set = new QBarSet(QString());
      set->setColor(kVolumeColour);
      set->setBorderColor(kVolumeColour);
      bars->append(set);
      series = bars;
      break;
    }
    case ChartKind::kCandlesticks: {
      auto* candles = new QCandlestickSeries();
      candles->setIncreasingColor(kIncreasingColour);
      candles->setDecreasingColor(kDecreasingColour);
      candles->setPen(QPen(kAxisColour));
      candles->setCapsWidth(kCandleCapsWidth);
      candles->setBodyWidth(kCandleBodyWidth);
      candles->setMinimumColumnWidth(kCandleColumnWidth);
      candles->setMaximumColumnWidth(kCandleColumnWidth);
      series = candles;
      break;
    }
  }

  auto* chart = new QChart();
  chart->setBackgroundBrush(QBrush(kChartBackground, Qt::SolidPattern));
  chart->legend()->hide();
  chart->addSeries(series);
  chart->setTitle(QString());

  auto* x = new QValueAxis();
  x->setLabelFormat(QStringLiteral("%d"));
  x->setTitleText(QString());
  x->setVisible(false);
  x->setGridLineColor(kAxisColour);
  x->setLabelsColor(kAxisColour);
  chart->addAxis(x, Qt::AlignBottom);
  // attachAxis needs both the series and the axis already in the chart, hence the order of
  // addSeries, addAxis and attachAxis.
  series->attachAxis(x);

  auto* y = new QValueAxis();
  y->setLabelFormat(QStringLiteral("%.2f"));
  y->setTitleText(QString());
  y->setGridLineColor(kAxisColour);
  y->setLabelsColor(kAxisColour);
  y->setLinePenColor(kAxisColour);
  chart->addAxis(y, Qt::AlignLeft);
  series->attachAxis(y);

  // The view takes the chart but only releases the one it had (its own
  // default chart the first time), so that one is deleted here.
  QChart* previous = view->chart();
  view->setChart(chart);
  if (previous != chart) delete previous;
  view->setRenderHint(QPainter::Antialiasing, true);
  view->setWindowTitle(QString());
}

void FillLineChart(const std::vector<nsquote::KlineDataField>& bars, QChartView* view) {
  auto* series = qobject_cast<QLineSeries*>(FirstSeries(view));
  if (series == nullptr) return;
  QVector<QPointF> points;
  // One slot more than the bars, for the live point.
  points.reserve(static_cast<int>(bars.size()) + 1);
  Extent extent;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    points.append(QPointF(static_cast<qreal>(i + 1), bars[i].close()));
    extent.Add(bars[i].close(), bars[i].close());
  }
  // The live point starts at the last close, or at 0 when there are no bars. It is left out of the
  // extent, so it does not widen the Y range.
  points.append(QPointF(static_cast<qreal>(bars.size() + 1), bars.empty() ? 0.0 : bars.back().close()));
  // One replacement in place of clear-and-append: the same points, one redraw.
  series->replace(points);
  SetXRange(view->chart(), 0, PriceRangeEnd(ChartKind::kLine, bars.size()));
  SetYRange(view->chart(), extent);
}

void FillVolumeChart(const std::vector<nsquote::KlineDataField>& bars, QChartView* view, ChartKind price) {
  QBarSet* set = FirstBarSet(view);
  if (set == nullptr) return;
  // Empties the set first, so the bars are never appended after an earlier fill's values.
  set->remove(0, set->count());
  QList<qreal> values;
  values.reserve(static_cast<int>(bars.size()) + 1);
  Extent extent;
  for (const nsquote::KlineDataField& bar : bars) {
    values.append(bar.volume());
    extent.Add(bar.volume(), bar.volume());
  }
  // The live volume starts at 0 and is kept out of the extent.
  values.append(0.0);
  set->append(values);
  // Bar i is drawn at category i, one lower than its price point at i + 1, so both ends of the
  // range shift down by one. Example: 5 bars under candlesticks give a price range of 0..8 and a
  // volume range of -1..7.
  SetXRange(view->chart(), -1, PriceRangeEnd(price, bars.size()) - 1);
  SetYRange(view->chart(), extent);
}

void FillCandlestickChart(const std::vector<nsquote::KlineDataField>& bars, QChartView* view) {
  auto* series = qobject_cast<QCandlestickSeries*>(FirstSeries(view));
  if (series == nullptr) return;
  series->clear();
  QList<QCandlestickSet*> sets;
  Extent extent;
  // With no bars, the live set takes a default-constructed bar's values.
  nsquote::KlineDataField last;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const nsquote::KlineDataField& bar = bars[i];
    sets.append(
        new QCandlestickSet(bar.open(), bar.high(), bar.low(), bar.close(), static_cast<qreal>(i + 1)));
    extent.Add(bar.low(), bar.high());
    last = bar;
  }
  const auto n = static_cast<qreal>(bars.size());
  // The live set starts as a copy of the last bar at n + 1. The all-zero set at n + 2 only keeps
  // room after it, and SetLiveCandlestick relies on this order.
  sets.append(new QCandlestickSet(last.open(), last.high(), last.low(), last.close(), n + 1));
  sets.append(new QCandlestickSet(0, 0, 0, 0, n + 2));
  series->append(sets);
  SetXRange(view->chart(), 0, PriceRangeEnd(ChartKind::kCandlesticks, bars.size()));
  SetYRange(view->chart(), extent);
}

// The base margins are read once, here. Each plot-area change then widens the left margin of
// whichever chart's plot starts further left, until both plots start at the larger left edge.
// Example: plots at 60 and 45 with base margins of 10 keep the top margin at 10 and set the bottom
// one to 25. Every call adds two more connections, so a pair should be aligned only once.
void AlignPlotAreas(QChartView* price, QChartView* volume) {
  QChart* top = price->chart();
  QChart* bottom = volume->chart();
  const QMargins topBase = top->margins();
  const QMargins bottomBase = bottom->margins();
  // Where a plot's left edge would be with the chart's own margin: margins
  // only move it, so this does not change while the alignment adjusts them.
  auto ownLeft = [](QChart* chart, const QMargins& base) {
    return chart->plotArea().left() - (chart->margins().left() - base.left());
  };
  auto setLeft = [](QChart* chart, int left) {
    QMargins margins = chart->margins();
    if (margins.left() == left) return;  // unchanged: no new layout, no new signal
    margins.setLeft(left);
    chart->setMargins(margins);
  };
  auto align = [=] {
    const qreal topLeft = ownLeft(top, topBase);
    const qreal bottomLeft = ownLeft(bottom, bottomBase);
    const qreal left = std::max(topLeft, bottomLeft);
    setLeft(top, topBase.left() + qRound(left - topLeft));
    setLeft(bottom, bottomBase.left() + qRound(left - bottomLeft));
  };
  // Each connection ends with either chart.
  QObject::connect(top, &QChart::plotAreaChanged, bottom, align);
  QObject::connect(bottom, &QChart::plotAreaChanged, top, align);
}

void SetLivePoint(QChartView* view, double close) {
  auto* series = qobject_cast<QLineSeries*>(FirstSeries(view));
  // Only the Y value of the last point changes, and the axes keep the range the last fill set.
  if (series == nullptr || series->count() == 0) return;
  const int last = series->count() - 1;
  series->replace(last, QPointF(series->at(last).x(), close));
}

void SetLiveCandlestick(QChartView* view, const nsquote::KlineDataField& bar) {
  auto* series = qobject_cast<QCandlestickSeries*>(FirstSeries(view));
  if (series == nullptr || series->count() < 2) return;
  // The last set is the empty spacer, so the live set is the second to last.
  QCandlestickSet* live = series->sets().at(series->count() - 2);
  live->setOpen(bar.open());
  live->setClose(bar.close());
  live->setHigh(bar.high());
  live->setLow(bar.low());
}

void SetLiveVolume(QChartView* view, double volume) {
  QBarSet* set = FirstBarSet(view);
  if (set == nullptr || set->count() == 0) return;
  // The last value is the live entry that FillVolumeChart appended.
  set->replace(set->count() - 1, volume);
}
