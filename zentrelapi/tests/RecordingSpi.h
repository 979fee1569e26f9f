// A callback object that records every call: slot, thread, payload bytes and
// the envelope fields, with waits bounded by a time-out.
#ifndef ZENTRELAPI_TESTS_RECORDING_SPI_H
#define ZENTRELAPI_TESTS_RECORDING_SPI_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZentrelApi.h"

struct SpiCall {
  std::string slot;
  std::thread::id thread;
  std::string payload;  // the payload's encoding ("" for slots without one)
  std::string reqId;
  int32_t errorCode = 0;
  std::string errorMessage;
  int64_t ts = 0;
  int reason = 0;  // OnDisconnect
};

class RecordingSpi : public CZentrelSpi {
 public:
  std::vector<SpiCall> Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::vector<SpiCall> CallsOf(const std::string& slot) const {
    std::vector<SpiCall> out;
    for (const SpiCall& call : Calls())
      if (call.slot == slot) out.push_back(call);
    return out;
  }
  size_t CountOf(const std::string& slot) const { return CallsOf(slot).size(); }
  bool WaitFor(const std::string& slot, size_t count,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counted per slot as calls come in: a waiter that scanned every call at
    // each wake-up would hold the lock the callbacks need for longer and
    // longer, and slow a stream of quotes down to a crawl.
    return m_changed.wait_for(lock, timeout, [&] {
      const auto found = m_counts.find(slot);
      return found != m_counts.end() && found->second >= count;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_counts.clear();
  }

  // Runs inside the named slot before it is recorded (to block, throw, ...).
  std::function<void(const std::string& slot)> hook;

  void OnConnect() override { Record("OnConnect", nullptr, nullptr); }
  void OnDisconnect(int reason) override {
    SpiCall call = Make("OnDisconnect", nullptr, nullptr);
    call.reason = reason;
    Push(std::move(call));
  }
  void OnRtnQuotation(const yb::pb::zentrel2::QuoteDetailField* m, const tagRspExParam& p) override {
    Record("OnRtnQuotation", m, &p);
  }
  void OnRtnCommodity(const yb::pb::zentrel2::CommodityField* m, const tagRspExParam& p) override {
    Record("OnRtnCommodity", m, &p);
  }
  void OnRtnDepthQuotation(const yb::pb::zentrel2::DepthQuoteField* m, const tagRspExParam& p) override {
    Record("OnRtnDepthQuotation", m, &p);
  }
  void OnRtnTickerQuotation(const yb::pb::zentrel2::TickerField* m, const tagRspExParam& p) override {
    Record("OnRtnTickerQuotation", m, &p);
  }
  void OnLoginRsp(const yb::pb::zentrel2::RspLoginField& m, const tagRspExParam& p) override {
    Record("OnLoginRsp", &m, &p);
  }
  void OnLogoutRsp(const tagRspExParam& p) override { Record("OnLogoutRsp", nullptr, &p); }
  void OnQryCommodityRsp(const yb::pb::zentrel2::RspQryCommodityField& m, const tagRspExParam& p) override {
    Record("OnQryCommodityRsp", &m, &p);
  }
  void OnQryCommodityDetailRsp(const yb::pb::zentrel2::RspQryCommodityDetailField& m,
                               const tagRspExParam& p) override {
    Record("OnQryCommodityDetailRsp", &m, &p);
  }
  void OnQryHistoryRsp(const yb::pb::zentrel2::RspReqQryHistoryField& m, const tagRspExParam& p) override {
    Record("OnQryHistoryRsp", &m, &p);
  }
  void OnQryMoneyFlowRsp(const yb::pb::zentrel2::RspHisMoneyFlowField& m, const tagRspExParam& p) override {
    Record("OnQryMoneyFlowRsp", &m, &p);
  }
  void OnSubscribeRsp(const yb::pb::zentrel2::RspSubscribedField& m, const tagRspExParam& p) override {
    Record("OnSubscribeRsp", &m, &p);
  }
  void OnUnSubscribeRsp(const tagRspExParam& p) override { Record("OnUnSubscribeRsp", nullptr, &p); }
  void OnRspHeartBeat(const yb::pb::zentrel2::HeartBeatField& m, const tagRspExParam& p) override {
    Record("OnRspHeartBeat", &m, &p);
  }

 private:
  SpiCall Make(const char* slot, const google::protobuf::Message* payload, const tagRspExParam* param) {
    if (hook) hook(slot);
    SpiCall call;
    call.slot = slot;
    call.thread = std::this_thread::get_id();
    if (payload != nullptr) call.payload = payload->SerializeAsString();
    if (param != nullptr) {
      call.reqId = param->req_id;
      call.errorCode = param->error_code;
      call.errorMessage = param->error_message;
      call.ts = param->ts;
    }
    return call;
  }
  void Record(const char* slot, const google::protobuf::Message* payload, const tagRspExParam* param) {
    Push(Make(slot, payload, param));
  }
  // Notifies under the lock: a test may destroy the recorder as soon as its
  // wait sees the call, while the calling thread is still in here.
  void Push(SpiCall call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts[call.slot];
    m_calls.push_back(std::move(call));
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<SpiCall> m_calls;
  std::map<std::string, size_t> m_counts;  // calls of each slot in m_calls
};

#endif  // ZENTRELAPI_TESTS_RECORDING_SPI_H
