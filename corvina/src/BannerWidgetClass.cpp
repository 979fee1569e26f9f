#include "BannerWidgetClass.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QIODevice>
#include <QImageReader>
#include <QPixmap>
#include <QScreen>
#include <QSizePolicy>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "CloudConfig.h"
#include "Config.h"
#include "HttpClient.h"
#include "ui_BannerWidget.h"
#include "wyncote/Logger.h"

namespace {

namespace fs = std::filesystem;

constexpr double kReferenceDesktopWidth = 1920.0;
constexpr double kReferenceDesktopHeight = 1080.0;
constexpr double kReferenceWindowWidth = 600.0;
constexpr double kReferenceWindowHeight = 300.0;

// Bounds of a banner image, checked before it is decoded: a small file can
// declare a picture of gigabytes. 8192 pixels a side and 16 Mi pixels in
// all (64 MiB decoded) leave room for any banner on any desktop; files
// beyond the download limit are not read at all. Only one image is decoded
// at full size at a time: what is kept is scaled to the window.
constexpr int kMaxImageSide = 8192;
constexpr long long kMaxImagePixels = 16LL << 20;
constexpr std::uintmax_t kMaxImageFileBytes = 16u << 20;

// The format of a banner file, told by its first bytes and never by its
// name. Only formats whose header states the size the decoder will make are
// read: PNG, JPEG, GIF (its screen, which every frame is clipped to) and
// BMP. Anything else is refused: an icon's directory may state another size
// than the picture it holds, and SVG (also compressed) states none before
// it has been inflated and parsed whole.
const char* FormatOf(const std::string& bytes) {
  const auto startsWith = [&bytes](const char* magic, size_t length) {
    return bytes.size() >= length && bytes.compare(0, length, magic, length) == 0;
  };
  if (startsWith("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (startsWith("\xFF\xD8\xFF", 3)) return "jpeg";
  if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6)) return "gif";
  if (startsWith("BM", 2)) return "bmp";
  return nullptr;
}

// More scans than any real banner carries (an encoder's progressive JPEG
// has about ten): each scan costs the decoder a pass over the whole
// picture, and a file can hold 100,000 of them in 1 MB.
constexpr int kMaxJpegScans = 64;

unsigned BigEndian16(const std::string& bytes, size_t at) {
  return (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 8) |
         static_cast<unsigned char>(bytes[at + 1]);
}

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return (static_cast<uint32_t>(BigEndian16(bytes, at)) << 16) | BigEndian16(bytes, at + 2);
}

