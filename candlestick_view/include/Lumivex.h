// Candlestick view: the interface a host program sees.
//
// A host loads libLumivex.so, creates a view with CreateLumivex, attaches it
// to one of its own windows of the window layer (winplat), hands it the chart
// data and afterwards live quotes and position lines, and finally detaches
// and deletes it:
//
//   CreateLumivex; AttachWindow; SetData (again whenever the contract or the
//   period changes); any number of UpdateQuote and SetPositionLine;
//   DetachWindow; DeleteLumivex.
//
// The schema classes are those of the view's own schema revision
// (candlestick_view/yb.pb.zentrel2.proto), which the host generates for
// itself with the same protoc and runtime version and builds with the same
// compiler and C++ run-time library: the objects pass by reference and the
// view copies them with its own generated code. The view never keeps a
// reference to a host object.
//
// Threads: SetData, UpdateQuote and SetPositionLine may be called from any
// thread; each posts one WM_PAINT to the attached window and returns without
// drawing. Painting and input run on the thread that owns the window.
// AttachWindow, DetachWindow and DeleteLumivex must not run while another
// host thread calls into the same view. Detach before destroying the window.
#ifndef LUMIVEX_H
#define LUMIVEX_H

#include <string>
#include <vector>

#include "winplat/Win32.h"
#include "yb.pb.zentrel2.pb.h"

#define LUMIVEX_API __attribute__((visibility("default")))

class LUMIVEX_API ILumivex {
 public:
  ILumivex();
  ILumivex(const ILumivex& other);
  virtual ~ILumivex() = 0;
  // There is nothing to copy; returns *this.
  ILumivex& operator=(const ILumivex& other);

  // Subclasses the window: its user data holds the view and every message
  // passes through the view before it reaches the window's own procedure.
  virtual void AttachWindow(winplat::HWND window) = 0;
  // Gives the window its procedure and user data back.
  virtual void DetachWindow() = 0;
  // Replaces all chart data (position lines stay) and makes the next paint
  // place the newest 50 bars across the chart. period is an EnumKLineType
  // value; bars are oldest first, their time_flag in seconds.
  virtual void SetData(const yb::pb::zentrel2::CommodityField& commodity, const std::string& contract_code,
                       const yb::pb::zentrel2::QuoteDetailField& last_quote, int period,
                       const std::vector<yb::pb::zentrel2::KlineDataField>& bars) = 0;
  // Applies a live quote of the shown contract (others are ignored) to the
  // last bar, or appends a new bar when the quote's bar time is past it.
  virtual void UpdateQuote(const yb::pb::zentrel2::QuoteDetailField& quote) = 0;
  // Sets the long (side 0) or short (any other side) position line of the
  // shown contract; a quantity of 0 removes it.
  virtual void SetPositionLine(const std::string& contract_code, int side, double price, double quantity) = 0;
};

// Plain C names, so that a host can find them with dlsym.
extern "C" {
// A new view, or NULL when no memory is left.
LUMIVEX_API ILumivex* CreateLumivex();
// Destroys a view of CreateLumivex; NULL does nothing. A view still attached
// gives the window its user data back, and its procedure while the view's
// procedure is still the window's.
LUMIVEX_API void DeleteLumivex(ILumivex* view);
}

#endif  // LUMIVEX_H
