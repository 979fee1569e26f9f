// Drawing figures of the window and drawing layer, one line per figure
// (name, median, min, max, unit), each beside a reference measured in the
// same run:
//
// 1. Lines: 4,500 horizontal and vertical segments (lengths 1..400 pixels,
//    half of each direction) per frame into a 1280 x 800 bitmap through the
//    device-context class (MoveTo/LineTo, pen changed every 50 segments),
//    against plain loops writing the same pixels into a plain buffer of the
//    same layout. Goal: median within 1.5x of the plain loops.
// 2. Dashes: the same count of 2-pixel dashes, the view's dashed grid lines,
//    against the same plain loops: what one call costs when it writes only
//    two pixels (no goal; shown so the per-call cost is visible).
// 3. Fills: 500 rectangles (up to 24 x 300) per frame with FillRect against
//    plain loops. Goal: median within 1.5x.
// 4. Texts: 60 short texts per frame (Arial 15, prices and percentages) with
//    DrawText, against the same frame's fills as a scale.
// Each figure is taken over kFrames frames, layer and plain runs interleaved
// in alternating order.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "winplat/winplat.h"

namespace {

using namespace winplat;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kSegments = 4500;
constexpr int kMaxSegmentLength = 400;
constexpr int kDashLength = 2;
constexpr int kPenSwitchEvery = 50;
constexpr int kRectangles = 500;
constexpr int kMaxRectWidth = 24;
constexpr int kMaxRectHeight = 300;
constexpr int kTexts = 60;
constexpr int kFrames = 60;
constexpr double kGoalRatio = 1.5;

struct Segment {
  int x0, y0, x1, y1;
};

std::vector<Segment> MakeSegments(std::mt19937& random, int fixed_length) {
  std::vector<Segment> segments;
  std::uniform_int_distribution<int> length(1, kMaxSegmentLength);
  for (int i = 0; i < kSegments; ++i) {
    const int n = fixed_length > 0 ? fixed_length : length(random);
    if (i % 2 == 0) {
      const int x = static_cast<int>(random() % (kWidth - n));
      const int y = static_cast<int>(random() % kHeight);
      segments.push_back({x, y, x + n, y});
    } else {
      const int x = static_cast<int>(random() % kWidth);
      const int y = static_cast<int>(random() % (kHeight - n));
      segments.push_back({x, y, x, y + n});
    }
  }
  return segments;
}

std::vector<RECT> MakeRectangles(std::mt19937& random) {
  std::vector<RECT> rects;
  for (int i = 0; i < kRectangles; ++i) {
    const int w = 1 + static_cast<int>(random() % kMaxRectWidth);
    const int h = 1 + static_cast<int>(random() % kMaxRectHeight);
    const int x = static_cast<int>(random() % (kWidth - w));
    const int y = static_cast<int>(random() % (kHeight - h));
    rects.push_back(RECT{x, y, x + w, y + h});
  }
  return rects;
}

const COLORREF kColours[] = {RGB(255, 0, 0), RGB(39, 169, 227), RGB(235, 235, 235), RGB(139, 0, 0)};

std::uint32_t Pixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// The plain buffer's rows lie as the layer lays out an image's rows: padded
// to an odd number of 64-byte cache lines (1280 pixels: 81 lines, 1296
// pixels), so that a column's pixels do not crowd into a few cache sets.
constexpr int StrideOf(int width) {
  const int lines = (width + 15) / 16;
  return (lines % 2 == 0 ? lines + 1 : lines) * 16;
}
constexpr int kPlainStride = StrideOf(kWidth);

// The plain reference: the same pixels, end pixel excluded, no checks.
void PlainLines(std::vector<std::uint32_t>& buffer, const std::vector<Segment>& segments) {
  std::uint32_t pixel = Pixel(kColours[0]);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i % kPenSwitchEvery == 0) pixel = Pixel(kColours[(i / kPenSwitchEvery) % 4]);
    const Segment& s = segments[i];
    if (s.y0 == s.y1) {
      std::fill(buffer.data() + static_cast<std::size_t>(s.y0) * kPlainStride + s.x0,
                buffer.data() + static_cast<std::size_t>(s.y0) * kPlainStride + s.x1, pixel);
    } else {
      std::uint32_t* p = buffer.data() + static_cast<std::size_t>(s.y0) * kPlainStride + s.x0;
      for (int y = s.y0; y < s.y1; ++y, p += kPlainStride) *p = pixel;
    }
  }
}

void LayerLines(CDC& dc, CPen* pens, const std::vector<Segment>& segments) {
  CPen* old = dc.SelectObject(&pens[0]);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i % kPenSwitchEvery == 0) dc.SelectObject(&pens[(i / kPenSwitchEvery) % 4]);
    const Segment& s = segments[i];
    dc.MoveTo(s.x0, s.y0);
    dc.LineTo(s.x1, s.y1);
  }
  dc.SelectObject(old);
}

void PlainFills(std::vector<std::uint32_t>& buffer, const std::vector<RECT>& rects) {
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const std::uint32_t pixel = Pixel(kColours[i % 4]);
    const RECT& r = rects[i];
    for (int y = r.top; y < r.bottom; ++y) {
      std::fill(buffer.data() + static_cast<std::size_t>(y) * kPlainStride + r.left,
                buffer.data() + static_cast<std::size_t>(y) * kPlainStride + r.right, pixel);
    }
  }
}

void LayerFills(CDC& dc, CBrush* brushes, const std::vector<RECT>& rects) {
  for (std::size_t i = 0; i < rects.size(); ++i) dc.FillRect(&rects[i], &brushes[i % 4]);
}

