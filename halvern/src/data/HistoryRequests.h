// K-line history requests of one session: each request is registered under
// its own id before it is sent, its answer is collected under that id, and
// the entry is removed when the caller returns, so answers that nobody waits
// for any more are dropped instead of kept forever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Halvern.h"
#include "yb.pb.zentrel2.pb.h"

namespace halvern::data {

using yb::pb::zentrel2::KlineDataField;
using yb::pb::zentrel2::ReqQryHistoryField;
using yb::pb::zentrel2::RspReqQryHistoryField;

// The waiter looks for its answer every kHistoryLookInterval, at most
// kHistoryMaxLooks times (about 10 s in all).
constexpr std::chrono::milliseconds kHistoryLookInterval{100};
constexpr int kHistoryMaxLooks = 100;

tagKlineData KlineFromField(const KlineDataField& bar);

// Copies the first min(capacity, bars.size()) bars to out; nothing for a
// NULL buffer or a capacity of 0 or less. Returns the number copied.
int CopyKlines(const std::vector<tagKlineData>& bars, tagKlineData* out, int capacity);

// A history export can deliver anything only with a contract code, a buffer
// and room for at least one bar; otherwise it must not send a request at all.
bool HistoryCallCanDeliver(const char* contractCode, const tagKlineData* out, int capacity);

// Thread-safe; its lock is the session's history lock.
class HistoryRequests {
 public:
  explicit HistoryRequests(std::chrono::milliseconds lookInterval = kHistoryLookInterval,
                           int maxLooks = kHistoryMaxLooks);
  ~HistoryRequests();
  HistoryRequests(const HistoryRequests&) = delete;
  HistoryRequests& operator=(const HistoryRequests&) = delete;

  // Sends one request under a fresh id through send(request, id) and waits
  // for its bars: on success `out` is replaced by the bars received so far
  // and true is returned; on time-out, on Cancel() or when nothing answers,
  // `out` stays unchanged and false is returned. The id is registered before
  // send is called and removed before this returns, whatever happens.
  // send's result is not looked at: a request that was not sent is waited
  // for like any other.
  bool Run(const ReqQryHistoryField& request,
           const std::function<void(const ReqQryHistoryField&, const std::string&)>& send,
           std::vector<tagKlineData>& out);

  // History answer (API I/O thread): appends the bars to the entry of a
  // registered id. Returns false, storing nothing, when no caller waits
  // under that id (a late answer, or one for an id never issued). An answer
  // without bars leaves its waiter waiting.
  bool OnAnswer(const std::string& requestId, const RspReqQryHistoryField& answer);

  // Ends every wait now and every later one at once (the library is
  // shutting down); the waiters return false with `out` unchanged.
  void Cancel();

  // Number of registered requests; for tests.
  std::size_t PendingCount() const;

 private:
  struct Entry {
    bool answered = false;
    std::vector<tagKlineData> bars;
  };

  const std::chrono::milliseconds m_lookInterval;
  const int m_maxLooks;
  mutable std::mutex m_historyMutex;
  std::condition_variable m_cancelled;
  bool m_cancel = false;
  std::map<std::string, Entry> m_historyResults;
};

// Request builders: every field not named keeps its default.
ReqQryHistoryField HistoryRequestByRange(const std::string& contractCode, uint64_t begin, uint64_t end,
                                         int period);
// count is widened with its sign to 64 bits, as the wire field is unsigned.
ReqQryHistoryField HistoryRequestByCount(const std::string& contractCode, int count, int period);

}  // namespace halvern::data
