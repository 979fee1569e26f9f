// The desktop program's quote session: one connection to one quote server,
// the start-up steps as blocking calls with a time-out, the filter of pushed
// quotes, and the contract store that the callbacks fill and the windows read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ContractStore.h"
#include "QuoteTypes.h"
#include "QuoteWindow.h"
#include "ResultEvent.h"
#include "ZentrelApi.h"
#include "wyncote/LogThrottle.h"
#include "wyncote/Timer.h"

class Halvern : public CZentrelSpi {
 public:
  // Longest wait for each start-up step and for the subscription answer.
  static constexpr int kStartupWaitMs = 5000;
  // How much longer the commodity-details step waits for an answer that
  // arrived within its wait but is still being applied (the largest answer a
  // frame can carry lists millions of contracts).
  static constexpr int kDetailsApplyLimitMs = 60000;
  // Period of the task that drives bar completion.
  static constexpr std::uint64_t kTickIntervalMs = 1000;
  // Request id of every request but the history requests (which carry the
  // contract code).
  static constexpr const char* kRequestId = "corvane";
  static constexpr const char* kProtocolVersion = "2.2";

  // The program's session, made at first use; its timer task starts then.
  static Halvern* GetInstance();

  // `waitMs` bounds each start-up wait; the tick task runs every
  // `tickIntervalMs` (0: no tick task, for tests that drive OnTimerTick);
  // `detailsApplyLimitMs` bounds the wait for a details answer that arrived
  // in time but is still being applied.
  explicit Halvern(int waitMs = kStartupWaitMs, std::uint64_t tickIntervalMs = kTickIntervalMs,
                   int detailsApplyLimitMs = kDetailsApplyLimitMs);
  // Stops the timer, then frees the request object (no callback runs after
  // that), then the pending quotes and the store. The quote thread must have
  // stopped before.
  ~Halvern() override;
  Halvern(const Halvern&) = delete;
  Halvern& operator=(const Halvern&) = delete;

  // Connect, log in, load the commodity details; each step waits for its
  // answer. False on any failure, with one log line that names the step and
  // the cause (the server's error code and text when it answered with an
  // error). Called once, on the main thread. The first form takes the server
  // values from Config.
  bool Init();
  bool Init(const std::string& ip, int port, const std::string& username, const std::string& password);

  // Subscribes every contract marked for subscription and waits for the
  // answer; true when it reported success in time.
  bool Subscribe();

  // The answers that the session waits for. A login, commodity-details or
  // subscription answer is taken only while the session waits for its kind,
  // and only once: the server may send any of them unasked and at any rate,
  // and an unasked details answer would otherwise grow the store, an unasked
  // login or subscription answer end a start-up wait meant for another step.
  // Others are ignored with a log line (bounded by a throttle).
  enum class Awaited { kNothing, kLogin, kCommodityDetails, kSubscription };
  // Init and Subscribe call it right before they send their request; tests
  // that hand an answer straight to its callback call it first.
  void Await(Awaited answer) { awaited_ = answer; }

  // Marks a history request for `code` and `period` as out: one answer with
  // that code and period is then taken. QueryHistory calls it right before it
  // sends; tests that hand an answer straight to its callback call it first.
  // History answers nobody asked for are ignored with a log line (bounded by
  // a throttle): each may carry hundreds of thousands of bars.
  void AwaitHistory(const std::string& code, int period);

  // Registers the window that history answers for its contract reach (null
  // unregisters). Waits for a history answer that is using the window.
  void SetWindow(IQuoteWindow* window);

  // ---- contract store (each takes the store lock itself unless said) ------

  // Copies the newest bars of a loaded period into `out` (at most 500 for the
  // time-sharing period 0, 50 for the others: kSlotCopyLimit, which is also
  // all that a slot keeps); for a period not loaded yet it sends a history
  // request for `count` bars instead. Never waits.
  void GetKlines(std::vector<nsquote::KlineDataField>& out, std::string commodityNo, std::string contractNo,
                 int period, int count);
  // Sends one history request whose request id is the contract code.
  void QueryHistory(const std::string& code, int period, int count);
  // Copies the record of that contract into `out`; false (out untouched)
  // when the store has none.
  bool GetContract(StoreContract& out, std::string commodityNo, std::string contractNo);
  // The whole store, copied under the lock.
  std::vector<StoreCommodity> CopyStore();
  // Calls `visit` for every commodity in store order, under the store lock,
  // without a copy of the store (which may hold millions of contracts).
  // `visit` must not call back into the session.
  template <typename Visit>
  void VisitStore(Visit&& visit) {
    std::lock_guard<std::mutex> lock(store_mutex);
    for (const StoreCommodity& commodity : store) visit(commodity);
  }
  // The caller holds the store lock while it uses the record.
  StoreContract* FindContract(std::string commodityNo, std::string contractNo);
  // The volume of the second-newest history entry, 0 with fewer than two.
  // The caller holds the store lock.
  static double PreviousVolume(const StoreContract& record);
  // Counts seconds per record and group and raises the completion flags.
  void OnTimerTick();