bool IsJpegStandalone(unsigned char marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// What the screen of a JPEG found.
enum class JpegScreen { kRead, kBroken, kTooManyScans };

// Walks the marker structure of the JPEG in `bytes` from its start of image
// to its end of image and puts in `*kept` the JPEG the reader gets: the
// segments its picture is made from, in their order, without comments
// (COM), without application segments other than APP0 (JFIF) and APP14
// (Adobe's colour transform), and without anything after its end of image.
// The reader attaches each comment to the image as text, at a cost that
// grows with the square of their number, and the other application
// segments (Exif, colour profiles, makers' data) change nothing this window
// draws. kBroken where the structure cannot be read to the end of image
// (bytes where a marker belongs, a segment length below 2 or past the end
// of the file, a stuffed zero outside a scan, a scan that runs off the
// end): the reader would skip such bytes and decode whatever follows, so
// nothing but the structure read here may reach it. kTooManyScans past
// `maxScans` start-of-scan markers.
JpegScreen JpegForReader(const std::string& bytes, int maxScans, std::string* kept) {
  const auto byteAt = [&bytes](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  kept->assign(bytes, 0, 2);  // the start of image
  int scans = 0;
  size_t at = 2;
  for (;;) {
    if (at >= bytes.size() || byteAt(at) != 0xFF) return JpegScreen::kBroken;
    while (at + 1 < bytes.size() && byteAt(at + 1) == 0xFF) ++at;  // fill bytes before a marker
    if (at + 1 >= bytes.size()) return JpegScreen::kBroken;
    const unsigned char marker = byteAt(at + 1);
    if (marker == 0xD9) {  // end of image
      kept->append("\xFF\xD9", 2);
      return JpegScreen::kRead;
    }
    if (marker == 0x00 || marker == 0xD8) return JpegScreen::kBroken;
    if (IsJpegStandalone(marker)) {  // no length, nothing the picture needs
      at += 2;
      continue;
    }
    if (bytes.size() - at < 4) return JpegScreen::kBroken;
    const size_t length = BigEndian16(bytes, at + 2);
    if (length < 2 || length > bytes.size() - at - 2) return JpegScreen::kBroken;
    const size_t end = at + 2 + length;
    if (marker != 0xDA) {
      const bool application = marker >= 0xE0 && marker <= 0xEF;
      if (marker != 0xFE && (!application || marker == 0xE0 || marker == 0xEE))
        kept->append(bytes, at, end - at);
      at = end;
      continue;
    }
    if (++scans > maxScans) return JpegScreen::kTooManyScans;
    // The scan's coded data runs to the next marker other than a stuffed
    // zero byte or a restart marker (fill bytes may come before either).
    size_t data = end;
    for (;;) {
      if (data >= bytes.size()) return JpegScreen::kBroken;
      if (byteAt(data) != 0xFF) {
        ++data;
        continue;
      }
      size_t last = data;
      while (last + 1 < bytes.size() && byteAt(last + 1) == 0xFF) ++last;
      if (last + 1 >= bytes.size()) return JpegScreen::kBroken;
      const unsigned char next = byteAt(last + 1);
      if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
      data = last + 2;
    }
    kept->append(bytes, at, data - at);
    at = data;
  }
}

// The clock the decoding budget is read on: the steady clock, or the one a
// test set.
std::chrono::steady_clock::time_point DecodeClockNow();

// A device over the bytes of one image that gives them in small blocks
// (at most kBlockBytes a call) until the decoding budget of the start runs
// out, and then no more: every decoder reads as it goes, so whatever a file
// makes it do (expand codes past its frame, inflate data it never draws,
// pass over the picture once per scan) stops within one block of the
// deadline. Cut() tells an image the budget ended from one whose file ended:
// some readers return what they have when their input ends early. Not a
// QBuffer: the JPEG reader reads a QBuffer's memory directly, past any
// device of ours.
class DeadlineDevice : public QIODevice {
 public:
  static constexpr qint64 kBlockBytes = 16 * 1024;

  DeadlineDevice(const std::string& bytes, std::chrono::steady_clock::time_point deadline)
      : bytes_(bytes), deadline_(deadline) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }

  bool Cut() const { return cut_; }
  qint64 size() const override { return static_cast<qint64>(bytes_.size()); }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 at = pos();
    const qint64 left = size() - at;
    if (left <= 0 || maxSize <= 0) return 0;
    if (cut_ || DecodeClockNow() >= deadline_) {
      cut_ = true;
      return -1;
    }
    const qint64 count = std::min({maxSize, left, kBlockBytes});
    std::memcpy(data, bytes_.data() + at, static_cast<size_t>(count));
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const std::string& bytes_;
  const std::chrono::steady_clock::time_point deadline_;
  bool cut_ = false;
};

// The chunks a banner is drawn from: the critical ones and the small ones
// of fixed layout that set its colours or transparency.
bool IsDrawingChunk(const std::string& bytes, size_t at) {
  static const char* const kKinds[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA",
                                       "cHRM", "sRGB", "sBIT", "bKGD", "pHYs"};
  for (const char* kind : kKinds) {
    if (bytes.compare(at, 4, kind, 4) == 0) return true;
  }
  return false;
}

// The PNG in `bytes` with only the chunks it is drawn from, in `*drawn`;
// false when its chunks run past the end of the file. Text (zTXt, iTXt,
// tEXt), ICC profiles and every other chunk are left out before the reader
// sees the file: the reader inflates each compressed one in full, whatever
// the count, and a few megabytes of them inflate to gigabytes.
bool PngDrawingChunks(const std::string& bytes, std::string* drawn) {
  constexpr size_t kSignatureBytes = 8;
  constexpr size_t kChunkFrameBytes = 12;  // length, kind and checksum
  drawn->assign(bytes, 0, kSignatureBytes);
  size_t at = kSignatureBytes;
  while (at < bytes.size()) {
    if (bytes.size() - at < kChunkFrameBytes) return false;
    const uint32_t length = BigEndian32(bytes, at);
    if (length > bytes.size() - at - kChunkFrameBytes) return false;
    const size_t whole = kChunkFrameBytes + length;
    if (IsDrawingChunk(bytes, at + 4)) drawn->append(bytes, at, whole);
    if (bytes.compare(at + 4, 4, "IEND", 4) == 0) break;
    at += whole;
  }
  return true;
}

bool WithinBounds(const QSize& size) {
  return size.width() <= kMaxImageSide && size.height() <= kMaxImageSide &&
         static_cast<long long>(size.width()) * size.height() <= kMaxImagePixels;
}

// The image in `bytes`, or a null image (logged, with why) when its content
// is no format above, it does not load, it declares (or decodes to) a size
// beyond the bounds, decoding it would cost more than any banner (a JPEG of
// more than kMaxJpegScans scans, or one whose markers cannot be read to its
// end), or the decoding budget of the start (`deadline`, `budgetMs` for the
// log) runs out while it is read: an image cut that way is never kept half
// decoded. A PNG reaches the reader with its drawing chunks only, a JPEG
// with the segments its picture is made from. `name` is the file's name for
// the log.
QImage DecodeBounded(const std::string& name, const std::string& bytes,
                     std::chrono::steady_clock::time_point deadline, long budgetMs) {
  const std::string logged = TextForLog(name);
  const char* format = FormatOf(bytes);
  if (format == nullptr) {
    WRITE_LOG(LOG_LEVEL_ERROR, "banner image skipped: %s is not a PNG, JPEG, GIF or BMP file",
              logged.c_str());
    return QImage();
  }
  std::string screened;
  const std::string* read = &bytes;
  if (std::strcmp(format, "png") == 0) {
    if (!PngDrawingChunks(bytes, &screened)) {
      WRITE_LOG(LOG_LEVEL_ERROR, "banner image skipped: %s has PNG chunks that run past its end",
                logged.c_str());
      return QImage();
    }
    read = &screened;
  } else if (std::strcmp(format, "jpeg") == 0) {
    switch (JpegForReader(bytes, kMaxJpegScans, &screened)) {
      case JpegScreen::kRead:
        break;
      case JpegScreen::kBroken:
        WRITE_LOG(LOG_LEVEL_ERROR,
                  "banner image skipped: %s is a JPEG whose markers cannot be read to its end",
                  logged.c_str());
        return QImage();
      case JpegScreen::kTooManyScans:
        WRITE_LOG(LOG_LEVEL_ERROR, "banner image skipped: %s is a JPEG of more than %d scans", logged.c_str(),
                  kMaxJpegScans);
        return QImage();
    }
    read = &screened;
  }
  DeadlineDevice device(*read, deadline);
  const auto cut = [&] {
    if (!device.Cut()) return false;
    WRITE_LOG(LOG_LEVEL_ERROR,
              "banner image skipped: %s, the decoding time of one start (%ld ms) ran out while it was read",
              logged.c_str(), budgetMs);
    return true;
  };
  // The reader of that format only: no other is asked to guess.
  QImageReader reader(&device, format);
  reader.setAutoDetectImageFormat(false);
  QSize declared = reader.size();
  if (cut()) return QImage();
  // A BMP stored top-down states a negative height; it decodes upright to
  // the same size as its bottom-up twin.
  if (std::strcmp(format, "bmp") == 0 && declared.height() < 0) {
    declared.setHeight(static_cast<int>(std::min(-static_cast<long long>(declared.height()),
                                                 static_cast<long long>(std::numeric_limits<int>::max()))));
  }
  if (!declared.isValid()) {
    WRITE_LOG(LOG_LEVEL_ERROR, "banner image skipped: %s states no valid size (%d x %d)", logged.c_str(),
              declared.width(), declared.height());
    return QImage();
  }
  if (!WithinBounds(declared)) {
    WRITE_LOG(LOG_LEVEL_ERROR, "banner image skipped: %s declares %d x %d pixels", logged.c_str(),
              declared.width(), declared.height());
    return QImage();
  }
  QImage image = reader.read();
  if (cut()) return QImage();
  if (image.isNull()) {
    WRITE_LOG(LOG_LEVEL_ERROR, "banner image skipped: %s does not decode (%s)", logged.c_str(),
              TextForLog(reader.errorString().toStdString()).c_str());
    return QImage();
  }
  if (image.size() != declared || !WithinBounds(image.size())) {
    WRITE_LOG(LOG_LEVEL_ERROR, "banner image skipped: %s declares %d x %d pixels but holds %d x %d",
              logged.c_str(), declared.width(), declared.height(), image.width(), image.height());
    return QImage();
  }
  return image;
}

// `image` scaled down, where it is larger, to fit within `shown` in each
// direction; the label stretches whatever it gets to the window anyway.
QImage ScaledToShow(QImage image, const QSize& shown) {
  const QSize kept(std::min(image.width(), shown.width()), std::min(image.height(), shown.height()));
  if (kept == image.size()) return image;
  // Smooth scaling of some formats (grey, indexed) over millions of pixels
  // takes seconds; a cheap first step to twice the size keeps the result
  // as smooth.
  const QSize twice(std::min(image.width(), kept.width() * 2), std::min(image.height(), kept.height() * 2));
  if (twice != image.size()) image = image.scaled(twice, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return image.scaled(kept, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::string PercentEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

void OpenInBrowser(const QUrl& link) { QDesktopServices::openUrl(link); }

long& DecodeBudgetSetting() {
  static long budgetMs = BannerWidgetClass::kDefaultDecodeBudgetMs;
  return budgetMs;
}

BannerWidgetClass::DecodeClock& DecodeClockSetting() {
  static BannerWidgetClass::DecodeClock clock;
  return clock;
}

std::chrono::steady_clock::time_point DecodeClockNow() {
  const BannerWidgetClass::DecodeClock& clock = DecodeClockSetting();
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace

void BannerWidgetClass::SetDecodeBudgetMs(long ms) { DecodeBudgetSetting() = ms; }

void BannerWidgetClass::SetDecodeClock(DecodeClock clock) { DecodeClockSetting() = std::move(clock); }

long BannerWidgetClass::DecodeBudgetMs() { return DecodeBudgetSetting(); }

BannerWidgetClass::BannerWidgetClass(QWidget* parent, LinkOpener opener)
    : QWidget(parent), ui(std::make_unique<Ui_BannerWidget>()), opener_(opener ? opener : OpenInBrowser) {
  ui->setupUi(this);
  ui->banner_label->installEventFilter(this);
  // The label scales each image into the window; left to its own size
  // hint, a picture larger than the window would set the window's minimum
  // size and so its size.
  ui->banner_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

  setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(" ");

  QRect desktop;
  if (QScreen* screen = QGuiApplication::primaryScreen()) desktop = screen->virtualGeometry();
  const QSize windowSize = SizeForDesktop(desktop.width(), desktop.height());
  // Without a desktop the images are kept at the reference window size.
  LoadImages(windowSize.isEmpty()
                 ? QSize(static_cast<int>(kReferenceWindowWidth), static_cast<int>(kReferenceWindowHeight))
                 : windowSize);
  resize(windowSize);

  if (!images_.empty()) ShowCurrent();

  connect(&timer_, &QTimer::timeout, this, &BannerWidgetClass::OnTimeOut);
  timer_.start(kRotationIntervalMs);
}

BannerWidgetClass::~BannerWidgetClass() {
  timer_.stop();
  images_.clear();
}

QSize BannerWidgetClass::SizeForDesktop(int desktopWidth, int desktopHeight) {
  return QSize(static_cast<int>(desktopWidth / kReferenceDesktopWidth * kReferenceWindowWidth),
               static_cast<int>(desktopHeight / kReferenceDesktopHeight * kReferenceWindowHeight));
}

std::string BannerWidgetClass::BuildLink(const std::string& recordUrl, const Config& config) {
  return recordUrl + "?source=" + PercentEncode(config.channel_name) + "&id=" + PercentEncode(config.id) +
         "&key=" + PercentEncode(config.key) + "&class=" + PercentEncode(config.reg_class);
}

std::vector<QSize> BannerWidgetClass::ImageSizes() const {
  std::vector<QSize> sizes;
  for (const Entry& entry : images_) sizes.push_back(entry.image.size());
  return sizes;
}

long long BannerWidgetClass::KeptBytes() const {
  long long bytes = 0;
  for (const Entry& entry : images_) {
    bytes += static_cast<long long>(entry.image.sizeInBytes());
    for (const QString& key : entry.image.textKeys()) {
      bytes += static_cast<long long>(sizeof(QChar)) * (key.size() + entry.image.text(key).size());
    }
  }
  return bytes;
}

std::vector<std::string> BannerWidgetClass::ImageNames() const {
  std::vector<std::string> names;
  for (const Entry& entry : images_) names.push_back(entry.name);
  return names;
}

// The folder is listed by its raw file names, which are the UTF-8 names the
// downloads wrote, so listing and matching use the bytes that were written
// whatever the process's locale. Symbolic links and folders are left out.
void BannerWidgetClass::LoadImages(const QSize& shown) {
  if (!Config::GetInstance().bannerFolderClean) {
    WRITE_LOG(LOG_LEVEL_ERROR,
              "banner window: nothing is loaded, the banner folder could not be emptied and holds no image "
              "of this start's own");
    return;
  }
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(kBannerFolder, error), end; !error && it != end; it.increment(error)) {
    std::error_code statusError;
    if (it->symlink_status(statusError).type() == fs::file_type::regular) {
      names.push_back(it->path().filename().string());
    }
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int order =
        QString::compare(QString::fromUtf8(a.c_str()), QString::fromUtf8(b.c_str()), Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a < b;
  });
  // The images are decoded on the GUI thread before the main window shows:
  // their decoding shares one budget, checked before each image and kept by
  // the device each one is read from.
  const long budgetMs = DecodeBudgetMs();
  const auto deadline = DecodeClockNow() + std::chrono::milliseconds(budgetMs);
  for (const std::string& name : names) {
    if (DecodeClockNow() >= deadline) {
      WRITE_LOG(LOG_LEVEL_ERROR,
                "banner image skipped: %s, the decoding time of one start (%ld ms) is used up",
                TextForLog(name).c_str(), budgetMs);
      continue;
    }
    const fs::path path = fs::path(kBannerFolder) / name;
    std::error_code sizeError;
    const std::uintmax_t size = fs::file_size(path, sizeError);
    if (sizeError) {
      WRITE_LOG(LOG_LEVEL_ERROR, "banner image skipped: %s cannot be read (%s)", TextForLog(name).c_str(),
                sizeError.message().c_str());
      continue;
    }
    if (size > kMaxImageFileBytes) {
      WRITE_LOG(LOG_LEVEL_ERROR, "banner image skipped: %s has %ju bytes, more than %ju",
                TextForLog(name).c_str(), size, kMaxImageFileBytes);
      continue;
    }
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    QImage image = DecodeBounded(name, bytes, deadline, budgetMs);
    if (!image.isNull()) images_.push_back(Entry{name, ScaledToShow(std::move(image), shown)});
  }
}

void BannerWidgetClass::ShowCurrent() {
  ui->banner_label->setPixmap(QPixmap::fromImage(images_[index_].image));
}

void BannerWidgetClass::OnTimeOut() {
  ++index_;
  if (index_ >= images_.size()) index_ = 0;
  if (!images_.empty()) ShowCurrent();
}

bool BannerWidgetClass::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && index_ < images_.size()) OpenLinkOfCurrent();
  return QWidget::eventFilter(watched, event);
}

void BannerWidgetClass::OpenLinkOfCurrent() {
  const Config& config = Config::GetInstance();
  const std::string& name = images_[index_].name;
  const auto record = std::find_if(config.banners.begin(), config.banners.end(),
                                   [&](const BannerItem& item) { return item.name == name; });
  if (record == config.banners.end()) return;

  const QUrl link(QString::fromUtf8(BuildLink(record->url, config).c_str()), QUrl::TolerantMode);
  const QString scheme = link.scheme().toLower();
  if (!link.isValid() || scheme != "https" || link.host().isEmpty()) {
    // The query carries the application key: only an encrypted link may
    // take it anywhere. The log names the scheme, not the link.
    WRITE_LOG(LOG_LEVEL_ERROR, "banner link refused, not an https link (scheme \"%s\")",
              TextForLog(scheme.toStdString()).c_str());
    return;
  }
  opener_(link);
}
