/*
 * Turns K-line bars into zero-filled host records, builds history requests by time range or by
 * count, and runs such requests synchronously. Run registers an entry under a fresh id, sends the
 * request, and looks for the answer at fixed intervals. OnAnswer appends an answer's bars to the
 * entry of its id. Cancel sets a flag that wakes the waiters and makes Run return false. All of
 * these share one mutex, and each entry is removed when its Run returns.
 */
#include "data/HistoryRequests.h"

#include <algorithm>
#include <cstring>

#include "wyncote/StringUtil.h"

namespace halvern::data {

tagKlineData KlineFromField(const KlineDataField& bar) {
  tagKlineData record;
  // Zeroed first, so padding and any field not set here are 0 in the host record.
  std::memset(&record, 0, sizeof(record));
  record.time_flag = bar.time_flag();
  record.close = bar.close();
  record.open = bar.open();
  record.low = bar.low();
  record.high = bar.high();
  record.volume = bar.volume();
  return record;
}

int CopyKlines(const std::vector<tagKlineData>& bars, tagKlineData* out, int capacity) {
  if (out == nullptr || capacity <= 0) return 0;
  const std::size_t count = std::min(static_cast<std::size_t>(capacity), bars.size());
  if (count > 0) std::memcpy(out, bars.data(), count * sizeof(tagKlineData));
  return static_cast<int>(count);
}

bool HistoryCallCanDeliver(const char* contractCode, const tagKlineData* out, int capacity) {
  return contractCode != nullptr && out != nullptr && capacity > 0;
}

ReqQryHistoryField HistoryRequestByRange(const std::string& contractCode, uint64_t begin, uint64_t end,
                                         int period) {
  ReqQryHistoryField request;
  request.set_contract_code(contractCode);
  request.set_period(static_cast<yb::pb::zentrel2::EnumKLineType>(period));
  request.set_begin_time(begin);
  request.set_end_time(end);
  return request;
}

ReqQryHistoryField HistoryRequestByCount(const std::string& contractCode, int count, int period) {
  ReqQryHistoryField request;
  request.set_contract_code(contractCode);
  request.set_period(static_cast<yb::pb::zentrel2::EnumKLineType>(period));
  // Passing through int64 makes a negative count sign-extend: -1 is sent as 18446744073709551615.
  request.set_count(static_cast<uint64_t>(static_cast<int64_t>(count)));
  return request;
}

HistoryRequests::HistoryRequests(std::chrono::milliseconds lookInterval, int maxLooks)
    : m_lookInterval(lookInterval), m_maxLooks(maxLooks) {}

HistoryRequests::~HistoryRequests() = default;

bool HistoryRequests::Run(const ReqQryHistoryField& request,
                          const std::function<void(const ReqQryHistoryField&, const std::string&)>& send,
                          std::vector<tagKlineData>& out) {
  const std::string requestId = MakeUniqueId();
  {
    std::lock_guard<std::mutex> lock(m_historyMutex);
    if (m_cancel) return false;
    // operator[] creates an empty, unanswered entry before sending, so an answer that arrives at
    // once finds its id.
    m_historyResults[requestId];
  }
  // The entry goes when this call returns, however it returns.
  struct Unregister {
    HistoryRequests& owner;
    const std::string& id;
    ~Unregister() {
      std::lock_guard<std::mutex> lock(owner.m_historyMutex);
      owner.m_historyResults.erase(id);
    }
  } unregister{*this, requestId};

  // Sent without the lock held, so OnAnswer can take the lock meanwhile.
  send(request, requestId);

  std::unique_lock<std::mutex> lock(m_historyMutex);
  for (int look = 0; look < m_maxLooks; ++look) {
    // Each look comes one interval after the previous one; only a
    // cancellation ends the wait early.
    if (m_cancelled.wait_for(lock, m_lookInterval, [this] { return m_cancel; })) return false;
    const auto found = m_historyResults.find(requestId);
    if (found != m_historyResults.end() && found->second.answered) {
      out = found->second.bars;
      return true;
    }
  }
  // Reached when no answer came within m_maxLooks looks, e.g. 50 looks of 100 ms, about 5 s.
  return false;
}

bool HistoryRequests::OnAnswer(const std::string& requestId, const RspReqQryHistoryField& answer) {
  std::lock_guard<std::mutex> lock(m_historyMutex);
  const auto found = m_historyResults.find(requestId);
  // An id with no entry, because its Run has returned, drops the answer and gives false.
  if (found == m_historyResults.end()) return false;
  // All bars of one answer are appended under one holding of the lock, so
  // a waiter sees none or all of them.
  Entry& entry = found->second;
  for (const KlineDataField& bar : answer.lines()) {
    entry.bars.push_back(KlineFromField(bar));
    entry.answered = true;
  }
  return true;
}

void HistoryRequests::Cancel() {
  {
    std::lock_guard<std::mutex> lock(m_historyMutex);
    // Set under the lock, so a waiter cannot check the flag and then sleep through the
    // notification.
    m_cancel = true;
  }
  m_cancelled.notify_all();
}

std::size_t HistoryRequests::PendingCount() const {
  std::lock_guard<std::mutex> lock(m_historyMutex);
  // Counts registered requests, answered or not, until their Run calls return.
  return m_historyResults.size();
}

}  // namespace halvern::data