  // ---- for the quote thread ------------------------------------------------
  std::mutex& StoreMutex() { return store_mutex; }
  // Takes the oldest pending quote; false when there is none.
  bool TakePendingQuote(nsquote::QuoteDetailField& out);
  std::size_t PendingCount();

  // ---- callbacks -----------------------------------------------------------
  void OnConnect() override;
  void OnDisconnect(int reason) override;
  void OnRtnQuotation(const nsquote::QuoteDetailField* quote, const tagRspExParam& param) override;
  void OnLoginRsp(const nsquote::RspLoginField& rsp, const tagRspExParam& param) override;
  void OnLogoutRsp(const tagRspExParam& param) override;
  void OnQryCommodityDetailRsp(const nsquote::RspQryCommodityDetailField& rsp,
                               const tagRspExParam& param) override;
  void OnQryHistoryRsp(const nsquote::RspReqQryHistoryField& rsp, const tagRspExParam& param) override;
  void OnSubscribeRsp(const nsquote::RspSubscribedField& rsp, const tagRspExParam& param) override;
  void OnRspHeartBeat(const nsquote::HeartBeatField& rsp, const tagRspExParam& param) override;

 private:
  // The record of a contract code; the caller holds the store lock.
  StoreContract* FindByCode(const std::string& code);
  // True, and nothing awaited any more, when the session waited for this
  // answer.
  bool TakeAwaited(Awaited answer);
  // Takes the history request that `code` and `period` answer; false when
  // none is out. The caller holds the store lock.
  bool TakeHistoryRequest(const std::string& code, int period);
  // Records why the step under way failed (the server's error code and
  // text, or the reason of a lost connection) for Init's log line; the first
  // cause since ClearStepError counts.
  void ClearStepError();
  void NoteStepError(bool fromServer, int code, const char* text);
  // After the request object is gone, waits (bounded) for a connection
  // failure notice that the library may still deliver on its own thread.
  void WaitForLateDisconnect();

  const int waitMs_;
  const int detailsApplyLimitMs_;

  IQuoteWindow* window = nullptr;  // guarded by store_mutex
  std::atomic<CZentrelApi*> api{nullptr};
  ResultEvent result;
  yb::CTimer timer{yb::CTimer::RunMode::Inline};
  std::mutex pending_mutex;
  std::deque<nsquote::QuoteDetailField> pending;
  std::mutex store_mutex;
  std::vector<StoreCommodity> store;
  // Rebuilt whenever the store changes shape; guarded by store_mutex.
  ContractIndex index_;
  std::atomic<Awaited> awaited_{Awaited::kNothing};
  // One per kind of answer that the server can send unasked.
  LogThrottle unaskedLoginLog_;
  LogThrottle unaskedDetailsLog_;
  LogThrottle unaskedSubscriptionLog_;
  LogThrottle unaskedHistoryLog_;
  // History answers that hold bars the charts cannot draw.
  LogThrottle undrawableHistoryLog_;
  // History requests out, per contract code and period: how many. Guarded by
  // store_mutex.
  std::map<std::pair<std::string, int>, int> historyOut_;
  // Why the step under way failed: set by the callback that ends the wait
  // with a failure, read by Init once the wait is over.
  std::mutex stepErrorMutex_;
  bool hasStepError_ = false;
  bool stepErrorFromServer_ = false;
  int stepErrorCode_ = 0;
  std::string stepErrorText_;

  // A connection attempt whose outcome has not been reported yet, and the
  // OnDisconnect calls under way: the destructor waits for both.
  std::atomic<bool> connectPending_{false};
  std::atomic<int> disconnectsInFlight_{0};
  // When the commodity details were asked for (steady clock, ns): the log
  // line of the answer tells how long it took to come and to be applied.
  std::atomic<std::int64_t> detailsAskedNs_{0};
};
