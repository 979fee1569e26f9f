#include "Corvina.h"

#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <QtCharts/QChartView>
#include <algorithm>
#include <chrono>
#include <utility>

#include "CjkFonts.h"
#include "Config.h"
#include "CorvinaCharts.h"
#include "FolderRemoval.h"
#include "Halvern.h"
#include "HandleQuoteThread.h"

namespace {

// Every bar request of the window asks for this many bars.
constexpr int kBarRequestCount = 50;
constexpr int kChangePercentDecimals = 2;

// The periods of the tabs, in tab order; tab i shows page i of the chart stack.
const nsquote::EnumKLineType kTabPeriods[] = {nsquote::KLINE_UNKNOWN, nsquote::KLINE_1MIN,
                                              nsquote::KLINE_5MIN,    nsquote::KLINE_15MIN,
                                              nsquote::KLINE_30MIN,   nsquote::KLINE_1DAY};

QString Fixed(double value, int decimals) { return QString::fromStdString(FormatFixed(value, decimals)); }

// The form gives the day figures' captions fixed widths made for another
// system's fonts: in 12 pt of the CJK font installed here the ink of
// "成交量：" ends past its 60 px, and the figure beside it covered half the
// colon. A caption is widened to the ink of its text in the font its style
// sheet gives it (the full-width colon's advance ends in blank space, which
// may stay under the figure), never narrowed.
void FitCaptionToText(QLabel* caption) {
  caption->ensurePolished();
  const QMargins margins = caption->contentsMargins();
  const int inkEnd = caption->fontMetrics().boundingRect(caption->text()).right() + 1;
  const int needed = inkEnd + margins.left() + margins.right() + 2 * caption->margin();
  if (needed <= caption->minimumWidth()) return;
  caption->setMinimumWidth(needed);
  caption->setMaximumWidth(needed);
}

// The frames' default clock, in milliseconds.
qint64 SteadyMs() {
  return static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
}

}  // namespace

// Outside any namespace, as the resource initialiser requires.
static void InitCorvinaResource() { Q_INIT_RESOURCE(corvina); }

void Corvina::LoadResources() {
  // The resources sit in a static library: only this reference keeps them.
  static const bool loaded = (InitCorvinaResource(), true);
  (void)loaded;
}

