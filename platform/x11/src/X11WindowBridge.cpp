/*
 * Mirrors a winplat window into an X11 presenter. The constructor sizes the window to the
 * presenter and registers an observer that flags the window's paints. PumpInput replays the
 * presenter's queued X input as injected mouse, wheel and key input. PresentIfChanged copies the
 * window's pixels to the presenter only once a paint, resize or expose has set the flag. The
 * destructor removes the observer.
 */
#include "x11/X11WindowBridge.h"

namespace x11 {

using namespace winplat;

X11WindowBridge::X11WindowBridge(X11Presenter& presenter, HWND window)
    : presenter_(presenter), window_(window) {
  // Paints of other windows are ignored; the flag stays set until PresentIfChanged consumes it.
  observerId_ = AddWindowObserver([this](HWND hwnd, WindowEvent event) {
    if (hwnd == window_ && event == WindowEvent::kPainted) changed_ = true;
  });
  RECT client{};
  // When GetClientRect fails, the window is left at its current size.
  if (GetClientRect(window_, &client) &&
      (client.right != presenter_.Width() || client.bottom != presenter_.Height())) {
    MoveWindow(window_, 0, 0, presenter_.Width(), presenter_.Height(), TRUE);
  }
}

X11WindowBridge::~X11WindowBridge() { RemoveWindowObserver(observerId_); }

bool X11WindowBridge::PumpInput() {
  bool open = true;
  for (const InputEvent& event : presenter_.TakeEvents()) {
    switch (event.kind) {
      case InputEvent::Kind::kPointerMove:
        InjectMouseMove(window_, event.x, event.y);
        break;
      case InputEvent::Kind::kLeftDown:
        InjectMouseButton(window_, event.x, event.y, MouseButton::kLeft, true);
        break;
      case InputEvent::Kind::kLeftUp:
        InjectMouseButton(window_, event.x, event.y, MouseButton::kLeft, false);
        break;
      case InputEvent::Kind::kWheel:
        // Steps are scaled to wheel units, so -1 step becomes -WHEEL_DELTA.
        InjectMouseWheel(window_, event.x, event.y, event.wheelSteps * WHEEL_DELTA);
        break;
      case InputEvent::Kind::kKeyDown:
      case InputEvent::Kind::kKeyUp:
        InjectKey(event.virtualKey, event.kind == InputEvent::Kind::kKeyDown);
        break;
      case InputEvent::Kind::kPointerLeft:
        InjectMouseLeave(window_);
        break;
      case InputEvent::Kind::kResized:
        MoveWindow(window_, 0, 0, event.width, event.height, TRUE);
        changed_ = true;
        break;
      case InputEvent::Kind::kExposed:
        changed_ = true;
        break;
      case InputEvent::Kind::kCloseRequested:
        // The remaining events of the batch are still injected; the caller only sees false after
        // the whole batch.
        open = false;
        break;
    }
  }
  return open;
}

void X11WindowBridge::PresentIfChanged() {
  // The flag is cleared before presenting, so a paint during Present sets it again for the next
  // call.
  if (changed_.exchange(false)) Present();
}

void X11WindowBridge::Present() {
  // A failed copy or an empty image presents nothing.
  if (!CopyWindowPixels(window_, &image_) || image_.pixels.empty()) return;
  // The image width is passed as the row stride.
  presenter_.Present(image_.pixels.data(), image_.width, image_.height, image_.width);
}

}  // namespace x11
