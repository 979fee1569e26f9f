// The view's geometry on the 720×440 fixture (chart area 60..660 × 10..410,
// price pane down to row 290): visible bars, centres, selection and ranges,
// and the direct first/end computation against walking the slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "ChartLayout.h"

using namespace lumivex;

namespace {

constexpr int kClientWidth = 720;
constexpr int kClientHeight = 440;

// The slots walked one by one, as the layout was first written down: 64-bit
// unsigned products and divisions.
VisibleBars WalkSlots(StripEdges strip, std::int64_t chartLeft, std::int64_t chartRight, std::uint64_t n) {
  VisibleBars v;
  v.barCount = n;
  const std::uint64_t width = static_cast<std::uint64_t>(std::max<std::int64_t>(strip.right - strip.left, 0));
  v.spacing = std::max<std::int64_t>(static_cast<std::int64_t>(width / n), 1);
  v.halfBody = std::max<std::int64_t>(v.spacing * 3 / 7, 1);
  v.first = 0;
  v.firstCentreX = strip.left;
  v.end = n;
  v.lastCentreX = strip.right;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int64_t x = strip.left + static_cast<std::int64_t>(width * i / n);
    if (x >= chartLeft) {
      v.first = i;
      v.firstCentreX = x + v.spacing / 2;
      break;
    }
  }
  for (std::uint64_t i = n; i-- > 0;) {
    const std::int64_t x = strip.right - static_cast<std::int64_t>(width * (n - 1 - i) / n);
    if (x <= chartRight) {
      v.end = i + 1;
      v.lastCentreX = x - v.spacing / 2;
      break;
    }
  }
  return v;
}

}  // namespace

TEST(ChartLayout, PanesOfTheFixtureAndTooSmallClients) {
  const ChartPanes panes = ComputePanes(kClientWidth, kClientHeight);
  ASSERT_TRUE(panes.valid);
  EXPECT_EQ(panes.chart.left, 60);
  EXPECT_EQ(panes.chart.top, 10);
  EXPECT_EQ(panes.chart.right, 660);
  EXPECT_EQ(panes.chart.bottom, 410);
  EXPECT_EQ(panes.pricePane.bottom, 290);  // trunc(400 × 0.7 + 10)
  EXPECT_EQ(panes.volumePane.top, 290);
  EXPECT_EQ(panes.volumePane.bottom, 410);
  EXPECT_EQ(panes.infoPanel.right, 140);
  // Wider than 120 and higher than 40, both.
  EXPECT_FALSE(ComputePanes(120, 41).valid);
  EXPECT_FALSE(ComputePanes(121, 40).valid);
  EXPECT_TRUE(ComputePanes(121, 41).valid);
}