Corvina::Corvina(QWidget* parent, Halvern* session)
    : QMainWindow(parent), session_(session != nullptr ? session : Halvern::GetInstance()) {
  LoadResources();
  InstallCjkFontSubstitutions();
  ui.setupUi(this, session_);
  for (QLabel* caption :
       {ui.label, ui.label_3, ui.label_5, ui.label_7, ui.label_9, ui.label_11, ui.label_13}) {
    FitCaptionToText(caption);
  }
  // The pane's fixed width cannot hold every figure whole beside its caption.
  // Without a minimum of their own the figures give way: a long figure is cut
  // at its right end, and the grid never squeezes a caption's column below
  // its caption (the caption would then reach under the figure beside it).
  for (QLabel* figure : {ui.lb_quote_last_volume, ui.lb_quote_volume, ui.lb_quote_pos, ui.lb_quote_open,
                         ui.lb_quote_high, ui.lb_quote_low, ui.lb_quote_pre_settle}) {
    figure->setMinimumWidth(1);
  }

  session_->SetWindow(this);

  QCommodityListWidget* list = ui.commodity_list;
  list->SetHorizontalScrollBar(ui.horizontalScrollBar);
  ui.horizontalScrollBar->setVisible(true);
  connect(ui.horizontalScrollBar, SIGNAL(valueChanged(int)), list, SLOT(scrollbarValueChanged(int)));
  list->SetVerticalScrollBar(ui.verticalScrollBar);
  ui.verticalScrollBar->setVisible(true);
  connect(ui.verticalScrollBar, SIGNAL(valueChanged(int)), list, SLOT(scrollbarValueChanged(int)));
  list->SetMainWindow(this);

  quoteThread_ = new HandleQuoteThread(this, session_);

  RegisterQuoteMetaTypes();
  connect(quoteThread_, SIGNAL(OnRtnQuote(nsquote::QuoteDetailField)), list,
          SLOT(Update(nsquote::QuoteDetailField)));
  // The list takes every quote. The detail pane and the live chart entries
  // take the newest quote and bar once per frame: these connections run on
  // the quote thread and only keep what they get (see KeepLiveBar).
  liveTimer_ = new QTimer(this);
  liveTimer_->setSingleShot(true);
  connect(liveTimer_, &QTimer::timeout, this, &Corvina::FlushLive);
  connect(
      quoteThread_, &HandleQuoteThread::OnRtnQuote, this,
      [this](const nsquote::QuoteDetailField& quote) { KeepLiveQuote(quote); }, Qt::DirectConnection);
  connect(
      quoteThread_, &HandleQuoteThread::LatestKlineUpdated, this,
      [this](std::string code, const nsquote::KlineDataField& bar, nsquote::EnumKLineType type) {
        KeepLiveBar(std::move(code), bar, type);
      },
      Qt::DirectConnection);
  // A completed bar reloads its period (queued below); a live bar kept from
  // before it would put the old bar's figures onto the new live entry.
  connect(
      quoteThread_, &HandleQuoteThread::NewKline, this,
      [this](const std::string&, nsquote::EnumKLineType type) { DropLiveBar(type); }, Qt::DirectConnection);
  connect(quoteThread_, SIGNAL(NewKline(std::string, nsquote::EnumKLineType)), this,
          SLOT(NewKline(std::string, nsquote::EnumKLineType)));
  connect(list, &QCommodityListWidget::ItemDbClicked, this, &Corvina::SwitchStackWidget);
  connect(ui.pushButton, SIGNAL(clicked(bool)), this, SLOT(BackClicked(bool)));
  connect(this, SIGNAL(RefreshChart(std::vector<nsquote::KlineDataField>, nsquote::EnumKLineType)), this,
          SLOT(SetChartData(std::vector<nsquote::KlineDataField>, nsquote::EnumKLineType)));
  connect(
      this,
      SIGNAL(HistoryBarsArrived(std::string, std::vector<nsquote::KlineDataField>, nsquote::EnumKLineType)),
      this,
      SLOT(ApplyHistoryBars(std::string, std::vector<nsquote::KlineDataField>, nsquote::EnumKLineType)));
  for (QRadioButton* tab : {ui.radioButton, ui.radioButton_2, ui.radioButton_3, ui.radioButton_4,
                            ui.radioButton_5, ui.radioButton_6}) {
    connect(tab, SIGNAL(clicked(bool)), this, SLOT(TabClicked(bool)));
  }

  ui.radioButton->setChecked(true);
  ui.stackedWidget->setCurrentIndex(0);
  ui.stackedWidget_content->setCurrentIndex(1);

  SetUpChart(ui.chart_timesharing, ChartKind::kLine);
  SetUpChart(ui.widget, ChartKind::kBars);
  SetUpChart(ui.chart_1min, ChartKind::kCandlesticks);
  SetUpChart(ui.widget_2, ChartKind::kBars);
  SetUpChart(ui.chart_5min, ChartKind::kCandlesticks);
  SetUpChart(ui.widget_3, ChartKind::kBars);
  SetUpChart(ui.chart_15min, ChartKind::kCandlesticks);
  SetUpChart(ui.widget_4, ChartKind::kBars);
  SetUpChart(ui.chart_30, ChartKind::kCandlesticks);
  SetUpChart(ui.widget_5, ChartKind::kBars);
  SetUpChart(ui.chart_1day, ChartKind::kCandlesticks);
  SetUpChart(ui.widget_6, ChartKind::kBars);
  AlignPlotAreas(ui.chart_timesharing, ui.widget);
  AlignPlotAreas(ui.chart_1min, ui.widget_2);
  AlignPlotAreas(ui.chart_5min, ui.widget_3);
  AlignPlotAreas(ui.chart_15min, ui.widget_4);
  AlignPlotAreas(ui.chart_30, ui.widget_5);
  AlignPlotAreas(ui.chart_1day, ui.widget_6);

  // The flag is set before the thread starts, so a stop that follows at once
  // is never lost.
  quoteThread_->running = true;
  quoteThread_->start();
}

Corvina::~Corvina() {
  // No history answer reaches the window after this returns.
  session_->SetWindow(nullptr);
  quoteThread_->running = false;
  quoteThread_->wait();
  DeleteDirectory(QString::fromLatin1(kBannerFolder));
  if (banner_) {
    banner_->close();
    delete banner_.data();
  }
}