void LayerTexts(CDC& dc, const std::vector<std::wstring>& texts, const std::vector<RECT>& boxes) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    RECT box = boxes[i];
    dc.DrawText(texts[i].c_str(), -1, &box, (i % 2 ? DT_RIGHT : DT_LEFT) | DT_VCENTER | DT_SINGLELINE);
  }
}

template <typename F>
double MicrosecondsOf(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Figure {
  double median, min, max;
};

Figure Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return Figure{samples[samples.size() / 2], samples.front(), samples.back()};
}

void Print(const char* name, const Figure& f) {
  std::printf("%-34s median %9.1f  min %9.1f  max %9.1f  us/frame\n", name, f.median, f.min, f.max);
}

void PrintRatio(const char* name, const Figure& layer, const Figure& plain, bool has_goal) {
  const double ratio = layer.median / plain.median;
  if (has_goal) {
    std::printf("%-34s %.2fx of the plain loops (goal <= %.1fx: %s)\n", name, ratio, kGoalRatio,
                ratio <= kGoalRatio ? "met" : "NOT met");
  } else {
    std::printf("%-34s %.2fx of the plain loops (no goal)\n", name, ratio);
  }
}

}  // namespace

int main() {
  std::mt19937 random(20261214);
  const std::vector<Segment> segments = MakeSegments(random, 0);
  const std::vector<Segment> dashes = MakeSegments(random, kDashLength);
  const std::vector<RECT> rects = MakeRectangles(random);
  std::vector<std::wstring> texts;
  std::vector<RECT> boxes;
  for (int i = 0; i < kTexts; ++i) {
    wchar_t text[32];
    std::swprintf(text, 32, i % 2 ? L"%.2f%%" : L"%.1f",
                  (i % 2 ? -1.0 : 1.0) * (3000 + 17.3 * i) / (i % 2 ? 1000 : 1));
    texts.emplace_back(text);
    const int y = 20 + (i / 2) * 25;
    boxes.push_back(i % 2 ? RECT{kWidth - 60, y - 12, kWidth, y + 12} : RECT{0, y - 12, 55, y + 12});
  }

  std::vector<std::uint32_t> plain(static_cast<std::size_t>(kPlainStride) * kHeight);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CBitmap bitmap;
  if (!bitmap.CreateCompatibleBitmap(&dc, kWidth, kHeight)) return 1;
  CBitmap* old_bitmap = dc.SelectObject(&bitmap);
  CPen pens[4];
  CBrush brushes[4];
  for (int i = 0; i < 4; ++i) {
    pens[i].CreatePen(PS_SOLID, 1, kColours[i]);
    brushes[i].CreateSolidBrush(kColours[i]);
  }
  CFont font;
  font.CreateFontW(15, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, L"Arial");
  CFont* old_font = dc.SelectObject(&font);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(RGB(255, 255, 255));
  LayerTexts(dc, texts, boxes);  // resolve the face before measuring

  std::vector<double> layer_lines, plain_lines, layer_dashes, plain_dashes, layer_fills, plain_fills,
      layer_texts;
  // Each pair runs in both orders, alternating by frame, so neither side
  // always finds the caches as the other left them.
  auto pair = [](int frame, std::vector<double>& a, auto&& run_a, std::vector<double>& b, auto&& run_b) {
    if (frame % 2 == 0) {
      a.push_back(MicrosecondsOf(run_a));
      b.push_back(MicrosecondsOf(run_b));
    } else {
      b.push_back(MicrosecondsOf(run_b));
      a.push_back(MicrosecondsOf(run_a));
    }
  };
  for (int frame = 0; frame < kFrames; ++frame) {
    pair(
        frame, layer_lines, [&] { LayerLines(dc, pens, segments); }, plain_lines,
        [&] { PlainLines(plain, segments); });
    pair(
        frame, layer_dashes, [&] { LayerLines(dc, pens, dashes); }, plain_dashes,
        [&] { PlainLines(plain, dashes); });
    pair(
        frame, layer_fills, [&] { LayerFills(dc, brushes, rects); }, plain_fills,
        [&] { PlainFills(plain, rects); });
    layer_texts.push_back(MicrosecondsOf([&] { LayerTexts(dc, texts, boxes); }));
  }

  std::printf("winplat drawing at %d x %d, %d frames each\n", kWidth, kHeight, kFrames);
  const Figure ll = Summarise(layer_lines), pl = Summarise(plain_lines);
  const Figure ld = Summarise(layer_dashes), pd = Summarise(plain_dashes);
  const Figure lf = Summarise(layer_fills), pf = Summarise(plain_fills);
  const Figure lt = Summarise(layer_texts);
  Print("lines: 4500 segments, layer", ll);
  Print("lines: 4500 segments, plain loops", pl);
  PrintRatio("lines", ll, pl, true);
  Print("dashes: 4500 x 2 px, layer", ld);
  Print("dashes: 4500 x 2 px, plain loops", pd);
  PrintRatio("dashes", ld, pd, false);
  Print("fills: 500 rectangles, layer", lf);
  Print("fills: 500 rectangles, plain loops", pf);
  PrintRatio("fills", lf, pf, true);
  Print("texts: 60 short texts, layer", lt);
  std::printf("%-34s %.2fx the plain fill loops of the same frame\n", "texts", lt.median / pf.median);

  dc.SelectObject(old_font);
  dc.SelectObject(old_bitmap);
  return 0;
}
