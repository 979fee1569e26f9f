// How long the banner window takes to load the costliest images its bounds
// let through, measured the way the program loads them: the images are
// written to a banner folder and the real banner window (offscreen) is built
// over it, screens, decoding budget, decoding and scaling included.
//
//   corvina_banner_decode_bench [runs]   (default 3; median, min and max)
//
// Cases: a plain 600 x 300 PNG (the reference), a 4096 x 4096 interlaced
// 16-bit RGBA PNG, a 4096 x 4096 progressive arithmetic-coded CMYK JPEG of 55
// scans (within every bound: 16 MiB, 16 Mi pixels, 64 scans), and two of
// those JPEGs in one start, where the start's decoding budget (10 s) cuts
// the second: that case's time, less the budget, is what the image under
// way adds to it.
// jpeglib.h wants size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BannerWidgetClass.h"
#include "CloudConfig.h"
#include "Config.h"
#include "wyncote/Logger.h"

namespace {

namespace fs = std::filesystem;

// What a Python one-liner over the cloud simulator writes.
std::string FromSimulator(const std::string& expression) {
  const std::string command =
      "python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import cloud_simulator; "
      "sys.stdout.buffer.write(cloud_simulator." +
      expression + ")' '" + fs::path(CLOUD_SIMULATOR_SCRIPT).parent_path().string() + "'";
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// A progressive, arithmetic-coded CMYK JPEG of `side` x `side` noise
// (`noiseBits` bits of each sample; 5 makes about 8.8 MB at 4096 a side), 55
// scans: the DC coefficients of all four components in three steps of
// successive approximation, then per component the first five AC
// coefficients in seven steps and the rest in six.
std::string ArithmeticProgressiveCmykJpeg(int side, int quality, int noiseBits) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outBytes = 0;
  jpeg_mem_dest(&info, &out, &outBytes);
  info.image_width = static_cast<JDIMENSION>(side);
  info.image_height = static_cast<JDIMENSION>(side);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.arith_code = TRUE;
  std::vector<jpeg_scan_info> scans;
  const auto scan = [&scans](std::vector<int> components, int ss, int se, int ah, int al) {
    jpeg_scan_info one{};
    one.comps_in_scan = static_cast<int>(components.size());
    for (size_t i = 0; i < components.size(); ++i) one.component_index[i] = components[i];
    one.Ss = ss;
    one.Se = se;
    one.Ah = ah;
    one.Al = al;
    scans.push_back(one);
  };
  scan({0, 1, 2, 3}, 0, 0, 0, 2);
  scan({0, 1, 2, 3}, 0, 0, 2, 1);
  scan({0, 1, 2, 3}, 0, 0, 1, 0);
  for (int c = 0; c < 4; ++c) {
    for (const auto& band : {std::vector<int>{1, 5, 6}, std::vector<int>{6, 63, 5}}) {
      scan({c}, band[0], band[1], 0, band[2]);
      for (int al = band[2]; al > 0; --al) scan({c}, band[0], band[1], al, al - 1);
    }
  }
  info.scan_info = scans.data();
  info.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(side) * 4);
  uint32_t seed = 12345;
  while (info.next_scanline < info.image_height) {
    for (JSAMPLE& sample : row) {
      seed = seed * 1664525u + 1013904223u;
      sample = static_cast<JSAMPLE>(96 + (seed >> (32 - noiseBits)));
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(out), outBytes);
  jpeg_destroy_compress(&info);
  std::free(out);
  return jpeg;
}

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

// Seconds to build the banner window over `files`, and the images it kept.
double LoadSeconds(const fs::path& dir, const Case& c, size_t* kept) {
  fs::remove_all(dir / kBannerFolder);
  fs::create_directories(dir / kBannerFolder);
  for (const auto& file : c.files)
    std::ofstream(dir / kBannerFolder / file.first, std::ios::binary) << file.second;
  const auto start = std::chrono::steady_clock::now();
  BannerWidgetClass widget(nullptr, [](const QUrl&) {});
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  *kept = widget.ImageNames().size();
  return spent.count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  const fs::path dir =
      fs::temp_directory_path() / ("corvina_banner_decode_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  CLogger::GetInstance()->InitWithModulePath((dir / "bench").string());
  Config::GetInstance().bannerFolderClean = true;

  const std::string plain = FromSimulator("png_bytes(600, 300, (36, 38, 51), (200, 60, 60))");
  const std::string heavy = FromSimulator("heavy_png(4096)");
  const std::string jpeg = ArithmeticProgressiveCmykJpeg(4096, 75, 5);
  std::printf("files: plain PNG %zu bytes, 16-bit interlaced PNG %zu bytes, arithmetic CMYK JPEG %zu bytes\n",
              plain.size(), heavy.size(), jpeg.size());
  const Case cases[] = {
      {"plain 600 x 300 PNG (reference)", {{"a.png", plain}}},
      {"4096 x 4096 16-bit interlaced PNG", {{"a.png", heavy}}},
      {"4096 x 4096 arithmetic progressive CMYK JPEG, 55 scans", {{"a.jpg", jpeg}}},
      {"two of those JPEGs in one start (10 s budget)", {{"a.jpg", jpeg}, {"b.jpg", jpeg}}},
  };
  for (const Case& c : cases) {
    std::vector<double> seconds;
    size_t kept = 0;
    for (int run = 0; run < runs; ++run) seconds.push_back(LoadSeconds(dir, c, &kept));
    std::sort(seconds.begin(), seconds.end());
    std::printf("%-56s %.2f s (min %.2f, max %.2f), %zu of %zu kept\n", c.name, seconds[seconds.size() / 2],
                seconds.front(), seconds.back(), kept, c.files.size());
    std::fflush(stdout);
  }
  fs::current_path(previous);
  fs::remove_all(dir);
  return 0;
}
