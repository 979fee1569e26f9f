#pragma once

// A small presentation backend for the X Window System: one top-level X
// window that shows an image handed to it and reports the user's pointer,
// button, wheel and key input as plain events. It knows nothing of the window
// layer; X11WindowBridge.h connects the two. All calls run on the one thread
// that created the presenter (Xlib is used without its thread support).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace x11 {

// One input event of the X window, in window coordinates.
struct InputEvent {
  enum class Kind {
    kPointerMove,  // x, y; leftButtonDown while the left button is held
    kLeftDown,     // x, y, timeMilliseconds (the X server's time of the press)
    kLeftUp,       // x, y
    kWheel,        // x, y, wheelSteps: +1 away from the user, -1 toward
    kKeyDown,      // virtualKey (0 for keys the layer has no code for)
    kKeyUp,        // virtualKey
    kPointerLeft,  // the pointer left the window
    kResized,      // width, height: the window's new size
    kExposed,      // the X server lost part of the window's contents: show them again
    kCloseRequested,
  };
  Kind kind = Kind::kPointerMove;
  int x = 0;
  int y = 0;
  bool leftButtonDown = false;
  int wheelSteps = 0;
  unsigned virtualKey = 0;
  uint64_t timeMilliseconds = 0;
  int width = 0;
  int height = 0;
};

class X11Presenter {
 public:
  // Opens the display named by DISPLAY and maps a window of the given size
  // with `title`; null with the reason in `error` when there is no display.
  static std::unique_ptr<X11Presenter> Open(int width, int height, const std::string& title,
                                            std::string* error);
  ~X11Presenter();
  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;

  // The descriptor of the display connection, readable when events wait.
  int ConnectionFd() const;

  // Every event that has arrived, translated, in arrival order; never blocks.
  // Pointer motion outside the window (while a drag holds the pointer) is
  // dropped.
  std::vector<InputEvent> TakeEvents();

  // Shows `width` × `height` pixels of 0x00RRGGBB, rows `stride` pixels
  // apart, at the window's top left corner; returns at once.
  void Present(const uint32_t* pixels, int width, int height, int stride);

  // The window's contents as the X server holds them, as 0x00RRGGBB rows of
  // `*width` pixels; empty when the window cannot be read.
  std::vector<uint32_t> Capture(int* width, int* height);

  // Waits until the X server has processed every request sent so far.
  void Sync();

  // The X window's id, for tools that send it events.
  unsigned long WindowId() const;

  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  struct Connection;
  explicit X11Presenter(std::unique_ptr<Connection> connection, int width, int height);

  std::unique_ptr<Connection> connection_;
  int width_;
  int height_;
};

}  // namespace x11
