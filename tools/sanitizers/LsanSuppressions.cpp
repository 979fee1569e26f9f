// LeakSanitizer suppressions of the sanitizer build, compiled into the
// programs that show Qt windows (the desktop program and its tests). Each
// entry names an uninstrumented system library, or a function inside one,
// that keeps memory until the process ends; none names the suite's own code.
// The sanitizer runtime looks this up by name, so it stays visible in
// programs built with hidden visibility.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return
      // fontconfig keeps its parsed configuration and font cache for the
      // life of the process.
      "leak:libfontconfig.so\n"
      // libdbus, loaded by Qt's X11 platform plugin, keeps its per-process
      // connection data.
      "leak:libdbus-1.so\n"
      // Qt 5's offscreen platform plugin leaves its screens and their cursors
      // behind when the application object is destroyed; with fast unwinding
      // the stacks end in these Qt Gui functions rather than in the plugin.
      "leak:libqoffscreen.so\n"
      "leak:QScreen::QScreen\n"
      "leak:QPlatformScreen::QPlatformScreen\n"
      "leak:QPlatformCursor::QPlatformCursor\n"
      "leak:QWindowSystemInterface::handleScreenAdded\n";
}
