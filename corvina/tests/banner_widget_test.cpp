// The banner window on the offscreen platform, over real image files in a
// banner folder of a temporary working directory.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "BannerWidgetClass.h"
#include "CloudConfig.h"
#include "Config.h"
#include "platform/CodePage.h"
#include "wyncote/Logger.h"
#include "zlib.h"

namespace {

namespace fs = std::filesystem;

const std::string kChineseName = "\xE6\xB7\xBA\xE8\x89\xB2.png";  // 淺色.png

extern "C" char** environ;

uint32_t Crc32(const std::string& data) {
  uint32_t value = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    value ^= byte;
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
  }
  return value ^ 0xFFFFFFFFu;
}

std::string BigEndian32(uint32_t value) {
  return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                     static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string PngChunk(const std::string& kind, const std::string& data) {
  return BigEndian32(static_cast<uint32_t>(data.size())) + kind + data + BigEndian32(Crc32(kind + data));
}

// zlib's stream of `data` (qCompress without its length prefix).
std::string Zlib(const QByteArray& data) {
  const QByteArray compressed = qCompress(data, 9).mid(4);
  return std::string(compressed.constData(), static_cast<size_t>(compressed.size()));
}

// A complete 8-bit greyscale PNG of `width` x `height` black pixels: small
// on disk however large it is decoded.
std::string GreyPng(uint32_t width, uint32_t height) {
  // Each row: filter byte 0 and the pixels, all zero.
  const QByteArray rows(static_cast<int>(height * (width + 1)), '\0');
  const std::string header =
      BigEndian32(width) + BigEndian32(height) + std::string("\x08\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", Zlib(rows)) +
         PngChunk("IEND", "");
}

// `png` with `chunks` compressed text chunks of each kind (zTXt, iTXt) and
// a compressed ICC profile after its header, each inflating to `inflated`
// bytes.
std::string PngWithCompressedChunks(const std::string& png, int chunks, int inflated) {
  const std::string text = Zlib(QByteArray(inflated, ' '));
  std::string extra = PngChunk("iCCP", std::string("icc\0\0", 5) + text);
  for (int i = 0; i < chunks; ++i) {
    extra += PngChunk("zTXt", std::string("Comment\0\0", 9) + text);
    extra += PngChunk("iTXt", std::string("Title\0\x01\0\0\0", 10) + text);
  }
  const size_t headerEnd = 8 + 12 + 13;  // signature and IHDR
  return png.substr(0, headerEnd) + extra + png.substr(headerEnd);
}

// A grey progressive JPEG of `side` x `side` (a multiple of 8): one DC scan,
// then `acScans` AC scans without data. Without its Huffman tables its
// header reads, but it does not decode.
std::string ProgressiveJpeg(int side, int acScans, bool huffmanTables = true) {
  const auto segment = [](unsigned char marker, const std::string& data) {
    const size_t length = data.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)} +
           data;
  };
  const std::string oneCode = std::string("\x01", 1) + std::string(15, '\0') + std::string(1, '\0');
  const std::string sides{static_cast<char>(side >> 8), static_cast<char>(side & 0xFF),
                          static_cast<char>(side >> 8), static_cast<char>(side & 0xFF)};
  const size_t blocks = static_cast<size_t>(side / 8) * static_cast<size_t>(side / 8);
  std::string jpeg = "\xFF\xD8";
  jpeg += segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
  jpeg += segment(0xC2, "\x08" + sides + std::string("\x01\x01\x11\x00", 4));
  if (huffmanTables) jpeg += segment(0xC4, std::string(1, '\0') + oneCode + "\x10" + oneCode);
  jpeg += segment(0xDA, std::string("\x01\x01\x00\x00\x00\x00", 6)) + std::string((blocks + 7) / 8, '\0');
  for (int scan = 0; scan < acScans; ++scan)
    jpeg += segment(0xDA, std::string("\x01\x01\x00\x01\x3F\x00", 6));
  return jpeg + "\xFF\xD9";
}

std::string JpegSegment(unsigned char marker, const std::string& data) {
  const size_t length = data.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         data;
}

// `jpeg` with `inserted` put before its first start of scan, or before its
// second one (after the first scan's data) when `afterFirstScan`.
std::string JpegWith(const std::string& jpeg, const std::string& inserted, bool afterFirstScan = false) {
  size_t scan = jpeg.find("\xFF\xDA");
  if (afterFirstScan) scan = jpeg.find("\xFF\xDA", scan + 2);
  return jpeg.substr(0, scan) + inserted + jpeg.substr(scan);
}

