// The time-sharing price chart's view.
#pragma once

#include <QtCharts/QChartView>

// A chart view whose item-drawing hook draws nothing; otherwise a plain
// QChartView.
class QMyChartView : public QtCharts::QChartView {
  Q_OBJECT

 public:
  explicit QMyChartView(QWidget* parent = nullptr) : QtCharts::QChartView(parent) {}

 protected:
  void drawItems(QPainter* /*painter*/, int /*numItems*/, QGraphicsItem* /*items*/[],
                 const QStyleOptionGraphicsItem /*options*/[]) override {}
};
