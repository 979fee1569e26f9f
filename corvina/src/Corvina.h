// The desktop program's main window: the quote list page and the detail page
// of one contract with its charts and figures.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ContractStore.h"
#include "QuoteTypes.h"
#include "QuoteWindow.h"
#include "ui_Corvina.h"

class Halvern;
class HandleQuoteThread;

namespace QtCharts {
class QChartView;
}

class Corvina : public QMainWindow, public IQuoteWindow {
  Q_OBJECT

 public:
  // The folder of the downloaded banner images, relative to the working
  // directory; the destructor removes it.
  static constexpr const char* kBannerFolder = "./banner";
  // The live entries of the charts and the detail pane's figures are drawn
  // at most once per this many milliseconds (a frame), with the newest bar
  // and quote: a burst of quotes for the contract on screen costs the GUI
  // thread one redraw per frame, not one per quote.
  static constexpr int kLiveFrameMs = 16;
  // The clock frames are told by, in milliseconds (a monotonic clock unless
  // set, or set empty); tests set one of their own. A new clock starts
  // afresh: the next flush draws at once. GUI thread.
  using FrameClock = std::function<qint64()>;
  void SetFrameClock(FrameClock clock);

  // `session` null: the program's session. Registers the window with the
  // session and starts the quote thread. GUI thread.
  explicit Corvina(QWidget* parent = nullptr, Halvern* session = nullptr);
  // Unregisters from the session, stops the quote thread and waits for it,
  // removes the banner folder, then closes and deletes the banner window.
  ~Corvina() override;

  // The banner window, owned by this window from now on (the start-up makes
  // it when the banner switch is on, and shows it after this window).
  void SetBannerWindow(QWidget* banner);
  QWidget* BannerWindow() const { return banner_; }

  // Removes a folder with everything in it (see RemoveFolder); the
  // destructor runs it on the banner folder.
  static bool DeleteDirectory(const QString& path);

  // Makes the compiled-in resources (":/Corvina/...") available; the
  // constructor calls it, other users of the window library call it before
  // they read a resource. Repeated calls are harmless.
  static void LoadResources();

  // IQuoteWindow, any thread: the contract code on screen.
  std::string CurrentContractCode() const override;
  // IQuoteWindow, the quote API's I/O thread: history bars of `cnt_code`,
  // queued to the GUI thread, which draws them only if that contract is
  // still the one on screen.
  void UpdateChartData(std::string cnt_code, std::vector<nsquote::KlineDataField> vtKlines,
                       nsquote::EnumKLineType type) override;

  HandleQuoteThread* QuoteThread() const { return quoteThread_; }
  const StoreContract& CurrentContract() const { return currentContract_; }

  Ui::CorvinaClass ui;

 signals:
  void RefreshChart(std::vector<nsquote::KlineDataField> vtKlines, nsquote::EnumKLineType type);
  // History bars with the contract they belong to, on their way to the GUI
  // thread.
  void HistoryBarsArrived(std::string cnt_code, std::vector<nsquote::KlineDataField> vtKlines,
                          nsquote::EnumKLineType type);

 public slots:
  void BackClicked(bool checked);
  void TabClicked(bool checked);
  void UpdateUI(nsquote::QuoteDetailField quote);
  void SwitchStackWidget(std::string commodityNo, std::string contractNo);
  void UpdateChartData(std::vector<nsquote::KlineDataField> vtKlines, nsquote::EnumKLineType type);
  void SetChartData(std::vector<nsquote::KlineDataField> vtKlines, nsquote::EnumKLineType type);
  void DynamicChart(std::string cnt_code, nsquote::KlineDataField kline, nsquote::EnumKLineType type);
  void NewKline(std::string cnt_code, nsquote::EnumKLineType type);

 private slots:
  // GUI thread: draws what was kept, at most once per kLiveFrameMs.
  void FlushLive();
  void ApplyHistoryBars(std::string cnt_code, std::vector<nsquote::KlineDataField> vtKlines,
                        nsquote::EnumKLineType type);

 private:
  // The price and volume views of a period; false for a period without charts.
  bool ViewsOf(int period, QtCharts::QChartView*& price, QtCharts::QChartView*& volume) const;
  void ClearValueLabels();
  // Quote thread: keep the newest bar of a period, or the newest quote, of
  // the contract on screen and queue one flush to the GUI thread unless one
  // is queued or due already.
  void KeepLiveBar(std::string code, const nsquote::KlineDataField& bar, nsquote::EnumKLineType type);
  void KeepLiveQuote(const nsquote::QuoteDetailField& quote);
  void DropLiveBar(nsquote::EnumKLineType type);
  void QueueLiveFlushLocked();

  Halvern* session_;
  StoreContract currentContract_;
  // Written on the GUI thread, read on the I/O thread.
  GuardedContractCode currentCode_;
  // The code that pushed quotes must carry to refresh the pane, made from the
  // current record (whose numbers going back to the list clears); GUI thread.
  std::string quoteKey_ = MakeContractCode(0, "", "");
  QPointer<QWidget> banner_;
  HandleQuoteThread* quoteThread_ = nullptr;

  struct LiveBar {
    std::string code;
    nsquote::KlineDataField bar;
  };
  std::mutex liveMutex_;                 // guards the four below
  std::map<int, LiveBar> liveBars_;      // period -> its newest bar
  nsquote::QuoteDetailField liveQuote_;  // newest quote of the contract on screen
  bool hasLiveQuote_ = false;
  bool liveFlushQueued_ = false;  // a flush is queued or its timer runs
  QTimer* liveTimer_ = nullptr;   // GUI thread only, as are the three below
  FrameClock frameClock_;
  bool drawnLive_ = false;
  qint64 lastLiveDrawMs_ = 0;  // on frameClock_
};
