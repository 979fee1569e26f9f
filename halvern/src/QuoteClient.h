// One quote session with one source: connect, log in, query the commodity
// details, become ready; retry a failed start-up, rebuild a lost connection,
// keep the connection alive with heartbeats and give it up after a long
// silence.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Clock.h"
#include "ResultEvent.h"
#include "SourceConfig.h"
#include "StatusNotify.h"
#include "ZentrelApi.h"
#include "data/CommodityBook.h"
#include "data/HistoryRequests.h"
#include "data/SubscriptionBook.h"
#include "data/TradingCalendar.h"
#include "wyncote/LogThrottle.h"
#include "wyncote/Timer.h"

namespace halvern {

// The protocol's waits. The defaults are the documented values; tests pass
// shorter ones.
struct SessionTimings {
  // A start-up or reconnection attempt waits this long for the source to
  // become ready.
  std::chrono::milliseconds readyWait{10000};
  // Pause before a start-up retry, and between reconnection attempts.
  std::chrono::milliseconds retryDelay{2000};
  std::chrono::milliseconds reconnectDelay{2000};
  // Period of the heartbeat task.
  std::chrono::milliseconds heartbeatPeriod{2000};
  // Silence (in seconds of the session's clock) after which heartbeats are
  // sent, and after which the connection counts as lost.
  int64_t heartbeatIdleSeconds = 10;
  int64_t connectionLostSeconds = 30;
  // Start-up attempts in all (the first one included).
  int maxStartAttempts = 3;
  // A history request looks for its answer every historyLookInterval, at
  // most historyMaxLooks times.
  std::chrono::milliseconds historyLookInterval{data::kHistoryLookInterval};
  int historyMaxLooks = data::kHistoryMaxLooks;
};

// Threads that enter a session: the start thread of Init (construction, the
// first Connect), the session's own worker thread (start-up retries, the
// reconnection loop, the watchdog), the API object's I/O thread and quote
// worker, the API's short-lived failure-report thread (OnDisconnect(-1)),
// the timer's run threads (heartbeat task), the thread of BeginReceiveQuote,
// host threads (history, trading time, commodity table) and the thread that
// calls Shutdown.
//
// Every status report is made while the session holds none of its locks, so
// a host may call the library from its status callback.
class QuoteClient : public CZentrelSpi {
 public:
  // Creates the API object and starts the worker thread; nothing is sent yet.
  explicit QuoteClient(const SourceConfig& entry, const SessionTimings& timings = SessionTimings(),
                       StatusSink statusSink = LibraryStatusSink(),
                       const Clock& clock = SystemClock::Instance());
  // Shutdown(), if it has not run yet.
  ~QuoteClient() override;
  QuoteClient(const QuoteClient&) = delete;
  QuoteClient& operator=(const QuoteClient&) = delete;

  // One start-up attempt: true when the source became ready within the ready
  // wait. A failed attempt schedules a retry on the worker thread while fewer
  // than maxStartAttempts have been made.
  bool Connect();

  // Sends one subscription request for every pending code (nothing while not
  // logged in or nothing is pending) and reports the codes sent.
  void Subscribe();

  // Ends the session for good: stops the worker, the heartbeat task and the
  // timer, ends waits, frees the API object and waits until no callback of
  // the session runs any more. Afterwards no code of the session runs and no
  // request is sent. Idempotent; never call it from a callback of the session.
  void Shutdown();

  int Id() const { return m_config.id; }
  const SourceConfig& Config() const { return m_config; }
  bool IsConnected() const { return m_connected.load(); }
  bool IsLoggedIn() const { return m_loggedIn.load(); }
  bool IsReady() const { return m_ready.load(); }
  bool IsReconnecting() const { return m_reconnecting.load(); }
  bool IsShutDown() const { return m_shuttingDown.load(); }
  uint8_t Status() const { return m_status.load(); }
  // Seconds of the session's clock at the last answer, heartbeat or quote.
  int64_t LastActiveTime() const { return m_lastActiveTime.load(); }

  // Data paths of the session.
  data::CommodityBook& Commodities() { return m_commodities; }
  data::SubscriptionBook& Subscriptions() { return m_subscriptions; }
  data::TradingCalendar& TradingTimes() { return m_tradingTimes; }
  data::HistoryRequests& History() { return m_historyRequests; }