// A GIF of one `side` x `side` frame whose LZW data (minimum code size 8)
// fill the frame with codes of ever longer runs of colour 0, then go on with
// codes of 3,839 pixels each up to about `bytes` bytes: past the frame's
// end, only a decoder that expands every code still has work.
std::string GifPastItsFrame(int side, size_t bytes) {
  std::string codes;
  uint32_t bits = 0;
  int count = 0;
  const auto put = [&](unsigned code, int size) {
    bits |= code << count;
    count += size;
    for (; count >= 8; count -= 8, bits >>= 8) codes += static_cast<char>(bits & 0xFF);
  };
  int size = 9;
  put(256, size);  // clear
  put(0, size);
  for (unsigned next = 258; next < 4096;) {  // each new code is the last one's run and one more
    put(next, size);
    if (++next == (1u << size) && size < 12) ++size;
  }
  while (codes.size() < bytes) put(4095, 12);
  put(257, 12);  // end of information
  if (count > 0) codes += static_cast<char>(bits & 0xFF);
  const auto little16 = [](int v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  std::string gif = "GIF89a" + little16(side) + little16(side) + std::string("\xF7\x00\x00", 3);
  for (int i = 0; i < 3 * 256; ++i) gif += static_cast<char>(i / 3);
  gif += "," + little16(0) + little16(0) + little16(side) + little16(side) + std::string("\x00\x08", 2);
  for (size_t at = 0; at < codes.size(); at += 255) {
    const std::string block = codes.substr(at, 255);
    gif += static_cast<char>(block.size()) + block;
  }
  return gif + std::string("\x00;", 2);
}

// A 1 x 1 grey PNG whose one IDAT holds its row and then `mebibytes` MiB of
// zero bytes more: one compressed MiB repeated, about 1 KB each.
std::string PngInflatingTo(int mebibytes) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const auto compress = [&stream](const std::string& data, int flush) {
    std::string out(data.size() / 2 + 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&stream, flush), Z_STREAM_ERROR);
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  const std::string row = compress(std::string(2, '\0'), Z_FULL_FLUSH);
  const std::string mebibyte = compress(std::string(1 << 20, '\0'), Z_FULL_FLUSH);
  const std::string end = compress("", Z_FINISH);
  deflateEnd(&stream);
  // All zero bytes: the checksum's first sum stays 1, the second adds 1 a byte.
  const uint64_t length = 2 + (static_cast<uint64_t>(mebibytes) << 20);
  std::string data = std::string("\x78\xDA", 2) + row;
  for (int i = 0; i < mebibytes; ++i) data += mebibyte;
  data += end + BigEndian32(static_cast<uint32_t>(((length % 65521) << 16) | 1));
  const std::string header = BigEndian32(1) + BigEndian32(1) + std::string("\x08\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", data) +
         PngChunk("IEND", "");
}

int argc = 1;
char program[] = "banner_widget_test";
char* argv[] = {program, nullptr};

class BannerWidgetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }

  BannerWidgetTest()
      : dir_(fs::temp_directory_path() / ("corvina_banner_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / kBannerFolder);
    previous_ = fs::current_path();
    fs::current_path(dir_);
    CLogger::GetInstance()->InitWithModulePath((dir_ / "corvina").string());
    Config& config = Config::GetInstance();
    config.banners.clear();
    config.channel_name = "demo";
    config.id = "app";
    config.key = "k";
    config.reg_class = "rc";
    config.bannerFolderClean = true;
    // A day: the tests that are not about the decoding budget load every
    // image however busy the machine is.
    BannerWidgetClass::SetDecodeBudgetMs(kUnboundedDecodeMs);
    BannerWidgetClass::SetDecodeClock({});
  }
  ~BannerWidgetTest() override {
    BannerWidgetClass::SetDecodeBudgetMs(BannerWidgetClass::kDefaultDecodeBudgetMs);
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  // A one-colour PNG whose width tells the images apart.
  void WriteImage(const std::string& name, int width, int height = 10) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    std::ofstream(dir_ / kBannerFolder / name, std::ios::binary).write(bytes.constData(), bytes.size());
  }

  static int ShownWidth(BannerWidgetClass& widget) {
    QLabel* label = widget.findChild<QLabel*>("banner_label");
    return label->pixmap(Qt::ReturnByValue).width();
  }

  static void Press(BannerWidgetClass& widget) {
    QLabel* label = widget.findChild<QLabel*>("banner_label");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(label, &press);
  }

  std::string LogText() const {
    std::ifstream file(CLogger::GetInstance()->CurrentDayFilePath(), std::ios::binary);
    return platform::AnsiCodePageToUtf8(
        std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
  }

  static constexpr long kUnboundedDecodeMs = 24L * 60 * 60 * 1000;

  fs::path dir_;
  fs::path previous_;
};

TEST_F(BannerWidgetTest, ImagesRotateInNameOrderIgnoringCaseAndWrapAround) {
  WriteImage("B.png", 2);
  WriteImage("a.png", 1);
  WriteImage("c.png", 3);
  std::ofstream(dir_ / kBannerFolder / "notes.png") << "not an image";
  fs::create_directories(dir_ / kBannerFolder / "folder.png");
  fs::create_symlink(dir_ / kBannerFolder / "a.png", dir_ / kBannerFolder / "link.png");

  BannerWidgetClass widget(nullptr, [](const QUrl&) {});
  EXPECT_EQ(widget.ImageNames(), (std::vector<std::string>{"a.png", "B.png", "c.png"}));
  EXPECT_EQ(widget.RotationTimer().interval(), BannerWidgetClass::kRotationIntervalMs);
  EXPECT_TRUE(widget.RotationTimer().isActive());
  EXPECT_FALSE(widget.RotationTimer().isSingleShot());

  std::vector<int> shown = {ShownWidth(widget)};
  for (int tick = 0; tick < 4; ++tick) {
    QMetaObject::invokeMethod(&widget, "OnTimeOut");
    shown.push_back(ShownWidth(widget));
  }
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 1, 2}));
}

