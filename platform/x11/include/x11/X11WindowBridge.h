#pragma once

// Shows one window of the window layer in an X11Presenter and feeds the X
// window's input to it through the layer's injection interface. Everything
// runs on the thread that owns the layer window and the presenter.

#include <atomic>

#include "winplat/Host.h"
#include "x11/X11Presenter.h"

namespace x11 {

class X11WindowBridge {
 public:
  // Both must outlive the bridge. The layer window is resized to the X
  // window's size at once.
  X11WindowBridge(X11Presenter& presenter, winplat::HWND window);
  ~X11WindowBridge();
  X11WindowBridge(const X11WindowBridge&) = delete;
  X11WindowBridge& operator=(const X11WindowBridge&) = delete;

  // Injects the X input that has arrived into the layer: pointer moves over
  // the window (moves outside it never reach the presenter's events), the
  // left button (the layer turns a second quick press into a double click
  // only for windows whose class has CS_DBLCLKS), wheel notches of ±120,
  // keys to the layer's focus window and the pointer leaving; resizes the
  // layer window with the X window. Returns false once the user asked to
  // close the X window.
  bool PumpInput();

  // Shows the layer window's pixels when it has painted since the last call
  // (or the X server lost the picture).
  void PresentIfChanged();

  // Shows the layer window's pixels now.
  void Present();

 private:
  X11Presenter& presenter_;
  winplat::HWND window_;
  int observerId_ = 0;
  // Set by the layer's observer (on this thread, while a paint ends) and by
  // exposures; cleared when the picture is shown.
  std::atomic<bool> changed_{true};
  winplat::RgbImage image_;
};

}  // namespace x11
