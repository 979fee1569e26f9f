/*
 * Shows the subscribed contracts of the session's store as a self-painted, scrollable table with
 * one row per contract and one column per quote field. The constructor builds the rows once from
 * the store and indexes them by "commodity_contract". Update copies an incoming quote into the
 * matching rows and repaints. paintEvent draws the visible rows and then the header over them,
 * using CellTexts and CellColours for each row and scroll offsets from the scroll bars when they
 * are set. A press starts a short timer so that a single click (select) can be told apart from a
 * double click (select and emit ItemDbClicked).
 */
#include "QCommodityListWidget.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <numeric>

#include "Config.h"
#include "Halvern.h"

namespace {

// Widths are given for a desktop of this width and scaled to the real one.
constexpr double kReferenceDesktopWidth = 1650.0;
// Index by column: entry 0 is the icon column, which has no header text, and the order matches
// kHeaders, CellTexts and CellColours.
constexpr int kBaseWidths[QCommodityListWidget::kColumnCount] = {30,  120, 100, 110, 50,  110, 110, 50, 50,
                                                                 100, 100, 100, 100, 110, 110, 110, 110};
const char* const kHeaders[QCommodityListWidget::kColumnCount] = {
    "",       "名称",   "合约代码", "最新",   "现手", "买价", "卖价", "买量",  "卖量",
    "成交量", "涨跌额", "涨跌幅%",  "持仓量", "开盘", "最高", "最低", "昨结算"};

const QColor kNeutral(163, 170, 204);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kEvenRow(45, 48, 64);
const QColor kOddRow(41, 44, 59);
const QColor kSelectedRow(71, 76, 102);
const QColor kHeaderBackground(54, 57, 77);

constexpr int kVerticalPageStep = 300;
constexpr int kHorizontalStep = 10;
constexpr int kIconSize = 16;
constexpr int kIconLeft = 5;
constexpr int kIconTop = 12;
constexpr int kFontPointSize = 10;
const char* const kListFontFamily = "宋体";
const char* const kUpIcon = "./rc/up.png";
const char* const kDownIcon = "./rc/down.png";

QString Fixed(double value, int decimals) { return QString::fromStdString(FormatFixed(value, decimals)); }

QColor AgainstReference(double value, double reference) {
  if (value > reference) return kRed;
  if (value < reference) return kGreen;
  return kNeutral;
}

}  // namespace

// Scales each base width by desktopWidth / 1650 and truncates. Example: on a 1920-pixel desktop,
// the 120 column becomes 1920 / 1650 × 120 = 139.6, so 139.
std::vector<int> QCommodityListWidget::ColumnWidths(int desktopWidth) {
  std::vector<int> widths;
  widths.reserve(kColumnCount);
  for (int base : kBaseWidths)
    widths.push_back(static_cast<int>(desktopWidth / kReferenceDesktopWidth * base));
  return widths;
}

QCommodityListWidget::QCommodityListWidget(QWidget* /*parent*/, Halvern* session) : QWidget(nullptr) {
  widths_ = ColumnWidths(QApplication::desktop()->width());
  totalWidth_ = std::accumulate(widths_.begin(), widths_.end(), 0);
  for (const char* header : kHeaders) headers_.push_back(QString::fromUtf8(header));

  Halvern* source = session != nullptr ? session : Halvern::GetInstance();
  // Read under the store lock (the session's timer thread writes the store
  // meanwhile), without a copy of the whole store.
  source->VisitStore([this](const StoreCommodity& commodity) {
    // Only subscribed contracts get a row. Rows keep the store's order and start with an empty
    // quote until Update fills them.
    for (const StoreContract& record : commodity.contracts) {
      if (!record.subscribed) continue;
      CommodityListRow row;
      row.commodity_name = commodity.commodity.commodity_name();
      row.commodity_no = commodity.commodity.commodity_no();
      row.contract_no = record.contract_no;
      row.dot_size = static_cast<int>(commodity.commodity.dot_size());
      rows_.push_back(std::move(row));
    }
  });
  rowsByKey_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // The key takes the same shape Update derives from a quote's contract_code (the part after its
    // first '_'), so both sides must stay in step.
    rowsByKey_.emplace(rows_[i].commodity_no + "_" + rows_[i].contract_no, i);
  }

  clickTimer_ = new QTimer(this);
  connect(clickTimer_, SIGNAL(timeout()), this, SLOT(mouseClicked()));
}