TEST_F(BannerWidgetTest, OneImageStaysAndNoImagesShowNothing) {
  {
    BannerWidgetClass empty(nullptr, [](const QUrl&) { ADD_FAILURE() << "nothing to open"; });
    QMetaObject::invokeMethod(&empty, "OnTimeOut");
    Press(empty);
    EXPECT_EQ(ShownWidth(empty), 0);
    EXPECT_EQ(empty.CurrentIndex(), 0u);
  }
  WriteImage("only.png", 7);
  BannerWidgetClass single(nullptr, [](const QUrl&) {});
  QMetaObject::invokeMethod(&single, "OnTimeOut");
  QMetaObject::invokeMethod(&single, "OnTimeOut");
  EXPECT_EQ(single.CurrentIndex(), 0u);
  EXPECT_EQ(ShownWidth(single), 7);
}

TEST_F(BannerWidgetTest, WindowSizeFollowsTheDesktop) {
  const struct {
    int width, height, expectedWidth, expectedHeight;
  } cases[] = {
      {1920, 1080, 600, 300},
      {2560, 1440, 800, 400},
      {1366, 768, 426, 213},
      {800, 600, 250, 166},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BannerWidgetClass::SizeForDesktop(c.width, c.height), QSize(c.expectedWidth, c.expectedHeight))
        << c.width << "x" << c.height;
  }
  BannerWidgetClass widget(nullptr, [](const QUrl&) {});
  EXPECT_TRUE(widget.isWindow());
  EXPECT_EQ(widget.windowTitle(), " ");
  EXPECT_TRUE(widget.testAttribute(Qt::WA_TranslucentBackground));
}

// Each configured value is one query value, whatever it holds.
TEST_F(BannerWidgetTest, APressOpensTheRecordLinkWithEncodedValues) {
  WriteImage("a.png", 1);
  Config& config = Config::GetInstance();
  config.banners = {{"other.png", "https://example.invalid/other", ""},
                    {"a.png", "https://example.invalid/page?ref=1", ""}};
  config.channel_name = "频道 A&B";
  config.id = "id#1+2=3";
  config.key = "k/y?";
  config.reg_class = std::string(2000, 'r');

  std::vector<QUrl> opened;
  BannerWidgetClass widget(nullptr, [&](const QUrl& link) { opened.push_back(link); });
  Press(widget);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(
      opened[0].toEncoded().toStdString(),
      "https://example.invalid/page?ref=1?source=%E9%A2%91%E9%81%93%20A%26B&id=id%231%2B2%3D3&key=k%2Fy%3F"
      "&class=" +
          std::string(2000, 'r'));
  EXPECT_EQ(opened[0].host().toStdString(), "example.invalid");
}

