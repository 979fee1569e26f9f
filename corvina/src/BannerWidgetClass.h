// The banner window: a small top-level window beside the main window that
// shows the downloaded banner images in turn and opens a banner's link in
// the user's browser when its image is pressed.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Ui_BannerWidget;
class Config;

class BannerWidgetClass : public QWidget {
  Q_OBJECT

 public:
  // Hands a checked https link to whatever shows it; the default
  // opens the user's browser.
  using LinkOpener = std::function<void(const QUrl& link)>;

  static constexpr int kRotationIntervalMs = 3000;
  // How long the images of one window may take to decode together. Ten
  // banners of the bounded sizes take a fraction of it; past it, the
  // remaining images are skipped (logged) and the start-up goes on.
  static constexpr long kDefaultDecodeBudgetMs = 10000;
  static void SetDecodeBudgetMs(long ms);
  static long DecodeBudgetMs();
  // The clock the decoding budget is read on (steady_clock::now unless
  // set); tests set one of their own. An empty one restores the default.
  using DecodeClock = std::function<std::chrono::steady_clock::time_point()>;
  static void SetDecodeClock(DecodeClock clock);

  // Builds the window from the images in the banner folder of the working
  // directory; rotation starts at once. Each image is kept only at the size
  // the window shows it. Runs on the GUI thread.
  explicit BannerWidgetClass(QWidget* parent, LinkOpener opener = LinkOpener());
  ~BannerWidgetClass() override;

  // Opens the link of the image on show when the label is pressed; the
  // event always goes on to the label.
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The window size for a (virtual) desktop of that size: 600 x 300 on
  // 1920 x 1080, scaled in each direction and truncated.
  static QSize SizeForDesktop(int desktopWidth, int desktopHeight);

  // The record's link with the query of the configured values appended, each
  // value percent-encoded (UTF-8), so no value can change the link's shape.
  static std::string BuildLink(const std::string& recordUrl, const Config& config);

  // The image on show, the names in rotation order (UTF-8) and the sizes of
  // the images as kept, for tests.
  unsigned CurrentIndex() const { return index_; }
  std::vector<std::string> ImageNames() const;
  std::vector<QSize> ImageSizes() const;
  // What the kept images hold in memory: their pixels and any text they
  // carry, in bytes.
  long long KeptBytes() const;
  const QTimer& RotationTimer() const { return timer_; }

 private slots:
  void OnTimeOut();

 private:
  struct Entry {
    std::string name;  // the file name as stored, UTF-8
    QImage image;
  };

  // Loads the folder's images, each scaled down to fit within `shown`.
  void LoadImages(const QSize& shown);
  void ShowCurrent();
  void OpenLinkOfCurrent();

  QTimer timer_;
  unsigned index_ = 0;
  std::vector<Entry> images_;
  std::unique_ptr<Ui_BannerWidget> ui;
  LinkOpener opener_;
};
