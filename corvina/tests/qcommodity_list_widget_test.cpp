// The quote list offscreen: rows from the session's store, cell texts and
// colours, painted icons and scroll ranges, click and double-click.
#include <QDateTime>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <numeric>
#include <utility>

#include "QCommodityListWidget.h"
#include "WindowFixture.h"

using namespace fixture;

namespace {

const QColor kNeutral(163, 170, 204);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kEvenRow(45, 48, 64);

class ListTest : public WidgetTest {
 protected:
  ListTest() : list(nullptr, &session) {
    list.SetHorizontalScrollBar(&horizontal);
    list.SetVerticalScrollBar(&vertical);
  }

  QImage Render() {
    QImage image(list.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    list.render(&image);
    return image;
  }

  // The centre of the icon cell of a row, where the arrow's shaft lies.
  static QPoint IconCentre(int row) {
    return QPoint(5 + 8,
                  QCommodityListWidget::kHeaderHeight + QCommodityListWidget::kRowHeight * row + 12 + 8);
  }

  static QPoint InRow(int row) {
    return QPoint(100, QCommodityListWidget::kHeaderHeight + QCommodityListWidget::kRowHeight * row + 20);
  }

  void Press(const QPoint& point, QEvent::Type type = QEvent::MouseButtonPress) {
    QMouseEvent event(type, point, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&list, &event);
  }

  // The rows that ItemDbClicked opened, as commodity and contract numbers.
  std::vector<std::string> Opened() {
    std::vector<std::string> out;
    for (const auto& item : opened) out.push_back(item.first + "/" + item.second);
    return out;
  }
  void WatchOpened() {
    QObject::connect(&list, &QCommodityListWidget::ItemDbClicked,
                     [this](std::string commodityNo, std::string contractNo) {
                       opened.emplace_back(commodityNo, contractNo);
                     });
  }

  std::vector<std::pair<std::string, std::string>> opened;
  QScrollBar horizontal{Qt::Horizontal};
  QScrollBar vertical{Qt::Vertical};
  QCommodityListWidget list;
};

nsquote::QuoteDetailField Priced(const std::string& code, double last, double preSettle) {
  nsquote::QuoteDetailField quote = Quote(code, last, 1234);
  quote.set_pre_settle(preSettle);
  quote.set_bid_price(last - 1);
  quote.set_ask_price(last + 1);
  quote.set_open(preSettle);
  quote.set_high(last + 2);
  quote.set_low(preSettle - 2);
  quote.set_last_vol(3);
  quote.set_bid_vol(4);
  quote.set_ask_vol(5);
  quote.set_position(6789);
  return quote;
}

TEST(ListColumns, WidthsScaleWithTheDesktopAndDropTheFraction) {
  const std::vector<int> widths = QCommodityListWidget::ColumnWidths(1920);
  EXPECT_EQ(widths, (std::vector<int>{34, 139, 116, 128, 58, 128, 128, 58, 58, 116, 116, 116, 116, 128, 128,
                                      128, 128}));
  EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), 1823);
}

TEST_F(ListTest, RowsAreTheSubscribedContractsInStoreOrder) {
  ASSERT_EQ(list.Rows().size(), 3u);
  EXPECT_EQ(list.Rows()[0].commodity_name, "copper");
  EXPECT_EQ(list.Rows()[0].contract_no, "1905");
  EXPECT_EQ(list.Rows()[1].commodity_no, "AU");
  EXPECT_EQ(list.Rows()[1].contract_no, "");
  EXPECT_EQ(list.Rows()[2].commodity_no, "CU_1905");
  EXPECT_EQ(list.SelectedRow(), -1);
}

TEST_F(ListTest, CellTextsAndColoursFollowTheQuote) {
  struct Case {
    const char* why;
    int dotSize;
    double last, preSettle;
    const char* lastText;
    const char* changeText;
    const char* percentText;
    QColor reference;  // colour of the reference-coloured price columns
    QColor sign;       // colour of the change columns
  };
  const Case cases[] = {
      {"rising", 2, 105.5, 100, "105.50", "5.50", "5.50%", kRed, kRed},
      {"falling", 0, 95, 100, "95", "-5", "-5.00%", kGreen, kGreen},
      {"unchanged", 2, 100, 100, "100.00", "0.00", "0.00%", kNeutral, kNeutral},
      {"no settlement price", 2, 0, 0, "0.00", "0.00", "0.00%", kNeutral, kNeutral},
  };
  for (const Case& c : cases) {
    CommodityListRow row;
    row.commodity_name = "copper";
    row.commodity_no = "CU";
    row.contract_no = "1905";
    row.dot_size = c.dotSize;
    row.quote = Priced(kCopper, c.last, c.preSettle);
    const std::vector<QString> texts = QCommodityListWidget::CellTexts(row);
    const std::vector<QColor> colours = QCommodityListWidget::CellColours(row);
    ASSERT_EQ(texts.size(), 17u);
    EXPECT_EQ(texts[2], "CU1905") << c.why;
    EXPECT_EQ(texts[3], c.lastText) << c.why;
    EXPECT_EQ(texts[4], "3") << c.why;
    EXPECT_EQ(texts[9], "1234") << c.why;
    EXPECT_EQ(texts[10], c.changeText) << c.why;
    EXPECT_EQ(texts[11], c.percentText) << c.why;
    EXPECT_EQ(texts[12], "6789") << c.why;
    EXPECT_EQ(colours[3], c.reference) << c.why;
    EXPECT_EQ(colours[10], c.sign) << c.why;
    EXPECT_EQ(colours[11], c.sign) << c.why;
    EXPECT_EQ(colours[13], kNeutral) << c.why << ": open equals the settlement price";
    EXPECT_EQ(colours[15], kGreen) << c.why << ": low below it";
    EXPECT_EQ(colours[16], kNeutral) << c.why;
    EXPECT_EQ(colours[1], kNeutral);
  }
}