// The query carries the application key: only https links are opened.
TEST_F(BannerWidgetTest, OnlyHttpsLinksAreOpened) {
  WriteImage("a.png", 1);
  const struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://example.invalid/", true},
      {"http://example.invalid/", false},
      {"HTTP://example.invalid/", false},
      {"HTTPS://example.invalid/x", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://example.invalid/", false},
      {"example.invalid/relative", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Config::GetInstance().banners = {{"a.png", c.url, ""}};
    int opened = 0;
    BannerWidgetClass widget(nullptr, [&](const QUrl&) { ++opened; });
    Press(widget);
    EXPECT_EQ(opened, c.opens ? 1 : 0) << c.url;
  }
  EXPECT_NE(LogText().find("banner link refused, not an https link (scheme \"http\")"), std::string::npos);
  EXPECT_EQ(LogText().find("/etc/passwd"), std::string::npos);
  EXPECT_EQ(LogText().find("key="), std::string::npos);
}

TEST_F(BannerWidgetTest, AChineseNamedBannerFindsItsRecord) {
  WriteImage(kChineseName, 1);
  Config::GetInstance().banners = {{kChineseName, "https://example.invalid/cn", ""}};
  std::vector<QUrl> opened;
  BannerWidgetClass widget(nullptr, [&](const QUrl& link) { opened.push_back(link); });
  EXPECT_EQ(widget.ImageNames(), std::vector<std::string>{kChineseName});
  Press(widget);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].path().toStdString(), "/cn");
}

// A picture is checked for its declared size before it is decoded: the
// ones beyond the bounds are skipped like files that are no image.
TEST_F(BannerWidgetTest, ImagesTooLargeToDecodeAreSkipped) {
  const struct {
    const char* name;
    uint32_t width, height;
    bool shown;
  } cases[] = {
      {"a-wide.png", 16384, 1, false},          {"b-tall.png", 1, 16384, false},
      {"c-many-pixels.png", 5000, 5000, false}, {"d-at-the-bound.png", 4096, 4096, true},
      {"e-banner.png", 600, 300, true},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const std::string png = GreyPng(c.width, c.height);
    std::ofstream(dir_ / kBannerFolder / c.name, std::ios::binary) << png;
    if (c.shown) expected.push_back(c.name);
  }
  BannerWidgetClass widget(nullptr, [](const QUrl&) {});
  EXPECT_EQ(widget.ImageNames(), expected);
  EXPECT_NE(LogText().find("banner image skipped: c-many-pixels.png declares 5000 x 5000 pixels"),
            std::string::npos);
}

// The window keeps the size its desktop gives it, and each image is kept
// only at the size the window shows it, however many pixels it has.
TEST_F(BannerWidgetTest, ALargeImageKeepsTheWindowSizeAndIsKeptAtIt) {
  WriteImage("big.png", 1200, 600);
  WriteImage("huge.png", 4096, 4096);
  WriteImage("small.png", 100, 50);
  WriteImage("wide.png", 2000, 20);
  BannerWidgetClass widget(nullptr, [](const QUrl&) {});
  const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  const QSize expected = BannerWidgetClass::SizeForDesktop(desktop.width(), desktop.height());
  ASSERT_LT(expected.width(), 1200);
  ASSERT_GT(expected.width(), 100);
  EXPECT_EQ(widget.ImageNames(), (std::vector<std::string>{"big.png", "huge.png", "small.png", "wide.png"}));
  EXPECT_EQ(widget.ImageSizes(),
            (std::vector<QSize>{expected, expected, QSize(100, 50), QSize(expected.width(), 20)}));
  widget.show();
  QApplication::processEvents();
  EXPECT_EQ(widget.size(), expected);
  QLabel* label = widget.findChild<QLabel*>("banner_label");
  EXPECT_EQ(label->size(), expected);
  EXPECT_EQ(ShownWidth(widget), expected.width());
  EXPECT_TRUE(label->hasScaledContents());
}

// An icon of one entry that states `statedSide` pixels a side and holds
// `picture` (a PNG) of whatever size.
std::string IconHolding(const std::string& picture, uint8_t statedSide) {
  const auto little16 = [](uint16_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
  };
  const auto little32 = [&](uint32_t v) { return little16(static_cast<uint16_t>(v)) + little16(v >> 16); };
  return little16(0) + little16(1) + little16(1) + std::string{static_cast<char>(statedSide)} +
         std::string{static_cast<char>(statedSide)} + std::string(2, '\0') + little16(1) + little16(32) +
         little32(static_cast<uint32_t>(picture.size())) + little32(22) + picture;
}

