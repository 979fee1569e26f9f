/*
 * Implements the X presenter with Xlib. Open connects to the display, accepts only a TrueColor
 * default visual, records the shift and width of each colour mask, then creates and maps the
 * window and blocks until it is mapped. Connection owns the display, window and GC and converts
 * between 0x00RRGGBB and the visual's pixels. TakeEvents drains the queued X events without
 * blocking, translating them into InputEvent values and keeping width_ and height_ current.
 * Present sends the caller's pixels as they are when the layout is native, and otherwise packs
 * each pixel into a reused buffer; Capture reads the window back through the recording error
 * handler.
 */
#include "x11/X11Presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>

namespace x11 {
namespace {

// Virtual-key codes of the window layer for the keys the presenter reports.
constexpr unsigned kVirtualKeyReturn = 0x0D;
constexpr unsigned kVirtualKeyEscape = 0x1B;
constexpr unsigned kVirtualKeySpace = 0x20;
constexpr unsigned kVirtualKeyLeft = 0x25;
constexpr unsigned kVirtualKeyUp = 0x26;
constexpr unsigned kVirtualKeyRight = 0x27;
constexpr unsigned kVirtualKeyDown = 0x28;

// X buttons 4 and 5 are the wheel turned away from and toward the user.
constexpr unsigned kWheelAwayButton = Button4;
constexpr unsigned kWheelTowardButton = Button5;

// StructureNotifyMask brings the ConfigureNotify events that carry resizes and the MapNotify that
// Open waits for; WM_DELETE_WINDOW client messages arrive without any mask.
constexpr long kEventMask = ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask |
                            KeyPressMask | KeyReleaseMask | LeaveWindowMask | StructureNotifyMask;

// Listed keys map through the switch, letters and digits map by their codes, and every other
// symbol gives 0, which TakeEvents drops; for example XK_c becomes XK_c - XK_a + 'A', which is
// 'C'.
unsigned VirtualKeyOf(KeySym symbol) {
  switch (symbol) {
    case XK_Left:
      return kVirtualKeyLeft;
    case XK_Right:
      return kVirtualKeyRight;
    case XK_Up:
      return kVirtualKeyUp;
    case XK_Down:
      return kVirtualKeyDown;
    case XK_Escape:
      return kVirtualKeyEscape;
    case XK_Return:
      return kVirtualKeyReturn;
    case XK_space:
      return kVirtualKeySpace;
    default:
      break;
  }
  // Letters and digits have their upper-case ASCII codes as virtual keys.
  if (symbol >= XK_a && symbol <= XK_z) return static_cast<unsigned>(symbol - XK_a + 'A');
  if (symbol >= XK_A && symbol <= XK_Z) return static_cast<unsigned>(symbol);
  if (symbol >= XK_0 && symbol <= XK_9) return static_cast<unsigned>(symbol);
  return 0;
}

// Position of the lowest set bit of a colour mask and its width in bits.
void MaskShape(unsigned long mask, int* shift, int* bits) {
  *shift = 0;
  *bits = 0;
  // A zero mask leaves shift and bits at 0, so PackChannel packs 0 for that channel and
  // UnpackChannel returns 0.
  if (mask == 0) return;
  // For example a mask of 0xF800 is shifted 11 times to reach its first set bit, then counts 5 set
  // bits: shift 11, bits 5.
  while ((mask & 1) == 0) {
    mask >>= 1;
    ++*shift;
  }
  while ((mask & 1) != 0) {
    mask >>= 1;
    ++*bits;
  }
}

// One 8-bit channel into a mask of the visual, and back.
unsigned long PackChannel(uint32_t value8, int shift, int bits) {
  // Keeps the channel's top bits: with 5 bits, 0xFF becomes 0xFF >> 3 = 0x1F; with 10 bits it is
  // shifted left by 2 instead.
  const unsigned long scaled = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
  return scaled << shift;
}
uint32_t UnpackChannel(unsigned long pixel, int shift, int bits) {
  if (bits == 0) return 0;
  // Extracts the field and scales it back to 8 bits, so a 5-bit 0x1F returns as 0xF8 and the
  // dropped low bits stay zero.
  const unsigned long value = (pixel >> shift) & ((1ul << bits) - 1);
  return static_cast<uint32_t>(bits >= 8 ? value >> (bits - 8) : value << (8 - bits));
}

// Xlib's default error handler ends the process; a request the server
// refuses (reading a window that is partly off screen) is only recorded.
// Process-wide, as Xlib's handler is; only the demo host links this library.
int g_lastErrorCode = 0;
// Returning 0 lets Xlib carry on; Capture clears g_lastErrorCode before its request and checks it
// afterwards.
int RecordError(Display*, XErrorEvent* error) {
  g_lastErrorCode = error->error_code;
  return 0;
}

}  // namespace

struct X11Presenter::Connection {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  Atom deleteWindow = 0;
  // Filled by MaskShape in Open and used only by PixelOf and RgbOf.
  int redShift = 0, redBits = 0, greenShift = 0, greenBits = 0, blueShift = 0, blueBits = 0;
  // The visual is the common 24-bit 0xRRGGBB in 32-bit pixels of this
  // machine's byte order: images go to the server without conversion.
  bool nativeLayout = false;
  // Pixel storage for Present's converting path, kept between calls so it is reallocated only when
  // it needs to grow.
  std::vector<char> converted;