TEST(ChartLayout, RelayoutPlacesTheNewestBarsAndTheSelectionFollowsThePointer) {
  const ChartPanes panes = ComputePanes(kClientWidth, kClientHeight);
  const std::int64_t left = panes.chart.left, right = panes.chart.right;
  struct Case {
    std::uint64_t bars;
    std::int64_t stripLeft, spacing, halfBody;
    std::uint64_t first, end;
    std::int64_t firstCentre, lastCentre;
    // pointer x, then the selected bar and anchor it gives
    std::int64_t pointer;
    std::uint64_t selected;
    std::int64_t anchor;
  };
  const Case cases[] = {
      // 120 bars: the newest 50 fill 600 px, 12 px apart.
      {120, -780, 12, 5, 70, 120, 66, 654, 100, 73, 102},   // pointer on bar 73
      {120, -780, 12, 5, 70, 120, 66, 654, 700, 119, 654},  // right of all bars: the last
      {120, -780, 12, 5, 70, 120, 66, 654, 30, 70, -780},   // left of the first: first, strip edge
      {120, -780, 12, 5, 70, 120, 66, 654, 71, 70, 66},     // inside the first slot
      {50, 60, 12, 5, 0, 50, 66, 654, 359, 24, 354},
      {50, 60, 12, 5, 0, 50, 66, 654, 360, 24, 354},  // the slot's right half still
      {50, 60, 12, 5, 0, 50, 66, 654, 361, 25, 366},
      {51, 48, 12, 5, 1, 51, 66, 654, 70, 1, 66},  // bar 0 sits just left of the chart
      {51, 48, 12, 5, 1, 51, 66, 654, 60, 1, 48},
      {10, 60, 60, 25, 0, 10, 90, 630, 650, 9, 630},
      {10, 60, 60, 25, 0, 10, 90, 630, 59, 0, 60},
      {1, 60, 600, 257, 0, 1, 360, 360, 500, 0, 360},
      {1, 60, 600, 257, 0, 1, 360, 360, 0, 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bars " + std::to_string(c.bars) + ", pointer " + std::to_string(c.pointer));
    const StripEdges strip = RelayoutStrip(left, right, c.bars);
    EXPECT_EQ(strip.left, c.stripLeft);
    EXPECT_EQ(strip.right, right);
    const VisibleBars v = ComputeVisibleBars(strip, left, right, c.bars);
    EXPECT_EQ(v.spacing, c.spacing);
    EXPECT_EQ(v.halfBody, c.halfBody);
    EXPECT_EQ(v.first, c.first);
    EXPECT_EQ(v.end, c.end);
    EXPECT_EQ(v.firstCentreX, c.firstCentre);
    EXPECT_EQ(v.lastCentreX, c.lastCentre);
    EXPECT_EQ(v.CentreX(v.first), c.firstCentre);
    EXPECT_EQ(v.CentreX(v.end - 1), c.lastCentre);
    const Selection s = ResolveSelection(v, strip, kNoSelection, c.pointer);
    EXPECT_EQ(s.index, c.selected);
    EXPECT_EQ(s.anchorX, c.anchor);
  }
}

TEST(ChartLayout, KeptSelectionIsClampedIntoTheVisibleBars) {
  const StripEdges strip = RelayoutStrip(60, 660, 120);
  const VisibleBars v = ComputeVisibleBars(strip, 60, 660, 120);
  struct {
    std::uint64_t selected, expected;
  } const cases[] = {{80, 80}, {3, 70}, {200, 119}, {kNoSelection - 1, 119}};
  for (const auto& c : cases) {
    const Selection s = ResolveSelection(v, strip, c.selected, 0);
    EXPECT_EQ(s.index, c.expected) << c.selected;
    EXPECT_EQ(s.anchorX, 66 + static_cast<std::int64_t>(c.expected - 70) * 12) << c.selected;
  }
}

// The first and end visible bar, their centres and every sampled centre
// agree with walking the slots, for random strips of up to a million bars,
// including strips that no longer cover the chart.
TEST(ChartLayout, DirectVisibleRangeMatchesWalkingTheSlots) {
  std::mt19937_64 random(20240607);
  const std::int64_t chartLeft = 60, chartRight = 1220;
  for (int round = 0; round < 300; ++round) {
    const std::uint64_t n = 1 + random() % (round % 3 == 0 ? 1'000'000 : 3'000);
    const std::int64_t width = static_cast<std::int64_t>(random() % (n * 200 + 2000));
    std::int64_t stripLeft;
    switch (round % 4) {
      case 0:  // covering the chart, anywhere along the strip
        stripLeft = chartRight - std::max<std::int64_t>(width, chartRight - chartLeft) +
                    static_cast<std::int64_t>(
                        random() % static_cast<std::uint64_t>(std::max<std::int64_t>(width - 1160, 0) + 1));
        break;
      default:  // anything, including strips beside or inside the chart
        stripLeft = static_cast<std::int64_t>(random() % (2 * static_cast<std::uint64_t>(width) + 4000)) -
                    width - 2000;
    }
    const StripEdges strip{stripLeft, stripLeft + width};
    SCOPED_TRACE("n " + std::to_string(n) + " strip " + std::to_string(strip.left) + ".." +
                 std::to_string(strip.right));
    const VisibleBars direct = ComputeVisibleBars(strip, chartLeft, chartRight, n);
    const VisibleBars walked = WalkSlots(strip, chartLeft, chartRight, n);
    ASSERT_EQ(direct.spacing, walked.spacing);
    ASSERT_EQ(direct.halfBody, walked.halfBody);
    ASSERT_EQ(direct.first, walked.first);
    ASSERT_EQ(direct.end, walked.end);
    ASSERT_EQ(direct.firstCentreX, walked.firstCentreX);
    ASSERT_EQ(direct.lastCentreX, walked.lastCentreX);
    if (direct.Empty()) continue;
    const std::uint64_t count = walked.end - walked.first;
    const std::uint64_t span =
        static_cast<std::uint64_t>(walked.lastCentreX - walked.firstCentreX + walked.spacing);
    for (int k = 0; k < 8; ++k) {
      const std::uint64_t i = walked.first + random() % count;
      ASSERT_EQ(direct.CentreX(i),
                walked.firstCentreX + static_cast<std::int64_t>((i - walked.first) * span / count))
          << i;
    }
  }
}

// From about 13,600 bars at 1280 px, width × index no longer fits 32 bits.
TEST(ChartLayout, LongHistoriesKeepTheirNewestBarsAtTheRightEdge) {
  const ChartPanes panes = ComputePanes(1280, 800);
  for (std::uint64_t n : {13'600ull, 20'000ull, 1'000'000ull}) {
    const StripEdges strip = RelayoutStrip(panes.chart.left, panes.chart.right, n);
    const VisibleBars v = ComputeVisibleBars(strip, panes.chart.left, panes.chart.right, n);
    EXPECT_EQ(v.end, n);
    EXPECT_EQ(v.first, n - 50);
    EXPECT_GE(v.firstCentreX, panes.chart.left);
    EXPECT_LE(v.lastCentreX, panes.chart.right);
    EXPECT_EQ(v.spacing, (strip.right - strip.left) / static_cast<std::int64_t>(n));
  }
}

TEST(ChartLayout, PriceRanges) {
  struct Case {
    const char* name;
    double lows[3], highs[3];
    double tick;
    double longQuantity, longPrice;
    double minimum, maximum;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"range / 20 wins", {100, 98, 99}, {104, 102, 101}, 0.1, 0, 0, 97.7, 104.3},
      {"20 ticks win", {100, 100, 100}, {101, 101, 101}, 1, 0, 0, 99, 102},
      {"flat with tick 0.5", {50, 50, 50}, {50, 50, 50}, 0.5, 0, 0, 49.5, 50.5},
      {"flat with tick 0 is widened", {50, 50, 50}, {50, 50, 50}, 0, 0, 0, 49, 51},
      {"negative and NaN ticks count as 0", {50, 50, 50}, {50, 50, 50}, -1, 0, 0, 49, 51},
      {"position line widens", {100, 100, 100}, {104, 104, 104}, 0.1, 1, 120, 99, 121},
      {"tiny position is left out", {100, 100, 100}, {104, 104, 104}, 0.1, 1e-11, 120, 99.8, 104.2},
      {"non-finite prices are left out", {100, nan, -inf}, {104, inf, nan}, 0.1, 0, 0, 99.8, 104.2},
      {"nothing finite", {nan, nan, nan}, {nan, nan, nan}, 0, 0, 0, -1, 1},
  };
  for (const Case& c : cases) {
    PriceRangeBuilder builder;
    for (int i = 0; i < 3; ++i) builder.Add(c.lows[i], c.highs[i]);
    builder.AddPositionLine(c.longPrice, c.longQuantity);
    const ValueRange r = builder.Finish(c.tick);
    EXPECT_NEAR(r.minimum, c.minimum, 1e-9) << c.name;
    EXPECT_NEAR(r.maximum, c.maximum, 1e-9) << c.name;
    EXPECT_GT(r.maximum, r.minimum) << c.name;
  }
  PriceRangeBuilder huge;
  huge.Add(1e20, 1e20);
  const ValueRange r = huge.Finish(0);
  EXPECT_GT(r.maximum, r.minimum);
}

TEST(ChartLayout, VolumeRanges) {
  struct Case {
    std::vector<double> volumes;
    double maximum;
  } const cases[] = {
      {{0, 0, 0}, 1.0}, {{10, 50, 20}, 55.0}, {{-5, -1}, 1.0},
      {{}, 1.0},        {{1e-11}, 1.0},       {{std::numeric_limits<double>::quiet_NaN(), 100}, 110.0},
  };
  for (const Case& c : cases) {
    VolumeRangeBuilder builder;
    for (double v : c.volumes) builder.Add(v);
    const ValueRange r = builder.Finish();
    EXPECT_EQ(r.minimum, 0.0);
    EXPECT_DOUBLE_EQ(r.maximum, c.maximum);
  }
}

TEST(ChartLayout, RowsStayNearThePaneForAnyValue) {
  const ValueRange range{100, 200};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double value;
    int row;
  } const cases[] = {
      {100, 290},  // bottom
      {200, 10},   // top
      {150, 150},  // trunc(290 − 140 + 0.5)
      {150.2, 149},
      {1e300, 10 - kRowOverscan},  // far above: clamped, not overflowed
      {-1e300, 290 + kRowOverscan},
      {inf, 10 - kRowOverscan},
      {-inf, 290 + kRowOverscan},
      {nan, 290 + kRowOverscan},  // off the pane
  };
  for (const auto& c : cases) EXPECT_EQ(RowOf(c.value, 10, 290, range), c.row) << c.value;
  // An empty range maps everything off the pane instead of dividing by zero.
  EXPECT_EQ(RowOf(5, 10, 290, ValueRange{5, 5}), 290 + kRowOverscan);
  EXPECT_EQ(RowOf(6, 10, 290, ValueRange{5, 5}), 10 - kRowOverscan);
  EXPECT_DOUBLE_EQ(ValueAtRow(150, 10, 290, range), 150.0);
}