std::string Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The format is told by the file's first bytes, not its name, and only
// formats whose header states the size that is decoded are read at all.
TEST_F(BannerWidgetTest, FormatsAreToldByContentAndOnlyBoundedOnesAreRead) {
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\"><rect width=\"40\" "
      "height=\"20\" fill=\"red\"/></svg>";
  const QByteArray svgz = [&] {
    // gzip wrapping around the raw deflate stream that qCompress makes.
    const QByteArray zlib = qCompress(QByteArray(svg.data(), static_cast<int>(svg.size())), 9).mid(4);
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : svg) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    QByteArray gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
    gz += zlib.mid(2, zlib.size() - 6);
    for (uint32_t v : {crc, static_cast<uint32_t>(svg.size())}) {
      for (int i = 0; i < 4; ++i) gz += static_cast<char>(v >> (8 * i));
    }
    return gz;
  }();
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
      "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
      43);
  const struct {
    const char* name;
    std::string bytes;
    QSize shown;  // invalid: skipped
  } cases[] = {
      {"a-png-named.ico", Encoded(picture, "PNG"), QSize(40, 20)},
      {"b-jpeg-named.svg", Encoded(picture, "JPEG"), QSize(40, 20)},
      {"c-bmp.bmp", Encoded(picture, "BMP"), QSize(40, 20)},
      {"d-gif.gif", gif, QSize(1, 1)},
      // An icon whose directory states 16 x 16 around a picture of 3000 x
      // 3000: only its own reader could tell, after decoding it in full.
      {"e-lying.ico", IconHolding(GreyPng(3000, 3000), 16), QSize()},
      {"f-lying.png", IconHolding(GreyPng(3000, 3000), 16), QSize()},
      // SVG states no pixel size before it is inflated and parsed whole.
      {"g-drawing.svg", svg, QSize()},
      {"h-drawing.svgz", std::string(svgz.constData(), static_cast<size_t>(svgz.size())), QSize()},
      {"i-svgz-named.png", std::string(svgz.constData(), static_cast<size_t>(svgz.size())), QSize()},
  };
  std::vector<std::string> names;
  std::vector<QSize> sizes;
  for (const auto& c : cases) {
    std::ofstream(dir_ / kBannerFolder / c.name, std::ios::binary) << c.bytes;
    if (c.shown.isValid()) {
      names.push_back(c.name);
      sizes.push_back(c.shown);
    }
  }
  BannerWidgetClass widget(nullptr, [](const QUrl&) {});
  EXPECT_EQ(widget.ImageNames(), names);
  EXPECT_EQ(widget.ImageSizes(), sizes);
  EXPECT_NE(LogText().find("banner image skipped: e-lying.ico is not a PNG, JPEG, GIF or BMP file"),
            std::string::npos)
      << LogText();
}

