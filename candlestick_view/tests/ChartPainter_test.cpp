// The chart painter's work: what one paint costs does not grow with how far
// away a price lies from the chart.
#include <gtest/gtest.h>

#include "ChartPainter.h"
#include "ViewInternals.h"
#include "ViewTestSupport.h"

using namespace winplat;
using namespace lumivex::test;

namespace {

constexpr const char* kCode = "FO_CU_2503";
constexpr int kGridStep = 50;

// The price grid walks from the first line inside the pane, so a paint
// considers at most the pane's rows / 50 + 1 grid rows. A walk from the
// reference's own row, when it lies hundreds of thousands of rows off the
// pane, draws the same picture but considers thousands of rows: it fails
// here at once (with a reference a trillion rows away, it would only take
// minutes).
TEST(ChartPainter, PriceGridConsidersOnlyTheRowsOfThePane) {
  // Bars around 100; references on the chart, just off it, and far beyond
  // it on either side.
  for (const double reference : {100.0, 80.0, 130.0, -100000.0, 100000.0, -1e7, 1e7}) {
    SCOPED_TRACE(reference);
    HostWindow window;
    CLumivex view;
    view.AttachWindow(window.Handle());
    view.SetData(Commodity(), kCode, Quote(kCode, 0, 100, 0, reference), 1, Bars(40));
    Pump();
    const RECT pane = CLumivexTestAccess::PricePane(view);
    ASSERT_GT(pane.bottom - pane.top, kGridStep);
    const std::uint64_t before = lumivex::PriceGridRowsConsidered();
    SendMessageW(window.Handle(), WM_PAINT, 0, 0);
    const std::uint64_t considered = lumivex::PriceGridRowsConsidered() - before;
    EXPECT_GE(considered, 1u);
    EXPECT_LE(considered, static_cast<std::uint64_t>((pane.bottom - pane.top) / kGridStep + 1));
    view.DetachWindow();
    DrainQueue();
  }
}

}  // namespace