TEST(ChartLayout, PricePrecisionIsClamped) {
  EXPECT_EQ(ClampPricePrecision(0), 0);
  EXPECT_EQ(ClampPricePrecision(2), 2);
  EXPECT_EQ(ClampPricePrecision(17), 17);
  EXPECT_EQ(ClampPricePrecision(18), 17);
  EXPECT_EQ(ClampPricePrecision(1'000'000'000), 17);
  EXPECT_EQ(ClampPricePrecision(std::numeric_limits<std::uint64_t>::max()), 17);
}

TEST(ChartLayout, ZoomAndPanLimits) {
  // Zooming in keeps the anchor's column: each edge moves away from it by a
  // quarter of its distance.
  const StripEdges in = ZoomInStrip({-780, 660}, 354);
  EXPECT_EQ(in.left, -780 - 283);  // trunc(-1134 × -0.25) = 283
  EXPECT_EQ(in.right, 660 + 76);
  EXPECT_TRUE(CanZoomIn(600, 54));
  EXPECT_FALSE(CanZoomIn(600, 55));  // 600 / 55 = 10 slots
  EXPECT_FALSE(CanZoomIn(600, 0));
  // The strip stops growing long before int64 does.
  StripEdges grown{0, 1000};
  for (int i = 0; i < 400; ++i) grown = ZoomInStrip(grown, 0);
  EXPECT_LE(grown.right - grown.left, kMaxStripWidth);
  EXPECT_GT(grown.right - grown.left, kMaxStripWidth / 2);
  // Zooming out moves toward the anchor but never inside the pane.
  const StripEdges out = ZoomOutStrip({-780, 660}, 354, 60, 660);
  EXPECT_EQ(out.left, -553);  // trunc(-780 − (-1134 × 0.2)) = trunc(-553.2)
  EXPECT_EQ(out.right, 660);
  const StripEdges all = ZoomOutStrip({40, 700}, 354, 60, 660);
  EXPECT_EQ(all.left, 60);
  EXPECT_EQ(all.right, 660);
  // Pan: the strip keeps covering the pane.
  EXPECT_EQ(LimitPanShift(-30, {-780, 660}, 60, 660), 0);
  EXPECT_EQ(LimitPanShift(30, {-780, 660}, 60, 660), 30);
  EXPECT_EQ(LimitPanShift(900, {-780, 660}, 60, 660), 840);
  EXPECT_EQ(LimitPanShift(-900, {-100, 700}, 60, 660), -40);
  EXPECT_EQ(LimitPanShift(5, {60, 660}, 60, 660), 0);
  EXPECT_EQ(LimitPanShift(-5, {80, 640}, 60, 660), 0);  // never further away
}