// What decoding a banner may cost is bounded before the reader starts:
// compressed chunks that only carry text or a colour profile never reach it,
// a JPEG of more scans than any banner is refused. A top-down BMP is shown
// like its bottom-up twin, and every image that is skipped says why in one
// line of the log, whatever its name holds.
TEST_F(BannerWidgetTest, DecodingIsBoundedAndEverySkippedImageSaysWhy) {
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  const std::string png = Encoded(picture, "PNG");
  const std::string progressive = [&] {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(picture);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
  }();
  const std::string bottomUp = Encoded(picture, "BMP");
  // The same pixels stored top-down: the rows in reverse order under a
  // negative height (the picture is one colour, so the rows stay as they are).
  std::string topDown = bottomUp;
  for (int i = 0; i < 4; ++i)
    topDown[22 + i] = static_cast<char>((static_cast<uint32_t>(-20) >> (8 * i)) & 0xFF);
  const std::string forgedName = "x.png\r\n2026-12-15 08:00:00 000 [ERROR] CloudConfig.cpp(1): forged";
  const struct {
    std::string name;
    std::string bytes;
    QSize shown;         // invalid: skipped
    const char* logged;  // the skip's reason, after "banner image skipped: NAME "
  } cases[] = {
      // 40 compressed chunks of 1 MiB each, which the reader would inflate
      // and keep as the image's text.
      {"a-text-chunks.png", PngWithCompressedChunks(png, 20, 1 << 20), QSize(40, 20), nullptr},
      {"b-cut-chunk.png", png.substr(0, png.size() - 20), QSize(), "has PNG chunks that run past its end"},
      {"c-progressive.jpg", progressive, QSize(40, 20), nullptr},
      {"d-64-scans.jpg", ProgressiveJpeg(64, 63), QSize(64, 64), nullptr},
      {"e-65-scans.jpg", ProgressiveJpeg(64, 64), QSize(), "is a JPEG of more than 64 scans"},
      {"f-100000-scans.jpg", ProgressiveJpeg(64, 100000), QSize(), "is a JPEG of more than 64 scans"},
      {"g-bottom-up.bmp", bottomUp, QSize(40, 20), nullptr},
      {"h-top-down.bmp", topDown, QSize(40, 20), nullptr},
      {"i-no-size.png", png.substr(0, 8) + PngChunk("IEND", ""), QSize(), "states no valid size"},
      {"j-no-tables.jpg", ProgressiveJpeg(16, 1, false), QSize(), "does not decode"},
      // The reader steps over what breaks the marker structure and decodes
      // the scans behind it: such a file is not read at all.
      {"k-stray-byte.jpg", JpegWith(ProgressiveJpeg(64, 100000), JpegSegment(0xFE, "") + '\0'), QSize(),
       "is a JPEG whose markers cannot be read to its end"},
      {"l-empty-app.jpg", JpegWith(ProgressiveJpeg(64, 100000), std::string("\xFF\xE1\x00\x00", 4), true),
       QSize(), "is a JPEG whose markers cannot be read to its end"},
      {"m-one-app.jpg", JpegWith(ProgressiveJpeg(64, 100000), std::string("\xFF\xE1\x00\x01", 4)), QSize(),
       "is a JPEG whose markers cannot be read to its end"},
      {"n-stuffed.jpg", JpegWith(ProgressiveJpeg(64, 100000), std::string("\xFF\x00", 2)), QSize(),
       "is a JPEG whose markers cannot be read to its end"},
      {"o-cut-scan.jpg", progressive.substr(0, progressive.size() - 2), QSize(),
       "is a JPEG whose markers cannot be read to its end"},
      {"p-cut-segment.jpg", progressive.substr(0, 30), QSize(),
       "is a JPEG whose markers cannot be read to its end"},
      // Comments, an Exif segment and a colour profile are left out before
      // the reader, which would keep each comment as text; what draws the
      // picture stays, fill bytes and standalone markers included.
      {"q-comments.jpg",
       JpegWith(progressive,
                [] {
                  std::string extra;
                  for (int i = 0; i < 2000; ++i)
                    extra += JpegSegment(0xFE, "Note" + std::to_string(i) + ": " + std::string(500, 'c'));
                  return extra + JpegSegment(0xE1, std::string("Exif\0\0", 6) + std::string(1000, '\0')) +
                         JpegSegment(0xE2, "ICC_PROFILE" + std::string(1000, '\0')) + "\xFF\xFF\xFF\x01";
                }()),
       QSize(40, 20), nullptr},
      {forgedName, "not an image", QSize(), "is not a PNG, JPEG, GIF or BMP file"},
  };
  ASSERT_EQ(topDown.size(), bottomUp.size());
  std::vector<std::string> names;
  std::vector<QSize> sizes;
  for (const auto& c : cases) {
    std::ofstream(dir_ / kBannerFolder / c.name, std::ios::binary) << c.bytes;
    if (c.shown.isValid()) {
      names.push_back(c.name);
      sizes.push_back(c.shown);
    }
  }
  BannerWidgetClass widget(nullptr, [](const QUrl&) {});
  EXPECT_EQ(widget.ImageNames(), names);
  EXPECT_EQ(widget.ImageSizes(), sizes);
  // Pixels only: none of the 40 MiB of PNG text was inflated into what is
  // kept, and no JPEG comment became text.
  long long pixels = 0;
  for (const QSize& size : sizes) pixels += static_cast<long long>(size.width()) * size.height();
  EXPECT_LE(widget.KeptBytes(), 4 * pixels);

  const std::string log = LogText();
  for (const auto& c : cases) {
    if (c.logged == nullptr) continue;
    std::string name = c.name;
    if (name == forgedName) name = "x.png\\r\\n2026-12-15 08:00:00 000 [ERROR] CloudConfig.cpp(1): forged";
    EXPECT_NE(log.find("banner image skipped: " + name + " " + c.logged), std::string::npos) << c.name << "\n"
                                                                                             << log;
  }
  // One line per skipped image, none of them begun by a name.
  size_t lines = 0;
  for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 1)) ++lines;
  EXPECT_EQ(lines, std::size(cases) - names.size()) << log;
  EXPECT_EQ(log.find("\n2026-12-15 08:00:00 000"), std::string::npos) << log;
}

// A banner folder that the start could not empty holds nothing of its own:
// nothing is loaded from it, and the log says so.
TEST_F(BannerWidgetTest, AFolderThatCouldNotBeEmptiedShowsNothing) {
  WriteImage("old.png", 5);
  Config::GetInstance().bannerFolderClean = false;
  BannerWidgetClass widget(nullptr, [](const QUrl&) { ADD_FAILURE() << "nothing to open"; });
  Press(widget);
  EXPECT_TRUE(widget.ImageNames().empty());
  EXPECT_EQ(ShownWidth(widget), 0);
  EXPECT_NE(LogText().find("banner window: nothing is loaded, the banner folder could not be emptied"),
            std::string::npos)
      << LogText();
}