void Corvina::SetBannerWindow(QWidget* banner) {
  if (banner_ && banner_ != banner) delete banner_.data();
  banner_ = banner;
}

bool Corvina::DeleteDirectory(const QString& path) { return RemoveFolder(path); }

std::string Corvina::CurrentContractCode() const { return currentCode_.Get(); }

void Corvina::UpdateChartData(std::string cnt_code, std::vector<nsquote::KlineDataField> vtKlines,
                              nsquote::EnumKLineType type) {
  emit HistoryBarsArrived(std::move(cnt_code), std::move(vtKlines), type);
}

void Corvina::ApplyHistoryBars(std::string cnt_code, std::vector<nsquote::KlineDataField> vtKlines,
                               nsquote::EnumKLineType type) {
  // The user may have opened another contract while the bars were queued.
  if (cnt_code != currentCode_.Get()) return;
  emit RefreshChart(std::move(vtKlines), type);
}

void Corvina::UpdateChartData(std::vector<nsquote::KlineDataField> vtKlines, nsquote::EnumKLineType type) {
  emit RefreshChart(std::move(vtKlines), type);
}

void Corvina::BackClicked(bool /*checked*/) {
  ui.stackedWidget_content->setCurrentIndex(1);
  currentContract_.exchange_no.clear();
  currentContract_.commodity_no.clear();
  currentContract_.commodity_name.clear();
  currentContract_.contract_no.clear();
  quoteKey_ = MakeContractCode(currentContract_.security_type, "", "");
}

void Corvina::TabClicked(bool /*checked*/) {
  QRadioButton* tabs[] = {ui.radioButton,   ui.radioButton_2, ui.radioButton_3,
                          ui.radioButton_4, ui.radioButton_5, ui.radioButton_6};
  int page = -1;
  for (int i = 0; i < 6; ++i) {
    if (tabs[i]->isChecked()) {
      page = i;
      break;
    }
  }
  if (page < 0) return;
  ui.stackedWidget->setCurrentIndex(page);

  std::string commodityNo;
  std::string contractNo;
  // Before the first contract there is no code to ask bars for.
  if (!SplitContractCode(currentCode_.Get(), commodityNo, contractNo)) return;
  const nsquote::EnumKLineType period = kTabPeriods[page];
  std::vector<nsquote::KlineDataField> bars;
  session_->GetKlines(bars, commodityNo, contractNo, period, kBarRequestCount);
  if (!bars.empty()) emit RefreshChart(bars, period);
}

void Corvina::UpdateUI(nsquote::QuoteDetailField quote) {
  if (quoteKey_ != quote.contract_code()) return;
  const int p = static_cast<int>(currentContract_.dot_size);
  const double change = quote.last() - quote.pre_settle();
  const double percent = quote.pre_settle() == 0 ? 0.0 : change / quote.pre_settle() * 100;
  ui.lb_last_price->setText(Fixed(quote.last(), p));
  ui.lb_change->setText(Fixed(change, p) + QStringLiteral("/") + Fixed(percent, kChangePercentDecimals) +
                        QStringLiteral("%"));
  ui.lb_quote_last_volume->setText(Fixed(quote.last_vol(), 0));
  ui.lb_quote_volume->setText(Fixed(quote.volume(), 0));
  ui.lb_quote_pos->setText(Fixed(quote.position(), 0));
  ui.lb_quote_open->setText(Fixed(quote.open(), p));
  ui.lb_quote_high->setText(Fixed(quote.high(), p));
  ui.lb_quote_low->setText(Fixed(quote.low(), p));
  ui.lb_quote_pre_settle->setText(Fixed(quote.pre_settle(), p));
  ui.lb_ask_price1->setText(Fixed(quote.ask_price(), p));
  ui.lb_ask_volume1->setText(Fixed(quote.ask_vol(), p));
  ui.lb_bid_price1->setText(Fixed(quote.bid_price(), p));
  ui.lb_bid_volume1->setText(Fixed(quote.bid_vol(), p));
}