TEST_F(ListTest, AQuoteFillsEveryRowOfItsContractOnly) {
  list.Update(Priced(kCopper, 101, 100));
  list.Update(Priced("FO_AG_2001", 7, 6));  // no row: ignored
  EXPECT_EQ(list.Rows()[0].quote.last(), 101);
  EXPECT_EQ(list.Rows()[1].quote.last(), 0);
  EXPECT_EQ(list.Rows()[2].quote.last(), 0);
  // The code without its first token decides: FO_CU_1905_X is commodity
  // CU_1905, contract X.
  list.Update(Priced(kOddCode, 9, 8));
  EXPECT_EQ(list.Rows()[2].quote.last(), 9);
  EXPECT_EQ(list.Rows()[0].quote.last(), 101);
}

TEST_F(ListTest, ArrowsShowRisingAndOtherwiseFalling) {
  InstallRowIcons();
  list.resize(1200, 400);
  list.Update(Priced(kCopper, 101, 100));  // rising: up, red
  list.Update(Priced(kGold, 100, 100));    // equal: down, green
  // The odd row has no quote: last 0 equals pre_settle 0, down as well.
  const QImage image = Render();
  EXPECT_EQ(QColor(image.pixel(IconCentre(0))), kRed);
  EXPECT_EQ(QColor(image.pixel(IconCentre(1))), kGreen);
  EXPECT_EQ(QColor(image.pixel(IconCentre(2))), kGreen);
}

TEST_F(ListTest, IconCacheSeesAReplacedFileAndAMissingFileDrawsNothing) {
  InstallRowIcons();
  list.resize(1200, 400);
  list.Update(Priced(kCopper, 101, 100));
  EXPECT_EQ(QColor(Render().pixel(IconCentre(0))), kRed);

  QImage blue(16, 16, QImage::Format_RGB32);
  blue.fill(QColor(0, 0, 255));
  ASSERT_TRUE(QFile::remove(QStringLiteral("rc/up.png")));
  ASSERT_TRUE(blue.save(QStringLiteral("rc/up.png")));
  EXPECT_EQ(QColor(Render().pixel(IconCentre(0))), QColor(0, 0, 255));

  ASSERT_TRUE(QFile::remove(QStringLiteral("rc/up.png")));
  EXPECT_EQ(QColor(Render().pixel(IconCentre(0))), kEvenRow);
}

TEST_F(ListTest, ScrollRangesFollowRowsAndWidths) {
  const int total = std::accumulate(list.Widths().begin(), list.Widths().end(), 0);
  // Room for everything: no scrolling.
  list.resize(total + 10, 30 + 40 * 3 + 10);
  Render();
  EXPECT_EQ(vertical.maximum(), 0);
  EXPECT_EQ(vertical.singleStep(), 0);
  EXPECT_EQ(horizontal.maximum(), 0);
  // Too small: the ranges cover what does not fit.
  list.resize(total - 100, 100);
  Render();
  EXPECT_EQ(vertical.maximum(), 30 + 40 * 3 - 100);
  EXPECT_EQ(vertical.singleStep(), 40);
  EXPECT_EQ(vertical.pageStep(), 300);
  EXPECT_EQ(horizontal.maximum(), 100);
  EXPECT_EQ(horizontal.singleStep(), 10);

  // Scrolled to the end, the last row ends at the bottom edge; a press on the
  // header over a row scrolled beneath it hits that row.
  vertical.setValue(vertical.maximum());
  EXPECT_EQ(30 + 40 * 3 - vertical.value(), list.height());
  Press(QPoint(50, 5));  // row 0 now spans y -20 to 20
  list.mouseClicked();
  EXPECT_EQ(list.SelectedRow(), 0);

  // The wheel scrolls 120 pixels per notch within the range.
  vertical.setValue(0);
  QWheelEvent wheel(QPointF(10, 50), QPointF(10, 50), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&list, &wheel);
  EXPECT_EQ(vertical.value(), vertical.maximum());
}

TEST_F(ListTest, AClickSelectsAfterTheDelayAndTheLaterPressWins) {
  list.resize(1200, 400);
  WatchOpened();
  Press(InRow(0));
  Press(InRow(2));  // within 200 ms: restarts the timer
  EXPECT_EQ(list.SelectedRow(), -1);
  ASSERT_TRUE(PumpUntil([&] { return list.SelectedRow() != -1; }));
  EXPECT_EQ(list.SelectedRow(), 2);
  // Below the last row nothing is hit and the selection stays.
  Press(InRow(5));
  list.mouseClicked();
  EXPECT_EQ(list.SelectedRow(), 2);
  EXPECT_TRUE(opened.empty());
}

TEST_F(ListTest, ADoubleClickOpensTheRowOfItsFirstPressAndDropsTheClick) {
  list.resize(1200, 400);
  WatchOpened();
  Press(InRow(1));
  Press(InRow(2), QEvent::MouseButtonDblClick);
  EXPECT_EQ(Opened(), std::vector<std::string>{"AU/"});
  EXPECT_EQ(list.SelectedRow(), 1);
  // The pending click was dropped: nothing changes after the delay.
  QElapsedTimer wait;
  wait.start();
  PumpUntil([&] { return wait.elapsed() > 2 * QCommodityListWidget::kClickDelayMs; });
  EXPECT_EQ(list.SelectedRow(), 1);

  // Outside every row a double-click opens nothing.
  Press(InRow(7));
  Press(InRow(7), QEvent::MouseButtonDblClick);
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
