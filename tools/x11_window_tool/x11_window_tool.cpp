// x11_window_tool: finds the client windows on an X display by title and
// asks them to close the way a window manager does (a WM_DELETE_WINDOW
// client message), for the demo and the end-to-end tests under Xvfb.
//
//   x11_window_tool list               mapped windows: id, geometry, title
//   x11_window_tool wait TITLE SECONDS until a window of that title is mapped
//   x11_window_tool close TITLE        sends WM_DELETE_WINDOW to each of them
//   x11_window_tool place TITLE X Y W H moves and sizes them (Xvfb has no
//                                      window manager to do it)
//
// Exit code 0 on success, 1 when no such window was found (in time), 2 on
// bad usage (a bad number is named on standard error) or without a display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tools/ToolArguments.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct ClientWindow {
  Window id;
  int x, y;
  unsigned width, height;
  std::string title;
};

// The window's title: _NET_WM_NAME (UTF-8) when set, else WM_NAME.
bool ReadTitle(Display* display, Window window, std::string* title) {
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && type == utf8) {
    title->assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return true;
  }
  if (data != nullptr) XFree(data);
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    *title = name;
    XFree(name);
    return true;
  }
  return false;
}

void Collect(Display* display, Window window, std::vector<ClientWindow>* out) {
  std::string title;
  XWindowAttributes attributes;
  if (ReadTitle(display, window, &title) && XGetWindowAttributes(display, window, &attributes) &&
      attributes.map_state == IsViewable) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    out->push_back(ClientWindow{window, x, y, static_cast<unsigned>(attributes.width),
                                static_cast<unsigned>(attributes.height), title});
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) Collect(display, children[i], out);
  if (children != nullptr) XFree(children);
}

std::vector<ClientWindow> Windows(Display* display) {
  std::vector<ClientWindow> windows;
  Collect(display, DefaultRootWindow(display), &windows);
  return windows;
}

bool SendDelete(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  return XSendEvent(display, window, False, NoEventMask, &event) != 0;
}

constexpr const char* kUsage =
    "usage: x11_window_tool list | wait TITLE SECONDS | close TITLE | place TITLE X Y W H | --help\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The arguments of a command, read before the display is opened: a bad
// number is refused by name (exit code 2) before any window is searched for.
struct Command {
  std::string name;
  std::string title;
  double seconds = 0;
  long long x = 0, y = 0, width = 0, height = 0;
};

// X coordinates are signed and sizes unsigned 16-bit numbers on the wire,
// and a size of 0 is an error there.
constexpr long long kMinCoordinate = -32768;
constexpr long long kMaxCoordinate = 32767;
constexpr long long kMaxSide = 32767;
// wait: a day at most.
constexpr double kMaxWaitSeconds = 86400;

bool ReadCommand(int argc, char** argv, Command* command) {
  command->name = argv[1];
  const std::string& name = command->name;
  if (name == "list") return argc == 2;
  if (name == "close" && argc == 3) {
    command->title = argv[2];
    return true;
  }
  if (name == "wait" && argc == 4) {
    command->title = argv[2];
    return tools::ReadDecimalNumber("x11_window_tool", "wait SECONDS", argv[3], 0, kMaxWaitSeconds, false,
                                    &command->seconds);
  }
  if (name == "place" && argc == 7) {
    command->title = argv[2];
    return tools::ReadWholeNumber("x11_window_tool", "place X", argv[3], kMinCoordinate, kMaxCoordinate,
                                  &command->x) &&
           tools::ReadWholeNumber("x11_window_tool", "place Y", argv[4], kMinCoordinate, kMaxCoordinate,
                                  &command->y) &&
           tools::ReadWholeNumber("x11_window_tool", "place W", argv[5], 1, kMaxSide, &command->width) &&
           tools::ReadWholeNumber("x11_window_tool", "place H", argv[6], 1, kMaxSide, &command->height);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    std::fputs(kUsage, stdout);
    std::fputs(
        "On the display of $DISPLAY:\n"
        "  list                mapped windows with a title: id, geometry, title\n"
        "  wait TITLE SECONDS  waits until a window of that title is mapped (SECONDS: 0 to 86400)\n"
        "  close TITLE         asks each window of that title to close (WM_DELETE_WINDOW),\n"
        "                      as a window manager does\n"
        "  place TITLE X Y W H moves and sizes each window of that title (X, Y: -32768 to 32767;\n"
        "                      W, H: 1 to 32767)\n"
        "Exit code 0 on success, 1 when no such window was found (in time), 2 on bad usage\n"
        "or without a display.\n",
        stdout);
    return 0;
  }
  Command command;
  if (!ReadCommand(argc, argv, &command)) return Usage();
  DisplayHandle display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "x11_window_tool: cannot open the display\n");
    return 2;
  }

  if (name == "list") {
    for (const ClientWindow& w : Windows(display.get())) {
      std::printf("0x%lx\t%ux%u+%d+%d\t%s\n", w.id, w.width, w.height, w.x, w.y, w.title.c_str());
    }
    return 0;
  }
  if (name == "wait") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(command.seconds);
    do {
      for (const ClientWindow& w : Windows(display.get())) {
        if (w.title == command.title) return 0;
      }
      std::this_thread::sleep_for(kPollInterval);
    } while (std::chrono::steady_clock::now() < deadline);
    return 1;
  }
  if (name == "close") {
    int sent = 0;
    for (const ClientWindow& w : Windows(display.get())) {
      if (w.title == command.title && SendDelete(display.get(), w.id)) ++sent;
    }
    XFlush(display.get());
    return sent > 0 ? 0 : 1;
  }
  int placed = 0;
  for (const ClientWindow& w : Windows(display.get())) {
    if (w.title != command.title) continue;
    XMoveResizeWindow(display.get(), w.id, static_cast<int>(command.x), static_cast<int>(command.y),
                      static_cast<unsigned>(command.width), static_cast<unsigned>(command.height));
    ++placed;
  }
  XFlush(display.get());
  return placed > 0 ? 0 : 1;
}