void Corvina::SwitchStackWidget(std::string commodityNo, std::string contractNo) {
  StoreContract record;
  // A contract that the store no longer holds (a subscription answer removed
  // it) is not shown: the list stays.
  if (!session_->GetContract(record, commodityNo, contractNo)) return;

  const std::vector<nsquote::KlineDataField> none;
  FillLineChart(none, ui.chart_timesharing);
  FillVolumeChart(none, ui.widget, ChartKind::kLine);
  for (QtCharts::QChartView* volume : {ui.widget_2, ui.widget_3, ui.widget_4, ui.widget_5, ui.widget_6}) {
    FillVolumeChart(none, volume, ChartKind::kCandlesticks);
  }
  for (QtCharts::QChartView* candles :
       {ui.chart_1min, ui.chart_5min, ui.chart_15min, ui.chart_30, ui.chart_1day}) {
    FillCandlestickChart(none, candles);
  }

  ui.stackedWidget_content->setCurrentIndex(0);
  ui.radioButton->setChecked(true);
  ui.stackedWidget->setCurrentIndex(0);

  // The history and bars are not needed on screen; only the record's names
  // and numbers.
  record.data.reset();
  currentContract_ = std::move(record);
  ui.lb_contarct->setText(QString::fromStdString(
      currentContract_.commodity_name + currentContract_.commodity_no + currentContract_.contract_no));
  currentCode_.Set(currentContract_.ContractCode());
  quoteKey_ = currentContract_.ContractCode();

  std::vector<nsquote::KlineDataField> bars;
  session_->GetKlines(bars, currentContract_.commodity_no, currentContract_.contract_no,
                      nsquote::KLINE_UNKNOWN, kBarRequestCount);
  if (!bars.empty()) emit RefreshChart(bars, nsquote::KLINE_UNKNOWN);

  ClearValueLabels();
}

void Corvina::ClearValueLabels() {
  for (QLabel* label : {ui.lb_last_price,       ui.lb_change,     ui.lb_quote_last_volume, ui.lb_quote_volume,
                        ui.lb_quote_pos,        ui.lb_quote_open, ui.lb_quote_high,        ui.lb_quote_low,
                        ui.lb_quote_pre_settle, ui.lb_ask_price5, ui.lb_ask_volume5,       ui.lb_ask_price4,
                        ui.lb_ask_volume4,      ui.lb_ask_price3, ui.lb_ask_volume3,       ui.lb_ask_price2,
                        ui.lb_ask_volume2,      ui.lb_ask_price1, ui.lb_ask_volume1,       ui.lb_bid_price1,
                        ui.lb_bid_volume1,      ui.lb_bid_price2, ui.lb_bid_volume2,       ui.lb_bid_price3,
                        ui.lb_bid_volume3,      ui.lb_bid_price4, ui.lb_bid_volume4,       ui.lb_bid_price5,
                        ui.lb_bid_volume5}) {
    label->clear();
  }
}

bool Corvina::ViewsOf(int period, QtCharts::QChartView*& price, QtCharts::QChartView*& volume) const {
  switch (period) {
    case nsquote::KLINE_UNKNOWN:
      price = ui.chart_timesharing;
      volume = ui.widget;
      return true;
    case nsquote::KLINE_1MIN:
      price = ui.chart_1min;
      volume = ui.widget_2;
      return true;
    case nsquote::KLINE_5MIN:
      price = ui.chart_5min;
      volume = ui.widget_3;
      return true;
    case nsquote::KLINE_15MIN:
      price = ui.chart_15min;
      volume = ui.widget_4;
      return true;
    case nsquote::KLINE_30MIN:
      price = ui.chart_30;
      volume = ui.widget_5;
      return true;
    case nsquote::KLINE_1DAY:
      price = ui.chart_1day;
      volume = ui.widget_6;
      return true;
    default:
      return false;
  }
}

void Corvina::SetChartData(std::vector<nsquote::KlineDataField> vtKlines, nsquote::EnumKLineType type) {
  QtCharts::QChartView* price = nullptr;
  QtCharts::QChartView* volume = nullptr;
  if (!ViewsOf(type, price, volume)) return;
  const ChartKind kind = type == nsquote::KLINE_UNKNOWN ? ChartKind::kLine : ChartKind::kCandlesticks;
  // Both charts of the period take the same bars, so each volume stays under
  // its price; a bar with a value that is no finite number is left out of
  // both (the session logs how many an answer held).
  vtKlines = DrawableBars(std::move(vtKlines));
  if (kind == ChartKind::kLine) {
    FillLineChart(vtKlines, price);
  } else {
    FillCandlestickChart(vtKlines, price);
  }
  FillVolumeChart(vtKlines, volume, kind);
}

