// Read and write access to a CLumivex's members for the tests that check
// what a message or data operation did to it.
#pragma once

#include <mutex>
#include <vector>

#include "CLumivex.h"

// Static accessors that reach CLumivex's private members directly. Only the bar list and the last
// quote are read under the view's chart mutex; the rest are read as they stand.
class CLumivexTestAccess {
 public:
  // The return copies the bars while m_chartMutex is held, so the vector the caller gets does not
  // change when the view changes later.
  static std::vector<yb::pb::zentrel2::KlineDataField> Bars(CLumivex& view) {
    std::lock_guard<std::mutex> lock(view.m_chartMutex);
    return view.m_bars;
  }
  static yb::pb::zentrel2::QuoteDetailField LastQuote(CLumivex& view) {
    std::lock_guard<std::mutex> lock(view.m_chartMutex);
    return view.m_lastQuote;
  }
  // Exposes the view's own mutex, so a test can lock it itself around the accessors that do not
  // lock.
  static std::mutex& ChartMutex(CLumivex& view) { return view.m_chartMutex; }
  // The reference points into the live view and shows its later changes. It is valid only while
  // the view exists.
  static const lumivex::VisibleBars& Visible(const CLumivex& view) { return view.m_visible; }
  static std::uint64_t Selected(const CLumivex& view) { return view.m_selectedIndex; }
  static std::int64_t Anchor(const CLumivex& view) { return view.m_anchorX; }
  static lumivex::StripEdges Strip(const CLumivex& view) { return view.m_contentStrip; }
  static const RECT& ChartArea(const CLumivex& view) { return view.m_chartArea; }
  static const RECT& PricePane(const CLumivex& view) { return view.m_pricePane; }
  static const lumivex::ValueRange& PriceRange(const CLumivex& view) { return view.m_priceRange; }
  static const lumivex::ValueRange& VolumeRange(const CLumivex& view) { return view.m_volumeRange; }
  static int Crosshair(const CLumivex& view) { return view.m_crosshair; }
  static int KeyboardMode(const CLumivex& view) { return view.m_keyboardMode; }
  static int MouseTracking(const CLumivex& view) { return view.m_mouseTracking; }
  static int LastMouseX(const CLumivex& view) { return view.m_lastMouseX; }
  // Calls the view's private helpers, so the results follow its current layout and data.
  static int PricePrecision(const CLumivex& view) { return view.PricePrecision(); }
  static int PriceRow(const CLumivex& view, double price) { return view.PriceRow(price); }
  static int CentreX(const CLumivex& view, std::uint64_t index) { return view.CentreX(index); }
  static CGdiObjectCache& Cache(CLumivex& view) { return view.m_gdiCache; }
};