std::vector<QString> QCommodityListWidget::CellTexts(const CommodityListRow& row) {
  const nsquote::QuoteDetailField& q = row.quote;
  const int p = row.dot_size;
  const double change = q.last() - q.pre_settle();
  // Guards a previous settlement of 0. Example: last 105 and pre_settle 100 give a change of 5 and
  // a percent of 5.
  const double percent = q.pre_settle() == 0 ? 0.0 : change / q.pre_settle() * 100;
  return {QString(),
          QString::fromStdString(row.commodity_name),
          QString::fromStdString(row.commodity_no + row.contract_no),
          Fixed(q.last(), p),
          Fixed(q.last_vol(), 0),
          Fixed(q.bid_price(), p),
          Fixed(q.ask_price(), p),
          Fixed(q.bid_vol(), 0),
          Fixed(q.ask_vol(), 0),
          Fixed(q.volume(), 0),
          Fixed(change, p),
          Fixed(percent, 2) + QStringLiteral("%"),
          Fixed(q.position(), 0),
          Fixed(q.open(), p),
          Fixed(q.high(), p),
          Fixed(q.low(), p),
          Fixed(q.pre_settle(), p)};
}

std::vector<QColor> QCommodityListWidget::CellColours(const CommodityListRow& row) {
  const nsquote::QuoteDetailField& q = row.quote;
  const double reference = q.pre_settle();
  // The change cell and the percent cell share this colour: red above the previous settlement,
  // green below, neutral when equal.
  const QColor change = AgainstReference(q.last() - reference, 0.0);
  return {kNeutral,
          kNeutral,
          kNeutral,
          AgainstReference(q.last(), reference),
          kNeutral,
          AgainstReference(q.bid_price(), reference),
          AgainstReference(q.ask_price(), reference),
          kNeutral,
          kNeutral,
          kNeutral,
          change,
          change,
          kNeutral,
          AgainstReference(q.open(), reference),
          AgainstReference(q.high(), reference),
          AgainstReference(q.low(), reference),
          kNeutral};
}

void QCommodityListWidget::Update(nsquote::QuoteDetailField quote) {
  const std::string& code = quote.contract_code();
  const std::size_t first = code.find('_');
  // Example: "X_CL_2409" gives "CL_2409". A code with no '_' gives an empty key, which matches no
  // row but still repaints.
  const std::string key = first == std::string::npos ? std::string() : code.substr(first + 1);
  // Found through the index: a quote costs the same whatever the number of
  // rows.
  if (!key.empty()) {
    const auto range = rowsByKey_.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) rows_[it->second].quote = quote;
  }
  update(0, 0, width(), height());
}

int QCommodityListWidget::HorizontalOffset() const { return horizontalBar_ ? horizontalBar_->value() : 0; }

int QCommodityListWidget::VerticalOffset() const { return verticalBar_ ? verticalBar_->value() : 0; }

QRect QCommodityListWidget::RowRect(int row) const {
  // Row i starts below the header at kHeaderHeight + i × kRowHeight, shifted up by the vertical
  // offset and left by the horizontal one. It spans the full table width, not just the visible
  // part.
  return QRect(-HorizontalOffset(), kHeaderHeight + kRowHeight * row - VerticalOffset(), totalWidth_,
               kRowHeight);
}

// A linear scan over all rows; -1 when the point lies below the last row or outside every row.
int QCommodityListWidget::RowAt(const QPoint& point) const {
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    if (RowRect(i).contains(point)) return i;
  }
  return -1;
}

void QCommodityListWidget::UpdateScrollRanges() {
  if (verticalBar_ != nullptr) {
    // The scroll range is whatever the content exceeds the widget by. When everything fits, the
    // range and steps are zeroed, so the bar cannot move.
    const int content = kRowHeight * static_cast<int>(rows_.size()) + kHeaderHeight;
    if (content > height()) {
      verticalBar_->setRange(0, content - height());
      verticalBar_->setSingleStep(kRowHeight);
      verticalBar_->setPageStep(kVerticalPageStep);
    } else {
      verticalBar_->setRange(0, 0);
      verticalBar_->setSingleStep(0);
      verticalBar_->setPageStep(0);
    }
  }
  if (horizontalBar_ != nullptr) {
    if (totalWidth_ > width()) {
      horizontalBar_->setRange(0, totalWidth_ - width());
      horizontalBar_->setSingleStep(kHorizontalStep);
      horizontalBar_->setPageStep(kHorizontalStep);
    } else {
      horizontalBar_->setRange(0, 0);
      horizontalBar_->setSingleStep(0);
      horizontalBar_->setPageStep(0);
    }
  }
}