  // When XOpenDisplay failed there is nothing to release; the GC and window belong to the
  // connection, so they are freed before it closes.
  ~Connection() {
    if (display == nullptr) return;
    if (gc != nullptr) XFreeGC(display, gc);
    if (window != 0) XDestroyWindow(display, window);
    XCloseDisplay(display);
  }

  // With 8-bit masks at 0xFF0000, 0xFF00 and 0xFF (shifts 16, 8 and 0), 0x0A141E packs to 0x0A141E
  // unchanged.
  unsigned long PixelOf(uint32_t rgb) const {
    return PackChannel((rgb >> 16) & 0xFF, redShift, redBits) |
           PackChannel((rgb >> 8) & 0xFF, greenShift, greenBits) |
           PackChannel(rgb & 0xFF, blueShift, blueBits);
  }
  uint32_t RgbOf(unsigned long pixel) const {
    return UnpackChannel(pixel, redShift, redBits) << 16 | UnpackChannel(pixel, greenShift, greenBits) << 8 |
           UnpackChannel(pixel, blueShift, blueBits);
  }
};

std::unique_ptr<X11Presenter> X11Presenter::Open(int width, int height, const std::string& title,
                                                 std::string* error) {
  auto connection = std::make_unique<Connection>();
  // Installed before the connection opens, so errors from every later request go to RecordError.
  XSetErrorHandler(RecordError);
  connection->display = XOpenDisplay(nullptr);
  if (connection->display == nullptr) {
    if (error != nullptr) *error = "cannot open the X display (is DISPLAY set?)";
    return nullptr;
  }
  Display* display = connection->display;
  const int screen = DefaultScreen(display);
  XVisualInfo wanted{};
  wanted.visualid = XVisualIDFromVisual(DefaultVisual(display, screen));
  int found = 0;
  // Looks up the default visual's class, depth and masks; anything other than TrueColor is
  // refused, because colours are computed from the masks.
  XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &found);
  if (info == nullptr || found == 0 || info->c_class != TrueColor) {
    // On each early return the display is closed by Connection's destructor when `connection` goes
    // out of scope.
    if (info != nullptr) XFree(info);
    if (error != nullptr) *error = "the X display has no true-colour default visual";
    return nullptr;
  }
  connection->visual = info->visual;
  connection->depth = info->depth;
  MaskShape(info->red_mask, &connection->redShift, &connection->redBits);
  MaskShape(info->green_mask, &connection->greenShift, &connection->greenBits);
  MaskShape(info->blue_mask, &connection->blueShift, &connection->blueBits);
  const bool hostLittleEndian = [] {
    const uint32_t probe = 1;
    unsigned char first = 0;
    // If the first byte in memory of the value 1 is 1, the host is little-endian.
    std::memcpy(&first, &probe, 1);
    return first == 1;
  }();
  // Native needs 8-bit channels in 0xRRGGBB positions, a depth of 24 or 32, and a server image
  // byte order equal to the host's, so a uint32_t in memory is already what the server expects.
  connection->nativeLayout = info->red_mask == 0xFF0000 && info->green_mask == 0xFF00 &&
                             info->blue_mask == 0xFF && (info->depth == 24 || info->depth == 32) &&
                             (ImageByteOrder(display) == LSBFirst) == hostLittleEndian;
  XFree(info);

