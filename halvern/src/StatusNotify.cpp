/*
 * Hands status texts to the host's callback, which is held in an atomic pointer. A thread-local
 * counter tracks how deeply each thread is nested inside host callbacks. ReportStatus converts
 * UTF-8 to the ANSI code page and passes the text on to NotifyStatus, which wraps each call in a
 * HostCallbackScope.
 */
#include "StatusNotify.h"

#include <atomic>

#include "wyncote/Logger.h"

namespace halvern {
namespace {

std::atomic<StatusNotifyCallback> g_statusNotify{nullptr};
// Depth of host callbacks on this thread (a callback may report again).
thread_local int t_hostCallbackDepth = 0;

}  // namespace

void SetStatusCallback(StatusNotifyCallback callback) { g_statusNotify.store(callback); }

void NotifyStatus(int code, int sourceId, const std::string& ansiText) {
  // Loaded once, so a callback changed meanwhile cannot split this report.
  StatusNotifyCallback callback = g_statusNotify.load();
  if (callback == nullptr) return;
  HostCallbackScope inCallback;
  callback(code, sourceId, ansiText.c_str());
}

void ReportStatus(int code, int sourceId, const std::string& utf8Text) {
  // Checked before converting, so no conversion is done while no callback is set.
  if (g_statusNotify.load() == nullptr) return;
  NotifyStatus(code, sourceId, Utf8ToAnsi(utf8Text));
}

HostCallbackScope::HostCallbackScope() { ++t_hostCallbackDepth; }

HostCallbackScope::~HostCallbackScope() { --t_hostCallbackDepth; }

bool InsideHostCallback() { return t_hostCallbackDepth > 0; }

}  // namespace halvern
