// Status reports to the host through its status callback, and the marker of
// threads running one of the host's callbacks.
#pragma once

#include <string>

#include "Halvern.h"

namespace halvern {

// Registers the host's status callback; NULL drops reports. Stored and read
// atomically: a change applies to the next report.
void SetStatusCallback(StatusNotifyCallback callback);

// Hands an ANSI code page text to the host's status callback, if one is set.
// Callers hold no library lock, so the host may call back into the library.
// Any thread; never throws.
void NotifyStatus(int code, int sourceId, const std::string& ansiText);

// The same for a UTF-8 text, converted to the ANSI code page first.
void ReportStatus(int code, int sourceId, const std::string& utf8Text);

// Marks the calling thread as running one of the host's callbacks (status or
// quote) for the scope's life. Exports that would block the thread or wait
// for the library's own threads check it and return at once instead: a
// callback runs on a thread that a source or the quote delivery needs.
class HostCallbackScope {
 public:
  HostCallbackScope();
  ~HostCallbackScope();
  HostCallbackScope(const HostCallbackScope&) = delete;
  HostCallbackScope& operator=(const HostCallbackScope&) = delete;
};

// True while the calling thread runs one of the host's callbacks.
bool InsideHostCallback();

}  // namespace halvern

#include <functional>

namespace halvern {

// Where a session or the configuration loader sends its reports: code,
// source id and a UTF-8 text. The library's sink is ReportStatus; tests
// record instead.
using StatusSink = std::function<void(int code, int sourceId, const std::string& utf8Text)>;

inline StatusSink LibraryStatusSink() { return &ReportStatus; }

}  // namespace halvern