  // X refuses windows with a zero side, so each side is raised to at least 1; the clamped size is
  // also what width_ and height_ start from.
  width = std::max(width, 1);
  height = std::max(height, 1);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = kEventMask;
  connection->window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, connection->depth, InputOutput,
                                     connection->visual, CWBackPixel | CWEventMask, &attributes);
  XStoreName(display, connection->window, title.c_str());
  // With WM_DELETE_WINDOW registered, closing from the window manager sends a ClientMessage
  // instead of ending the connection; TakeEvents turns it into kCloseRequested.
  connection->deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, connection->window, &connection->deleteWindow, 1);
  connection->gc = XCreateGC(display, connection->window, 0, nullptr);
  XMapWindow(display, connection->window);
  // Wait for the window to be on screen, so that what is presented next is
  // visible and can be read back.
  XEvent event;
  // Each structure event before MapNotify, for example an early ConfigureNotify, is consumed here
  // and never reaches TakeEvents.
  XWindowEvent(display, connection->window, StructureNotifyMask, &event);
  while (event.type != MapNotify) XWindowEvent(display, connection->window, StructureNotifyMask, &event);
  return std::unique_ptr<X11Presenter>(new X11Presenter(std::move(connection), width, height));
}

X11Presenter::X11Presenter(std::unique_ptr<Connection> connection, int width, int height)
    : connection_(std::move(connection)), width_(width), height_(height) {}

X11Presenter::~X11Presenter() = default;

// Lets a caller poll or select on the connection and call TakeEvents when it becomes readable.
int X11Presenter::ConnectionFd() const { return ConnectionNumber(connection_->display); }

std::vector<InputEvent> X11Presenter::TakeEvents() {
  std::vector<InputEvent> events;
  Display* display = connection_->display;
  const auto inside = [this](int x, int y) { return x >= 0 && y >= 0 && x < width_ && y < height_; };
  // XPending returns the count of events already available without waiting, and each `continue`
  // skips an event without adding it.
  while (XPending(display) > 0) {
    XEvent xevent;
    XNextEvent(display, &xevent);
    InputEvent event;
    switch (xevent.type) {
      case MotionNotify:
        // While a button is held X keeps reporting motion beyond the window's
        // edges; the window sees only moves over itself.
        if (!inside(xevent.xmotion.x, xevent.xmotion.y)) continue;
        event.kind = InputEvent::Kind::kPointerMove;
        event.x = xevent.xmotion.x;
        event.y = xevent.xmotion.y;
        // The state field reports the buttons that are held while the pointer moves.
        event.leftButtonDown = (xevent.xmotion.state & Button1Mask) != 0;
        break;
      case ButtonPress:
        event.x = xevent.xbutton.x;
        event.y = xevent.xbutton.y;
        if (xevent.xbutton.button == Button1) {
          event.kind = InputEvent::Kind::kLeftDown;
          // The X server's timestamp is in milliseconds.
          event.timeMilliseconds = xevent.xbutton.time;
        } else if (xevent.xbutton.button == kWheelAwayButton || xevent.xbutton.button == kWheelTowardButton) {
          event.kind = InputEvent::Kind::kWheel;
          event.wheelSteps = xevent.xbutton.button == kWheelAwayButton ? 1 : -1;
        } else {
          continue;
        }
        break;
      case ButtonRelease:
        if (xevent.xbutton.button != Button1) continue;
        event.kind = InputEvent::Kind::kLeftUp;
        event.x = xevent.xbutton.x;
        event.y = xevent.xbutton.y;
        break;
      case KeyPress:
      case KeyRelease: {
        event.kind = xevent.type == KeyPress ? InputEvent::Kind::kKeyDown : InputEvent::Kind::kKeyUp;
        event.virtualKey = VirtualKeyOf(XLookupKeysym(&xevent.xkey, 0));
        if (event.virtualKey == 0) continue;
        break;
      }
      case LeaveNotify:
        event.kind = InputEvent::Kind::kPointerLeft;
        break;
      case ConfigureNotify:
        // ConfigureNotify also arrives for moves and other changes; one whose size equals width_
        // and height_ is skipped, and an update here changes the `inside` test for later events in
        // the same loop.
        if (xevent.xconfigure.width == width_ && xevent.xconfigure.height == height_) continue;
        width_ = xevent.xconfigure.width;
        height_ = xevent.xconfigure.height;
        event.kind = InputEvent::Kind::kResized;
        event.width = width_;
        event.height = height_;
        break;
      case Expose:
        // Only the last of a series of exposures asks for a new picture.
        if (xevent.xexpose.count != 0) continue;
        event.kind = InputEvent::Kind::kExposed;
        break;
      case ClientMessage:
        // Only the WM_DELETE_WINDOW protocol message counts as a close request.
        if (static_cast<Atom>(xevent.xclient.data.l[0]) != connection_->deleteWindow) continue;
        event.kind = InputEvent::Kind::kCloseRequested;
        break;
      default:
        continue;
    }
    events.push_back(event);
  }
  return events;
}