// The images of one start share one decoding budget: once it is used up,
// each image left is skipped with a line of its own.
TEST_F(BannerWidgetTest, DecodingStopsWhenTheBudgetOfOneStartIsUsedUp) {
  EXPECT_EQ(BannerWidgetClass::kDefaultDecodeBudgetMs, 10000);
  WriteImage("a.png", 1);
  WriteImage("b.png", 2);
  BannerWidgetClass::SetDecodeBudgetMs(0);
  BannerWidgetClass widget(nullptr, [](const QUrl&) {});
  EXPECT_TRUE(widget.ImageNames().empty());
  for (const char* name : {"a.png", "b.png"}) {
    EXPECT_NE(LogText().find(std::string("banner image skipped: ") + name +
                             ", the decoding time of one start (0 ms) is used up"),
              std::string::npos)
        << LogText();
  }
}

// The budget is kept inside the decoding: whatever a file makes its reader
// do, the reader gets no more of the file once the budget is spent, and the
// image it was reading is skipped, never kept half decoded (the JPEG reader
// returns a picture when its input ends early). Each file takes seconds to
// decode in full, far more than the budget set here. The budget is read on
// a clock of the test's that moves on 50 ms at each reading, so the reader
// is stopped a few blocks into each file however fast the machine decodes.
TEST_F(BannerWidgetTest, TheBudgetStopsAnImageWhileItIsDecoded) {
  long readings = 0;
  BannerWidgetClass::SetDecodeClock([&readings] {
    ++readings;
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(50 * readings));
  });
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      // Codes expanded past the end of the frame.
      {"gif-past-its-frame.gif", GifPastItsFrame(4096, 512 << 10)},
      // Image data that go on inflating after the one row of the picture.
      {"png-inflating.png", PngInflatingTo(1024)},
      // 64 scans, as many as a banner may have, each a pass over the picture.
      {"jpeg-64-scans.jpg", ProgressiveJpeg(4096, 63)},
  };
  constexpr long kBudgetMs = 200;
  for (const auto& c : cases) {
    fs::remove_all(dir_ / kBannerFolder);
    fs::create_directories(dir_ / kBannerFolder);
    std::ofstream(dir_ / kBannerFolder / c.name, std::ios::binary) << c.bytes;
    WriteImage(std::string("z-after-") + c.name + ".png", 3);
    BannerWidgetClass::SetDecodeBudgetMs(kBudgetMs);
    readings = 0;
    BannerWidgetClass widget(nullptr, [](const QUrl&) {});
    EXPECT_TRUE(widget.ImageNames().empty()) << c.name;
    EXPECT_EQ(widget.KeptBytes(), 0) << c.name;
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("banner image skipped: ") + c.name +
                       ", the decoding time of one start (200 ms) ran out while it was read"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("banner image skipped: z-after-") + c.name +
                       ".png, the decoding time of one start (200 ms) is used up"),
              std::string::npos)
        << log;
  }
  // One line for each image.
  const std::string log = LogText();
  size_t lines = 0;
  for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 1)) ++lines;
  EXPECT_EQ(lines, 2 * std::size(cases)) << log;
}

// The decoding time of one start is summed over its images. The budget is
// read on a clock of the test's that moves on 100 ms at each reading: set
// to what one image alone reads of it, each of two images passes it alone
// and the two together do not.
TEST_F(BannerWidgetTest, TheDecodingTimeOfOneStartIsSummedOverItsImages) {
  constexpr std::chrono::milliseconds kStep(100);
  long readings = 0;
  BannerWidgetClass::SetDecodeClock([&readings, kStep] {
    ++readings;
    return std::chrono::steady_clock::time_point(readings * kStep);
  });
  const auto shown = [&readings] {
    readings = 0;
    BannerWidgetClass widget(nullptr, [](const QUrl&) {});
    return widget.ImageNames();
  };
  WriteImage("a.png", 1);
  ASSERT_EQ(shown(), std::vector<std::string>{"a.png"});
  const long budgetMs = readings * kStep.count();
  BannerWidgetClass::SetDecodeBudgetMs(budgetMs);
  EXPECT_EQ(shown(), std::vector<std::string>{"a.png"});
  fs::remove(dir_ / kBannerFolder / "a.png");
  WriteImage("b.png", 2);
  EXPECT_EQ(shown(), std::vector<std::string>{"b.png"});
  EXPECT_EQ(LogText().find("banner image skipped"), std::string::npos) << LogText();

  WriteImage("a.png", 1);
  EXPECT_EQ(shown(), std::vector<std::string>{"a.png"});
  EXPECT_NE(LogText().find("banner image skipped: b.png, the decoding time of one start (" +
                           std::to_string(budgetMs) + " ms) is used up"),
            std::string::npos)
      << LogText();
}