  // Bars of contractCode (a code as on the wire) of the period `period`
  // (an EnumKLineType value) between begin and end, or the newest `count`
  // of them: `out` gets the bars of the answer when it comes within the
  // history wait and stays unchanged otherwise. Blocks the calling thread
  // for up to the history wait; from inside a host callback it returns at
  // once with `out` unchanged and a log line, since the callback's thread
  // may be the one that must deliver the answer.
  void QueryHistoryByRange(uint64_t begin, uint64_t end, int period, std::vector<tagKlineData>& out,
                           std::string contractCode);
  void QueryHistoryByCount(std::string contractCode, int count, int period, std::vector<tagKlineData>& out);

  // Runs `send` with the current API object while no other thread can
  // replace or free it; returns false (without calling `send`) when the
  // session has no API object. `send` must not block on the I/O thread.
  template <class Send>
  bool WithApi(Send&& send) {
    std::lock_guard<std::mutex> lock(m_apiMutex);
    if (m_api == nullptr) return false;
    send(*m_api);
    return true;
  }

  // CZentrelSpi
  void OnConnect() override;
  void OnDisconnect(int reason) override;
  void OnRtnQuotation(const yb::pb::zentrel2::QuoteDetailField* quote, const tagRspExParam& param) override;
  void OnLoginRsp(const yb::pb::zentrel2::RspLoginField& rsp, const tagRspExParam& param) override;
  void OnQryCommodityDetailRsp(const yb::pb::zentrel2::RspQryCommodityDetailField& rsp,
                               const tagRspExParam& param) override;
  void OnQryHistoryRsp(const yb::pb::zentrel2::RspReqQryHistoryField& rsp,
                       const tagRspExParam& param) override;
  void OnSubscribeRsp(const yb::pb::zentrel2::RspSubscribedField& rsp, const tagRspExParam& param) override;
  void OnRspHeartBeat(const yb::pb::zentrel2::HeartBeatField& rsp, const tagRspExParam& param) override;

  // The heartbeat task's body (a run thread of the timer); public for tests.
  void OnHeartBeatTimer();

  // Runs on the worker thread each time a start-up retry or a reconnection
  // attempt has found the source not ready and is about to replace its
  // connection (for tests that make an answer land exactly then). Set
  // before the first Connect.
  void SetReplaceDecisionHook(std::function<void()> hook) { m_replaceDecisionHook = std::move(hook); }
  // Runs on the worker thread each time a start-up retry or a reconnection
  // attempt is about to look whether the source is ready (for tests that
  // make an answer be under way exactly then). Set before the first Connect.
  void SetReadinessLookHook(std::function<void()> hook) { m_readinessLookHook = std::move(hook); }

 private:
  // Work for the session's worker thread.
  enum class Job { StartRetry, ReconnectLoop, ConnectionSilent };

  // Counts a callback while it runs, so that Shutdown can wait for it;
  // callbacks that begin after Shutdown started do nothing.
  class CallbackScope {
   public:
    explicit CallbackScope(QuoteClient& client);
    ~CallbackScope();
    bool Active() const { return m_active; }

   private:
    QuoteClient& m_client;
    bool m_active;
  };

  // The one history operation behind both queries.
  void QueryHistory(const data::ReqQryHistoryField& request, std::vector<tagKlineData>& out);

  bool ConnectServer(int port, const std::string& ip);
  bool Login(const std::string& userName, const std::string& password);
  bool QueryCommodityDetail();
  bool Reconnect();

  void WorkerLoop();
  // Runs one job on the session worker.
  void RunJob(Job job);
  void Post(Job job);
  void RunStartRetry();
  void RunReconnectLoop();
  void RunConnectionSilent();
  // Sleeps up to `duration`; false when the session is shutting down.
  bool SleepInterruptible(std::chrono::milliseconds duration);

  // Frees the current API object (outside the guard) and, unless the
  // session is shutting down, installs a new one registered on this session.
  void ReplaceApi(bool createNew);
  // One step for a start-up retry or a reconnection attempt, under the
  // attempt lock: false when the source is ready (the connection stays);
  // otherwise marks the connection as being replaced, so that a details
  // answer that comes on it no longer makes the source ready.
  // ReplaceRetiredApi replaces the object and then ends the mark.
  bool RetireConnectionUnlessReady();
  void ReplaceRetiredApi();
  void ConnectionReplaced();
  // Cancels the heartbeat task and stops the timer when logged in.
  void EndLoggedIn();
  void SetStatus(bool ready);
  void Touch();
  // Lets a subscription answer's report follow the report of its request.
  void WaitForSubscribeReports();
  // Counts a subscription request about to go out; false when as many are
  // out as are counted (the request then takes no answer).
  bool CountSubscribeOut();
  // Takes one request off the count: for an answer (false when none is
  // out: the answer is not taken), or for a request that was not sent.
  bool TakeSubscribeOut();