void QCommodityListWidget::paintEvent(QPaintEvent* /*event*/) {
  // Recomputed on every paint so that UpdateScrollRanges sees the current sum of widths_ before
  // anything is drawn.
  totalWidth_ = std::accumulate(widths_.begin(), widths_.end(), 0);
  UpdateScrollRanges();

  QPainter painter(this);
  painter.setPen(kNeutral);
  painter.setFont(QFont(QString::fromUtf8(kListFontFamily), kFontPointSize, -1, false));

  // Looked up once per paint: each file is decoded again only when it changed.
  const QPixmap& up = icons_.Get(QString::fromLatin1(kUpIcon));
  const QPixmap& down = icons_.Get(QString::fromLatin1(kDownIcon));

  const int h = HorizontalOffset();
  const int v = VerticalOffset();
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const int top = kHeaderHeight + kRowHeight * i - v;
    // Rows wholly outside the widget would only be clipped.
    if (top + kRowHeight <= 0 || top >= height()) continue;
    const CommodityListRow& row = rows_[static_cast<std::size_t>(i)];
    const QColor background = i == selected_ ? kSelectedRow : (i % 2 == 0 ? kEvenRow : kOddRow);
    const std::vector<QString> texts = CellTexts(row);
    const std::vector<QColor> colours = CellColours(row);
    int x = -h;
    for (int c = 0; c < kColumnCount; ++c) {
      const QRect cell(x, top, widths_[static_cast<std::size_t>(c)], kRowHeight);
      if (c == 0) {
        painter.fillRect(cell, background);
        // A price equal to the previous settlement gets the down icon. An icon that failed to load
        // is skipped rather than drawn.
        const QPixmap& icon = row.quote.last() > row.quote.pre_settle() ? up : down;
        if (!icon.isNull()) {
          painter.drawPixmap(QRect(cell.left() + kIconLeft, cell.top() + kIconTop, kIconSize, kIconSize),
                             icon);
        }
      } else {
        DrawCell(painter, cell, texts[static_cast<std::size_t>(c)], background,
                 colours[static_cast<std::size_t>(c)]);
      }
      x += widths_[static_cast<std::size_t>(c)];
    }
  }

  // The header is drawn after the rows, so rows scrolled up under it are covered. It moves only
  // horizontally with the content.
  painter.setPen(kNeutral);
  int x = -h;
  for (int c = 0; c < kColumnCount; ++c) {
    DrawHeaderCell(painter, QRect(x, 0, widths_[static_cast<std::size_t>(c)], kHeaderHeight),
                   headers_[static_cast<std::size_t>(c)]);
    x += widths_[static_cast<std::size_t>(c)];
  }
}

void QCommodityListWidget::DrawHeaderCell(QPainter& painter, const QRect& rect, const QString& text) {
  painter.fillRect(rect, kHeaderBackground);
  painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
}

void QCommodityListWidget::DrawCell(QPainter& painter, const QRect& rect, const QString& text,
                                    const QColor& background, const QColor& textColour) {
  painter.fillRect(rect, background);
  painter.setPen(textColour);
  painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
}

void QCommodityListWidget::mousePressEvent(QMouseEvent* event) {
  pressPoint_ = event->pos();
  // Selection waits for the timer. A double click within kClickDelayMs stops it first, so the
  // single-click handler does not run as well.
  clickTimer_->start(kClickDelayMs);
}

void QCommodityListWidget::mouseClicked() {
  clickTimer_->stop();
  const int row = RowAt(pressPoint_);
  if (row < 0) return;
  // Only the previously selected row and the new one are repainted, not the whole widget.
  if (selected_ >= 0) update(RowRect(selected_));
  selected_ = row;
  update(RowRect(selected_));
}

void QCommodityListWidget::mouseDoubleClickEvent(QMouseEvent* /*event*/) {
  clickTimer_->stop();
  // Uses the point of the preceding press. A double click outside every row emits nothing.
  const int row = RowAt(pressPoint_);
  if (row < 0) return;
  selected_ = row;
  update(0, 0, width(), height());
  const CommodityListRow& hit = rows_[static_cast<std::size_t>(row)];
  emit ItemDbClicked(hit.commodity_no, hit.contract_no);
}

void QCommodityListWidget::wheelEvent(QWheelEvent* event) {
  // A wheel turned away from the user gives a positive y, which lowers the value and shows earlier
  // rows. With no vertical bar set, nothing scrolls.
  if (verticalBar_ != nullptr) verticalBar_->setValue(verticalBar_->value() - event->angleDelta().y());
  update(0, 0, width(), height());
}

void QCommodityListWidget::scrollbarValueChanged(int /*value*/) { update(0, 0, width(), height()); }
