// The chart views of the main window's detail page: their set-up and the
// fills that draw a list of bars into them. GUI thread only.
#pragma once

#include <QtCharts/QChartView>
#include <vector>

#include "QuoteTypes.h"

enum class ChartKind { kLine = 1, kBars = 2, kCandlesticks = 3 };

// Gives `view` a chart with one series of `kind`, a hidden X axis and a Y
// axis. Runs once per view; the fills reuse what it creates.
void SetUpChart(QtCharts::QChartView* view, ChartKind kind);

// Each fill replaces the view's series with `bars` (oldest first) plus the
// live entry that the current bar updates (and, for candlesticks, an empty
// set that keeps a free column), and sets the axis ranges. An empty list
// draws an empty chart.
void FillLineChart(const std::vector<nsquote::KlineDataField>& bars, QtCharts::QChartView* view);
// The price fills draw bar i (counting from 1) at x = i; the volume set holds
// bar i's volume at index i - 1, which the bar series draws at x = i - 1. So
// the volume chart takes the X range of the price chart beside it (`price`:
// the kind of that chart) one lower, and each volume stands under its price.
void FillVolumeChart(const std::vector<nsquote::KlineDataField>& bars, QtCharts::QChartView* view,
                     ChartKind price);
void FillCandlestickChart(const std::vector<nsquote::KlineDataField>& bars, QtCharts::QChartView* view);

// Keeps the plot area of the volume chart under that of the price chart above
// it, from now on. The two views share one column, but each chart's layout
// leaves room for its own Y labels ("73759.00" above "510.80"), which would
// shift one plot against the other; the chart with the narrower labels gets
// that much more left margin. Call after both views are set up.
void AlignPlotAreas(QtCharts::QChartView* price, QtCharts::QChartView* volume);

// The live entries of a filled view, overwritten in place without touching
// the axes.
void SetLivePoint(QtCharts::QChartView* view, double close);
void SetLiveCandlestick(QtCharts::QChartView* view, const nsquote::KlineDataField& bar);
void SetLiveVolume(QtCharts::QChartView* view, double volume);