// A file larger than any download may be is not read at all; one of just
// that size is.
TEST_F(BannerWidgetTest, AFileOfMoreThan16MiBIsNotRead) {
  const std::string png = GreyPng(600, 300);
  const std::uintmax_t kLimit = 16u << 20;
  for (const auto& [name, size] : {std::pair<std::string, std::uintmax_t>{"a-16-mib.png", kLimit},
                                   std::pair<std::string, std::uintmax_t>{"b-over-16-mib.png", kLimit + 1}}) {
    std::ofstream(dir_ / kBannerFolder / name, std::ios::binary) << png;
    fs::resize_file(dir_ / kBannerFolder / name, size);  // zeros after the picture's end
  }
  BannerWidgetClass widget(nullptr, [](const QUrl&) {});
  EXPECT_EQ(widget.ImageNames(), std::vector<std::string>{"a-16-mib.png"});
  EXPECT_NE(LogText().find("banner image skipped: b-over-16-mib.png has 16777217 bytes, more than 16777216"),
            std::string::npos)
      << LogText();
}

// A name reaches the log escaped, so that its line converts to the log's
// code page as a whole and reads as it was written: a backslash that came
// in, a bidirectional control and a byte that is no UTF-8 are each told.
TEST_F(BannerWidgetTest, NamesReachTheLogEscapedAndTheirLinesConvertWhole) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\\r\\n2026-12-15.png", "a\\\\r\\\\n2026-12-15.png"},
      {"b-rlo\xE2\x80\xAEgnp.exe", "b-rlo\\u202egnp.exe"},
      {"c-\xE5\x9B\xBE\xE7\x89\x87\xE9.png" /* 图片 and a Latin-1 byte */,
       "c-\xE5\x9B\xBE\xE7\x89\x87\\xe9.png"},
  };
  for (const auto& c : cases) std::ofstream(dir_ / kBannerFolder / c.first) << "not an image";
  BannerWidgetClass widget(nullptr, [](const QUrl&) {});
  const std::string log = LogText();
  for (const auto& c : cases) {
    EXPECT_NE(log.find("banner image skipped: " + c.second + " is not a PNG, JPEG, GIF or BMP file\r\n"),
              std::string::npos)
        << c.second << "\n"
        << log;
  }
}

// File names that are no UTF-8 (written under another charset) are listed,
// loaded and matched with their records by their very bytes.
TEST_F(BannerWidgetTest, NamesThatAreNotUtf8FindTheirRecords) {
  const std::string names[] = {"\xD0\xD0\xC7\xE9.png" /* GBK */, "caf\xE9.png" /* Latin-1 */, kChineseName};
  Config& config = Config::GetInstance();
  for (size_t i = 0; i < std::size(names); ++i) {
    WriteImage(names[i], static_cast<int>(i) + 1);
    config.banners.push_back({names[i], "https://example.invalid/" + std::to_string(i + 1), ""});
  }
  std::vector<std::string> opened;
  BannerWidgetClass widget(nullptr, [&](const QUrl& link) { opened.push_back(link.path().toStdString()); });
  ASSERT_EQ(widget.ImageNames().size(), std::size(names));
  for (size_t shown = 0; shown < std::size(names); ++shown) {
    Press(widget);
    QMetaObject::invokeMethod(&widget, "OnTimeOut");
  }
  std::vector<std::string> expected;
  for (const std::string& name : widget.ImageNames()) {
    for (size_t i = 0; i < std::size(names); ++i) {
      if (name == names[i]) expected.push_back("/" + std::to_string(i + 1));
    }
  }
  EXPECT_EQ(expected.size(), std::size(names));
  EXPECT_EQ(opened, expected);
}

// The same in a child process for each locale the program may start in: a
// conversion of the names through the locale's charset would mangle them.
TEST_F(BannerWidgetTest, NamesAreMatchedByTheirBytesInEveryLocale) {
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::strncmp(*variable, "LC_ALL=", 7) != 0) environment.push_back(*variable);
    }
    environment.push_back(std::string("LC_ALL=") + locale);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=BannerWidgetTest.NamesThatAreNotUtf8FindTheirRecords";
    char* argv[] = {&program[0], &filter[0], nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << locale << ": status " << status;
  }
}

}  // namespace
