// The main window offscreen, fed through the session's callbacks the way the
// quote API's threads feed it.
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QtCharts/QLineSeries>

#include "Corvina.h"
#include "HandleQuoteThread.h"
#include "WindowFixture.h"

using namespace fixture;

namespace {

class CorvinaTest : public WidgetTest {};

TEST_F(CorvinaTest, StartsOnTheListPageWithTheFirstTabAndEmptyCharts) {
  Corvina window(nullptr, &session);
  EXPECT_EQ(window.objectName(), "CorvinaClass");
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("期货行情软件"));
  EXPECT_EQ(window.ui.stackedWidget_content->currentIndex(), 1);
  EXPECT_EQ(window.ui.stackedWidget->currentIndex(), 0);
  EXPECT_TRUE(window.ui.radioButton->isChecked());
  EXPECT_EQ(window.CurrentContractCode(), "");
  auto* line = qobject_cast<QtCharts::QLineSeries*>(window.ui.chart_timesharing->chart()->series().front());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->count(), 0);
  EXPECT_EQ(window.ui.commodity_list->Rows().size(), 3u);
}

}  // namespace
