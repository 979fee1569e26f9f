// The thirteen C functions of the library. No exception passes to the host:
// each function catches everything and answers with its failure value.
#include "Halvern.h"
#include "HalvernLibrary.h"
#include "InvalidProcess.h"
#include "QuoteDelivery.h"
#include "StatusNotify.h"
#include "wyncote/Logger.h"

namespace {

// Runs body and returns its result; a std::exception is logged with its what() text, any other
// throw with a fixed line, and either way failure is returned, so the host sees the same value as
// for an ordinary failure.
template <class Result, class Body>
Result Guarded(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    WRITE_LOG(LOG_LEVEL_ERROR, "%s", error.what());
  } catch (...) {
    WRITE_LOG(LOG_LEVEL_ERROR, "%s", "unknown exception in an export");
  }
  return failure;
}

// Wraps a void body in one that returns 0, so Guarded deduces Result as int; that failure value is
// then discarded.
template <class Body>
void GuardedVoid(Body&& body) noexcept {
  Guarded(0, [&] {
    body();
    return 0;
  });
}

// Every export reaches the one library object through HalvernLibrary::Instance.
halvern::HalvernLibrary& Library() { return halvern::HalvernLibrary::Instance(); }

}  // namespace

extern "C" {

HALVERN_API int Init(void) {
  // A throw gives -1, the same value Init returns for a missing or unreadable config.xml.
  return Guarded(-1, [] { return Library().Init(); });
}

HALVERN_API int UnInit(void) {
  // UnInit answers 0 whether it finished or threw; only the log tells the two apart.
  return Guarded(0, [] { return Library().UnInit(); });
}

HALVERN_API void BeginReceiveQuote(void) {
  GuardedVoid([] { Library().BeginReceiveQuote(); });
}

HALVERN_API int GetQuoteSourceSize(void) {
  return Guarded(0, [] { return Library().GetQuoteSourceSize(); });
}

// out and capacity are captured by reference and passed on unchanged; a throw reads as 0 sources
// copied.
HALVERN_API int GetQuoteSources(tagQuoteSourceInfo* out, int capacity) {
  return Guarded(0, [&] { return Library().GetQuoteSources(out, capacity); });
}

HALVERN_API int GetCommoditySize(void) {
  return Guarded(0, [] { return Library().GetCommoditySize(); });
}

HALVERN_API void GetCommoditys(tagCommodityInfo* out, int capacity) {
  GuardedVoid([&] { Library().GetCommoditys(out, capacity); });
}

HALVERN_API int GetKlines(int sourceId, const char* contractCode, uint64_t beginTime, uint64_t endTime,
                          int period, tagKlineData* out, int capacity) {
  return Guarded(0, [&] {
    return Library().GetKlines(sourceId, contractCode, beginTime, endTime, period, out, capacity);
  });
}

HALVERN_API int GetKlinesByCount(int sourceId, const char* contractCode, int period, tagKlineData* out,
                                 int count) {
  return Guarded(0, [&] { return Library().GetKlinesByCount(sourceId, contractCode, period, out, count); });
}

// Both callback setters call straight through, without Guarded.
HALVERN_API void SetQuoteNotify(QuoteNotifyCallback callback) { halvern::SetQuoteCallback(callback); }

HALVERN_API void SetStatusNotify(StatusNotifyCallback callback) { halvern::SetStatusCallback(callback); }

HALVERN_API void KillInvalidProcess(void) {
  GuardedVoid([] { halvern::KillInvalidProcesses(); });
}

HALVERN_API bool IsInTradingTime(int sourceId, const char* contractCode, int64_t time) {
  // A throw reads as "not in trading time".
  return Guarded(false, [&] { return Library().IsInTradingTime(sourceId, contractCode, time); });
}

}  // extern "C"