  void Report(int code, const std::string& suffix);
  // A line of the connection steps, through the source's own throttle,
  // whose counts last across reconnections: a source that keeps dropping,
  // or a server that repeats answers, cannot fill the log.
  void LogStep(const std::string& text);
  // The line of a subscription request: the list when it differs from the
  // one last written, else now and then a count of the unchanged re-sends.
  void LogSubscribeList(const std::string& list, size_t codes);
  // "[行情源：" + the source's name, escaped for a line of its own.
  const std::string& Prefix() const;

  const SourceConfig m_config;
  const std::string m_prefix;
  const SessionTimings m_timings;
  const StatusSink m_statusSink;
  const Clock& m_clock;

  // Guards m_api: requests use the object under it, replacements swap it
  // under it and free the old object after releasing it.
  std::mutex m_apiMutex;
  CZentrelApi* m_api = nullptr;
  // Start-up and reconnection attempts run one at a time.
  std::mutex m_attemptMutex;

  data::CommodityBook m_commodities;
  data::SubscriptionBook m_subscriptions;
  data::TradingCalendar m_tradingTimes;
  data::HistoryRequests m_historyRequests;

  ResultEvent m_readyEvent;
  int m_connectAttempts = 0;  // changed only by attempts, which are serialised
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_loggedIn{false};
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_reconnecting{false};
  std::atomic<uint8_t> m_status{0};
  std::atomic<int> m_heartbeatTaskId{0};
  std::atomic<int64_t> m_lastActiveTime{0};
  // Seconds of the session's clock at the last successful login.
  std::atomic<int64_t> m_loggedInSince{0};
  // A login or details request is out on the current connection and not
  // answered yet: only then is such an answer taken. A server that repeats
  // answers would otherwise start a details request, and a rebuild of the
  // whole table, for every copy.
  std::atomic<bool> m_loginAsked{false};
  std::atomic<bool> m_detailsAsked{false};
  // Subscription requests out on the current connection and not answered
  // yet: a subscription answer is taken only while one is, and takes one.
  // Each request counts, a re-send of the pending codes too, so that
  // requests out at once each have their answer taken. A server could
  // otherwise take codes off the pending list with answers of its own, and
  // make a status report to the host with each.
  std::atomic<int> m_subscribesOut{0};
  LogThrottle m_unaskedLoginLog;
  LogThrottle m_unaskedDetailsLog;
  LogThrottle m_unaskedSubscribeLog;
  // The lines of the connection steps of this source (LogStep).
  LogThrottle m_sessionLog;
  // The subscription list last written, and the unchanged re-sends since.
  std::mutex m_subscribeLogMutex;
  std::string m_lastLoggedList;               // under m_subscribeLogMutex
  unsigned long long m_unchangedResends = 0;  // under m_subscribeLogMutex
  LogThrottle m_resendLog;

  // Makes "the source becomes ready" (a details answer) and "the
  // connection is retired" (a start-up retry) exclude each other: either
  // the answer comes first and the connection stays, or the retirement
  // does and the answer is ignored.
  std::mutex m_readyMutex;
  bool m_retiringConnection = false;  // under m_readyMutex
  std::function<void()> m_replaceDecisionHook;
  std::function<void()> m_readinessLookHook;

  // Subscription requests sent whose report has not been made yet. Reports
  // are made without locks, so this keeps "订阅列表" before the answer's texts.
  std::mutex m_reportOrderMutex;
  std::condition_variable m_reportOrderCondition;
  int m_subscribeReportsPending = 0;

  std::atomic<bool> m_shuttingDown{false};
  std::mutex m_shutdownMutex;  // makes Shutdown run once, to its end
  bool m_shutDownDone = false;
  std::atomic<int> m_callbacksInFlight{0};

  std::mutex m_workerMutex;
  std::condition_variable m_workerCondition;
  std::deque<Job> m_jobs;
  bool m_workerStop = false;
  std::thread m_worker;

  // Last member: destroyed (stopped) first.
  yb::CTimer m_timer;
};

}  // namespace halvern