void X11Presenter::Present(const uint32_t* pixels, int width, int height, int stride) {
  // Rejects a null buffer, an empty size, or a stride shorter than a row.
  if (pixels == nullptr || width <= 0 || height <= 0 || stride < width) return;
  Connection& c = *connection_;
  XImage* image = nullptr;
  if (c.nativeLayout) {
    // The XImage points straight at the caller's pixels, with rows stride × 4 bytes apart, so
    // nothing is copied.
    image = XCreateImage(c.display, c.visual, static_cast<unsigned>(c.depth), ZPixmap, 0,
                         reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)), static_cast<unsigned>(width),
                         static_cast<unsigned>(height), 32, stride * 4);
  } else {
    // Any other true-colour layout: Xlib packs each pixel for the visual.
    image = XCreateImage(c.display, c.visual, static_cast<unsigned>(c.depth), ZPixmap, 0, nullptr,
                         static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image != nullptr) {
      // The buffer is sized from that computed row length times the rows, zero-filled, and lent to
      // the image.
      c.converted.assign(static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height), 0);
      image->data = c.converted.data();
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
          XPutPixel(image, x, y, c.PixelOf(pixels[static_cast<size_t>(y) * stride + x]));
      }
    }
  }
  if (image == nullptr) return;
  XPutImage(c.display, c.window, c.gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  // The pixels belong to the caller or to `converted`: XDestroyImage must not
  // free them.
  image->data = nullptr;
  XDestroyImage(image);
  // XFlush sends the request without waiting for the server, which is why Present returns at once;
  // Sync is the call that waits.
  XFlush(c.display);
}

std::vector<uint32_t> X11Presenter::Capture(int* width, int* height) {
  Connection& c = *connection_;
  std::vector<uint32_t> pixels;
  // The first XSync lets errors of earlier requests arrive before the code is cleared; the second
  // ensures any error of XGetImage has reached RecordError before the check.
  XSync(c.display, False);
  g_lastErrorCode = 0;
  XImage* image = XGetImage(c.display, c.window, 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), AllPlanes, ZPixmap);
  XSync(c.display, False);
  if (image == nullptr || g_lastErrorCode != 0) {
    if (image != nullptr) XDestroyImage(image);
    return pixels;
  }
  // Reads width_ × height_ pixels, converting each through RgbOf from the visual's layout to
  // 0x00RRGGBB.
  pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      pixels[static_cast<size_t>(y) * width_ + x] = c.RgbOf(XGetPixel(image, x, y));
    }
  }
  XDestroyImage(image);
  *width = width_;
  *height = height_;
  return pixels;
}

unsigned long X11Presenter::WindowId() const { return connection_->window; }

void X11Presenter::Sync() { XSync(connection_->display, False); }

}  // namespace x11
