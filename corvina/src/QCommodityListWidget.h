// The scrolling quote table of the main window's list page: one row per
// subscribed contract, seventeen columns, painted entirely by the widget.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <string>
#include <unordered_map>
#include <vector>

#include "QuoteTypes.h"
#include "RowIconCache.h"

class Halvern;
class QPainter;
class QScrollBar;
class QTimer;

struct CommodityListRow {
  std::string commodity_name;  // as received (UTF-8)
  std::string commodity_no;
  std::string contract_no;
  int dot_size = 0;                 // decimals shown for prices
  nsquote::QuoteDetailField quote;  // the latest quote; all zero until one arrives
};

class QCommodityListWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kColumnCount = 17;
  static constexpr int kHeaderHeight = 30;
  static constexpr int kRowHeight = 40;
  // Milliseconds a press waits before it counts as a click (a double-click
  // within that time drops it).
  static constexpr int kClickDelayMs = 200;

  // The column widths for a desktop `desktopWidth` pixels wide.
  static std::vector<int> ColumnWidths(int desktopWidth);

  // The widget has no parent of its own: the layout that holds it adopts it.
  // Rows are built from a copy of `session`'s store (null: the program's
  // session) taken under the store lock.
  explicit QCommodityListWidget(QWidget* parent = nullptr, Halvern* session = nullptr);

  // References handed over by the main window; none is owned.
  void SetHorizontalScrollBar(QScrollBar* bar) { horizontalBar_ = bar; }
  void SetVerticalScrollBar(QScrollBar* bar) { verticalBar_ = bar; }
  void SetMainWindow(QWidget* window) { mainWindow_ = window; }

  const std::vector<CommodityListRow>& Rows() const { return rows_; }
  int SelectedRow() const { return selected_; }
  const std::vector<int>& Widths() const { return widths_; }

  // The 17 texts of a row, in column order (the icon column's is empty).
  static std::vector<QString> CellTexts(const CommodityListRow& row);
  // The text colours of a row's 17 cells.
  static std::vector<QColor> CellColours(const CommodityListRow& row);

 signals:
  void ItemDbClicked(std::string commodityName, std::string contractNo);
  // Declared with the same parameters as ItemDbClicked; nothing emits it.
  void ItemClicked(std::string commodityName, std::string contractNo);

 public slots:
  void Update(nsquote::QuoteDetailField quote);
  void mouseClicked();
  void scrollbarValueChanged(int value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

  void DrawHeaderCell(QPainter& painter, const QRect& rect, const QString& text);
  void DrawCell(QPainter& painter, const QRect& rect, const QString& text, const QColor& background,
                const QColor& textColour);

 private:
  int HorizontalOffset() const;
  int VerticalOffset() const;
  // The first row whose rectangle holds `point`, -1 when none.
  int RowAt(const QPoint& point) const;
  QRect RowRect(int row) const;
  void UpdateScrollRanges();

  QScrollBar* horizontalBar_ = nullptr;
  QScrollBar* verticalBar_ = nullptr;
  QWidget* mainWindow_ = nullptr;
  int totalWidth_ = 0;
  std::vector<CommodityListRow> rows_;
  // Commodity number, "_" and contract number -> its rows (the same numbers
  // may come with two security types).
  std::unordered_multimap<std::string, std::size_t> rowsByKey_;
  std::vector<int> widths_;
  std::vector<QString> headers_;
  int selected_ = -1;
  QTimer* clickTimer_ = nullptr;
  QPoint pressPoint_;
  RowIconCache icons_;
};