void Corvina::DynamicChart(std::string cnt_code, nsquote::KlineDataField kline, nsquote::EnumKLineType type) {
  if (cnt_code != currentCode_.Get()) return;
  QtCharts::QChartView* price = nullptr;
  QtCharts::QChartView* volume = nullptr;
  if (!ViewsOf(type, price, volume)) return;
  if (type == nsquote::KLINE_UNKNOWN) {
    SetLivePoint(price, kline.close());
  } else {
    SetLiveCandlestick(price, kline);
  }
  SetLiveVolume(volume, kline.volume());
}

void Corvina::KeepLiveBar(std::string code, const nsquote::KlineDataField& bar, nsquote::EnumKLineType type) {
  if (code != currentCode_.Get()) return;
  std::lock_guard<std::mutex> lock(liveMutex_);
  LiveBar& live = liveBars_[type];
  live.code = std::move(code);
  live.bar = bar;
  QueueLiveFlushLocked();
}

void Corvina::KeepLiveQuote(const nsquote::QuoteDetailField& quote) {
  if (quote.contract_code() != currentCode_.Get()) return;
  std::lock_guard<std::mutex> lock(liveMutex_);
  liveQuote_ = quote;
  hasLiveQuote_ = true;
  QueueLiveFlushLocked();
}

void Corvina::DropLiveBar(nsquote::EnumKLineType type) {
  std::lock_guard<std::mutex> lock(liveMutex_);
  liveBars_.erase(type);
}

void Corvina::QueueLiveFlushLocked() {
  if (liveFlushQueued_) return;
  liveFlushQueued_ = true;
  // The window outlives every call from the quote thread (its destructor
  // waits for the thread), and a queued call dies with the window. Queued by
  // name: no functor made on the quote thread is read on the GUI thread.
  QMetaObject::invokeMethod(this, "FlushLive", Qt::QueuedConnection);
}

void Corvina::SetFrameClock(FrameClock clock) {
  frameClock_ = std::move(clock);
  drawnLive_ = false;
}

void Corvina::FlushLive() {
  const qint64 now = frameClock_ ? frameClock_() : SteadyMs();
  if (drawnLive_ && now - lastLiveDrawMs_ < kLiveFrameMs) {
    // Too soon after the last redraw: the flush stays due (nothing else is
    // queued meanwhile) and runs when the frame is over.
    liveTimer_->start(static_cast<int>(kLiveFrameMs - std::max<qint64>(now - lastLiveDrawMs_, 0)));
    return;
  }
  std::map<int, LiveBar> bars;
  nsquote::QuoteDetailField quote;
  bool hasQuote = false;
  {
    std::lock_guard<std::mutex> lock(liveMutex_);
    bars.swap(liveBars_);
    quote.Swap(&liveQuote_);
    hasQuote = hasLiveQuote_;
    hasLiveQuote_ = false;
    liveFlushQueued_ = false;
  }
  drawnLive_ = true;
  lastLiveDrawMs_ = now;
  if (hasQuote) UpdateUI(std::move(quote));
  for (auto& [period, live] : bars) {
    DynamicChart(std::move(live.code), live.bar, static_cast<nsquote::EnumKLineType>(period));
  }
}

void Corvina::NewKline(std::string cnt_code, nsquote::EnumKLineType type) {
  if (cnt_code != currentCode_.Get()) return;
  std::string commodityNo;
  std::string contractNo;
  if (!SplitContractCode(cnt_code, commodityNo, contractNo)) return;
  QtCharts::QChartView* price = nullptr;
  QtCharts::QChartView* volume = nullptr;
  if (!ViewsOf(type, price, volume)) return;
  std::vector<nsquote::KlineDataField> bars;
  session_->GetKlines(bars, commodityNo, contractNo, type, kBarRequestCount);
  if (!bars.empty()) UpdateChartData(bars, type);
}
