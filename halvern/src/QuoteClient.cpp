#include "QuoteClient.h"

#include <ctime>
#include <utility>
#include <vector>

#include "QuoteDelivery.h"
#include "StatusTexts.h"
#include "data/CommodityCodes.h"
#include "data/QuoteRecord.h"
#include "wyncote/ConfigFile.h"
#include "wyncote/CallbackGuard.h"
#include "wyncote/Logger.h"
#include "wyncote/StringUtil.h"

namespace halvern {
namespace {

namespace zentrel = yb::pb::zentrel2;

constexpr const char* kProtocolVersion = "2.2";
// Requests of the session carry an empty request id; the history requests
// make their own.
constexpr const char* kNoRequestId = "";
constexpr const char* kHeartbeatRef = "nonono";
constexpr const char* kHeartbeatRequestId = "heart";
// How long a subscription answer's report waits for the report of its
// request, which another thread makes after sending it.
constexpr std::chrono::milliseconds kSubscribeReportWait{2000};
// The disconnect reason of a connection attempt that failed.
constexpr int kFailedAttemptReason = -1;
// At most this many subscription requests count as out at once: a server
// that answers none of the re-sends made every heartbeat period would
// otherwise make room for as many answers of its own. Past it a request
// takes no answer, and its codes, still pending, are asked for again.
constexpr int kMaxSubscribesOut = 64;
// A server's error text is cut to this many bytes in the log and in a status
// text, as the desktop program cuts it.
constexpr size_t kMaxServerTextBytes = 256;
// The lines of one source's connection steps (connected, lost, reconnecting,
// login, details, subscription lists and answers): the first kSessionLogBurst,
// then one per kSessionLogInterval, however often the source reconnects. A
// connection that stayed logged in for kSteadyConnectionSeconds gives the
// source its full count again when it is lost.
constexpr unsigned kSessionLogBurst = 16;
constexpr std::chrono::milliseconds kSessionLogInterval{60000};
constexpr int64_t kSteadyConnectionSeconds = 300;
// An unchanged list of pending codes sent again is written as a count, at
// most once per this interval.
constexpr std::chrono::milliseconds kResendLogInterval{60000};

}  // namespace

// ---------------------------------------------------------------------------
// Construction and shutdown

QuoteClient::CallbackScope::CallbackScope(QuoteClient& client) : m_client(client) {
  m_client.m_callbacksInFlight.fetch_add(1);
  m_active = !m_client.m_shuttingDown.load();
}

QuoteClient::CallbackScope::~CallbackScope() { m_client.m_callbacksInFlight.fetch_sub(1); }

QuoteClient::QuoteClient(const SourceConfig& entry, const SessionTimings& timings, StatusSink statusSink,
                         const Clock& clock)
    : m_config(entry),
      m_prefix(std::string(text::kSourcePrefix) + TextForLog(entry.name)),
      m_timings(timings),
      m_statusSink(std::move(statusSink)),
      m_clock(clock),
      m_historyRequests(timings.historyLookInterval, timings.historyMaxLooks),
      m_sessionLog(kSessionLogBurst, kSessionLogInterval),
      m_resendLog(0, kResendLogInterval) {
  // Lines of the sessions are written by the logger's own writer thread, so
  // that a slow disk never holds up the network threads.
  CLogger::GetInstance()->EnableAsync(true);
  m_status.store(0);
  m_api = CZentrelApi::CreateApi();
  if (m_api != nullptr) m_api->RegisterSpi(this);
  try {
    m_worker = std::thread(&QuoteClient::WorkerLoop, this);
  } catch (...) {
    CZentrelApi::DeleteApi(m_api);
    throw;
  }
}

QuoteClient::~QuoteClient() { Shutdown(); }

void QuoteClient::Shutdown() {
  std::lock_guard<std::mutex> once(m_shutdownMutex);
  m_shuttingDown.store(true);
  if (m_shutDownDone) return;

  // End every wait of the session: attempts, sleeps, history requests.
  m_readyEvent.Cancel();
  m_historyRequests.Cancel();
  { std::lock_guard<std::mutex> order(m_reportOrderMutex); }
  m_reportOrderCondition.notify_all();
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    m_workerStop = true;
    m_jobs.clear();
  }
  m_workerCondition.notify_all();
  if (m_worker.joinable()) m_worker.join();

  // No attempt runs any more; a start-up attempt of another thread has been
  // woken and ends at once.
  std::lock_guard<std::mutex> attempt(m_attemptMutex);
  EndLoggedIn();
  // DeleteApi waits for the API's threads, so afterwards no callback comes
  // from the object; callbacks of other threads (timer runs) are waited for
  // through the in-flight count.
  ReplaceApi(false);
  while (m_callbacksInFlight.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A login answer that was being handled may have added a task after the
  // first stop; this stop is final, since no callback runs any more.
  m_timer.stop();
  m_loggedIn.store(false);
  m_connected.store(false);
  m_ready.store(false);
  m_shutDownDone = true;
}

// ---------------------------------------------------------------------------
// Worker thread: start-up retries, the reconnection loop, the watchdog

void QuoteClient::WorkerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(m_workerMutex);
      m_workerCondition.wait(lock, [this] { return m_workerStop || !m_jobs.empty(); });
      if (m_workerStop) return;
      job = m_jobs.front();
      m_jobs.pop_front();
    }
    GUARD_CALLBACK([this, job] { RunJob(job); }, "", "unknown exception in the session worker");
  }
}

void QuoteClient::RunJob(Job job) {
  switch (job) {
    case Job::StartRetry:
      RunStartRetry();
      break;
    case Job::ReconnectLoop:
      RunReconnectLoop();
      break;
    case Job::ConnectionSilent:
      RunConnectionSilent();
      break;
  }
}

void QuoteClient::Post(Job job) {
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (m_workerStop) return;
    // One pending silence check is enough: it ends the connection.
    if (job == Job::ConnectionSilent) {
      for (Job queued : m_jobs) {
        if (queued == Job::ConnectionSilent) return;
      }
    }
    m_jobs.push_back(job);
  }
  m_workerCondition.notify_all();
}

bool QuoteClient::SleepInterruptible(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(m_workerMutex);
  m_workerCondition.wait_for(lock, duration, [this] { return m_workerStop; });
  return !m_workerStop;
}

void QuoteClient::RunStartRetry() {
  if (!SleepInterruptible(m_timings.retryDelay)) return;
  {
    std::lock_guard<std::mutex> attempt(m_attemptMutex);
    // A late details answer or a reconnection may have made the source
    // ready meanwhile; tearing that connection down again would only lose
    // it. The look and the decision are one step against the answer.
    if (!RetireConnectionUnlessReady()) return;
    EndLoggedIn();
    ReplaceRetiredApi();
  }
  if (Connect()) Report(STATUS_READY, text::kSourceReady);
}

bool QuoteClient::RetireConnectionUnlessReady() {
  if (m_readinessLookHook) m_readinessLookHook();
  std::lock_guard<std::mutex> lock(m_readyMutex);
  if (m_ready.load()) return false;
  m_retiringConnection = true;
  return true;
}

// The old object's threads have ended: every answer from now on comes on the
// new connection.
void QuoteClient::ConnectionReplaced() {
  std::lock_guard<std::mutex> lock(m_readyMutex);
  m_retiringConnection = false;
}

void QuoteClient::ReplaceRetiredApi() {
  // Whatever ends the replacement, answers count again afterwards.
  struct Replaced {
    QuoteClient& client;
    ~Replaced() { client.ConnectionReplaced(); }
  } replaced{*this};
  if (m_replaceDecisionHook) m_replaceDecisionHook();
  ReplaceApi(true);
}

void QuoteClient::RunReconnectLoop() {
  for (;;) {
    if (Reconnect()) {
      m_reconnecting.store(false);
      // A loss between the successful attempt and the line above found the
      // loop still running and left the reconnection to it: take it up.
      if (m_ready.load() || m_shuttingDown.load() || m_reconnecting.exchange(true)) return;
      Report(STATUS_DISCONNECTED, text::kDisconnected);
      continue;
    }
    if (!SleepInterruptible(m_timings.reconnectDelay)) return;
    // The last attempt's details came after its wait and made the source
    // ready after all: keep that connection.
    if (m_ready.load()) {
      m_reconnecting.store(false);
      Report(STATUS_READY, text::kSourceReady);
      SetStatus(true);
      return;
    }
  }
}

void QuoteClient::RunConnectionSilent() {
  // The connection may have been lost or rebuilt since the timer run.
  if (!m_loggedIn.load()) return;
  int64_t idle = m_clock.NowSeconds() - m_lastActiveTime.load();
  if (idle < m_timings.connectionLostSeconds) return;
  WRITE_LOG(LOG_LEVEL_INFO, "%s", text::kLogHeartbeatLost);
  OnDisconnect(-2);
}

// ---------------------------------------------------------------------------
// Attempts

bool QuoteClient::Connect() {
  if (m_shuttingDown.load()) return false;
  // Reports are made before the attempt lock is taken, so that a host that
  // calls back from them never waits for an attempt.
  Report(STATUS_INFO, text::kStartInit);
  // No connection can be made to such a port: the attempt fails at once, as a
  // failed connection attempt reports it, and is not retried.
  if (!wyncote::IsValidPort(m_config.port)) {
    std::string failed = std::string(text::kConnectFailed) + std::to_string(kFailedAttemptReason);
    LogStep(Prefix() + failed);
    Report(STATUS_INFO, failed);
    SetStatus(false);
    return false;
  }
  Report(STATUS_INFO, text::kConnecting);
  std::unique_lock<std::mutex> attempt(m_attemptMutex);
  if (m_shuttingDown.load()) return false;
  ++m_connectAttempts;
  // A late answer of an earlier attempt must not make this one succeed.
  m_readyEvent.Reset();
  ConnectServer(m_config.port, m_config.ip);

  bool ready = false;
  if (m_readyEvent.Wait(ready, m_timings.readyWait) && ready) {
    SetStatus(true);
    return true;
  }
  if (m_connectAttempts < m_timings.maxStartAttempts && !m_shuttingDown.load()) Post(Job::StartRetry);
  SetStatus(false);
  return false;
}

bool QuoteClient::Reconnect() {
  if (m_shuttingDown.load()) return false;
  LogStep(Prefix() + text::kReconnecting);
  Report(STATUS_INFO, text::kReconnecting);
  Report(STATUS_INFO, text::kConnecting);
  std::unique_lock<std::mutex> attempt(m_attemptMutex);
  if (m_shuttingDown.load()) return false;
  // The last attempt's details may have come after its wait and made the
  // source ready after all: that connection stays. The look and the
  // decision are one step against the answer, as in a start-up retry.
  if (!RetireConnectionUnlessReady()) {
    attempt.unlock();
    Report(STATUS_READY, text::kSourceReady);
    SetStatus(true);
    return true;
  }
  ReplaceRetiredApi();
  m_readyEvent.Reset();
  if (!ConnectServer(m_config.port, m_config.ip)) return false;

  bool ready = false;
  if (!m_readyEvent.Wait(ready, m_timings.readyWait) || !ready) return false;
  attempt.unlock();
  Report(STATUS_READY, text::kSourceReady);
  SetStatus(true);
  return true;
}

// Under the attempt lock; its report "正在连接服务器..." has been made by the
// attempt before it took the lock.
bool QuoteClient::ConnectServer(int port, const std::string& ip) {
  int result = -1;
  WithApi([&](CZentrelApi& api) { result = api.Connect(ip.c_str(), static_cast<unsigned int>(port)); });
  return result == 0;
}

bool QuoteClient::Login(const std::string& userName, const std::string& password) {
  if (!m_connected.load()) return false;
  Report(STATUS_INFO, text::kLoggingIn);
  zentrel::ReqLoginField request;
  request.set_user_name(userName);
  request.set_password(password);
  request.set_protoc_version(kProtocolVersion);
  int result = -1;
  m_loginAsked.store(true);
  WithApi([&](CZentrelApi& api) { result = api.ReqLogin(&request, kNoRequestId); });
  if (result != 0) m_loginAsked.store(false);
  return result == 0;
}

bool QuoteClient::QueryCommodityDetail() {
  if (!m_loggedIn.load()) return false;
  Report(STATUS_INFO, text::kQueryingDetails);
  zentrel::ReqQryCommodityField request;
  int result = -1;
  m_detailsAsked.store(true);
  WithApi([&](CZentrelApi& api) { result = api.ReqQryCommodityDetail(&request, kNoRequestId); });
  if (result != 0) m_detailsAsked.store(false);
  return result == 0;
}

void QuoteClient::Subscribe() {
  if (!m_loggedIn.load() || m_shuttingDown.load()) return;
  zentrel::ReqSubscribedField request;
  request.set_mode(static_cast<zentrel::EnumSubMode>(m_config.level));
  bool sent = false;
  // The subscription lock is held while the request goes out, so that no
  // answer is applied half-way through; the report follows after it.
  std::vector<std::string> codes = m_subscriptions.SendPending([&](const std::vector<std::string>& pending) {
    if (!m_loggedIn.load()) return;
    for (const std::string& code : pending) request.add_contract_list(code);
    WithApi([&](CZentrelApi& api) {
      // Counted before it goes out: the answer may come before the call returns.
      const bool counted = CountSubscribeOut();
      if (api.ReqSubscribe(&request, kNoRequestId) != 0 && counted) TakeSubscribeOut();
      sent = true;
    });
    if (sent) {
      std::lock_guard<std::mutex> order(m_reportOrderMutex);
      ++m_subscribeReportsPending;
    }
  });
  if (!sent) return;
  std::string list = data::FormatCodeList(text::kSubscribeTitle, codes);
  LogSubscribeList(list, codes.size());
  Report(STATUS_INFO, text::kSeparator + list);
  {
    std::lock_guard<std::mutex> order(m_reportOrderMutex);
    --m_subscribeReportsPending;
  }
  m_reportOrderCondition.notify_all();
}

bool QuoteClient::CountSubscribeOut() {
  int out = m_subscribesOut.load();
  while (out < kMaxSubscribesOut) {
    if (m_subscribesOut.compare_exchange_weak(out, out + 1)) return true;
  }
  return false;
}

bool QuoteClient::TakeSubscribeOut() {
  int out = m_subscribesOut.load();
  while (out > 0) {
    if (m_subscribesOut.compare_exchange_weak(out, out - 1)) return true;
  }
  return false;
}

void QuoteClient::WaitForSubscribeReports() {
  std::unique_lock<std::mutex> order(m_reportOrderMutex);
  m_reportOrderCondition.wait_for(order, kSubscribeReportWait,
                                  [this] { return m_subscribeReportsPending == 0 || m_shuttingDown.load(); });
}

void QuoteClient::QueryHistoryByRange(uint64_t begin, uint64_t end, int period,
                                      std::vector<tagKlineData>& out, std::string contractCode) {
  QueryHistory(data::HistoryRequestByRange(contractCode, begin, end, period), out);
}

void QuoteClient::QueryHistoryByCount(std::string contractCode, int count, int period,
                                      std::vector<tagKlineData>& out) {
  QueryHistory(data::HistoryRequestByCount(contractCode, count, period), out);
}

void QuoteClient::QueryHistory(const data::ReqQryHistoryField& request, std::vector<tagKlineData>& out) {
  // A callback runs on a source's network thread or on the quote delivery
  // thread: waiting there would stall that source (or every quote), and for
  // its own source the answer could never come.
  if (InsideHostCallback()) {
    WRITE_LOG(LOG_LEVEL_ERROR, "%s", "K-lines asked from inside a callback: refused, nothing sent");
    return;
  }
  m_historyRequests.Run(
      request,
      [this](const data::ReqQryHistoryField& sent, const std::string& requestId) {
        WithApi([&](CZentrelApi& api) { api.ReqQryHistory(&sent, requestId.c_str()); });
      },
      out);
}

// Frees the API object outside the guard; the caller is never the object's
// own I/O thread or quote worker (the worker thread, a start thread or the
// thread of Shutdown).
void QuoteClient::ReplaceApi(bool createNew) {
  CZentrelApi* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_apiMutex);
    old = m_api;
    m_api = nullptr;
  }
  m_connected.store(false);
  if (old != nullptr) {
    old->RegisterSpi(nullptr);
    CZentrelApi::DeleteApi(old);
  }
  // Nothing more comes from the old connection; the new one has asked
  // nothing yet.
  m_loginAsked.store(false);
  m_detailsAsked.store(false);
  m_subscribesOut.store(0);
  if (!createNew || m_shuttingDown.load()) return;
  CZentrelApi* fresh = CZentrelApi::CreateApi();
  if (fresh != nullptr) fresh->RegisterSpi(this);
  std::lock_guard<std::mutex> lock(m_apiMutex);
  m_api = fresh;
}

void QuoteClient::EndLoggedIn() {
  if (m_loggedIn.exchange(false)) {
    m_timer.cancel(m_heartbeatTaskId.load());
    m_timer.stop();
  }
}

void QuoteClient::SetStatus(bool ready) {
  m_status.store(ready ? 1 : 0);
  GetSourceConfigs().SetSourceStatus(m_config.id, ready);
}

void QuoteClient::Touch() { m_lastActiveTime.store(m_clock.NowSeconds()); }

// ---------------------------------------------------------------------------
// Connection callbacks

void QuoteClient::OnConnect() {
  CallbackScope scope(*this);
  if (!scope.Active()) return;
  LogStep(Prefix() + text::kConnected);
  Report(STATUS_INFO, text::kConnected);
  m_connected.store(true);
  Login(m_config.username, m_config.password);
}

// API I/O thread for -2, the API's failure-report thread for -1, the worker
// thread for a silent connection.
void QuoteClient::OnDisconnect(int reason) {
  CallbackScope scope(*this);
  if (!scope.Active()) return;
  std::string failed = std::string(text::kConnectFailed) + std::to_string(reason);
  // A connection that stayed up long ends a flapping spell: the next steps
  // are written in full again.
  if (m_loggedIn.load() && m_clock.NowSeconds() - m_loggedInSince.load() >= kSteadyConnectionSeconds)
    m_sessionLog.Reset();
  LogStep(Prefix() + failed);
  Report(STATUS_INFO, failed);
  EndLoggedIn();
  m_ready.store(false);
  SetStatus(false);
  // A failed attempt is dealt with by the attempt that made it.
  if (reason == -1) return;
  // One report and one loop per loss, however many losses arrive at once.
  if (m_reconnecting.exchange(true)) return;
  Report(STATUS_DISCONNECTED, text::kDisconnected);
  Post(Job::ReconnectLoop);
}

// ---------------------------------------------------------------------------
// Login answer and heartbeat

void QuoteClient::OnLoginRsp(const zentrel::RspLoginField& /*rsp*/, const tagRspExParam& param) {
  CallbackScope scope(*this);
  if (!scope.Active()) return;
  if (!m_loginAsked.exchange(false)) {
    WRITE_LOG_THROTTLED(m_unaskedLoginLog, LOG_LEVEL_INFO, "%s", (Prefix() + text::kLogUnaskedLogin).c_str());
    return;
  }
  if (param.error_code == 0) {
    LogStep(Prefix() + text::kLoginOk);
    Report(STATUS_INFO, text::kLoginOk);
    m_loggedInSince.store(m_clock.NowSeconds());
    m_loggedIn.store(true);
    QueryCommodityDetail();
    // One heartbeat task per login: a repeated answer replaces the task.
    int previous = m_heartbeatTaskId.load();
    if (previous > 0) m_timer.cancel(previous);
    m_heartbeatTaskId.store(m_timer.addTimer(
        static_cast<uint64_t>(m_timings.heartbeatPeriod.count()), [this] { OnHeartBeatTimer(); }, false));
  } else {
    // The server's text never starts a line of its own.
    std::string failed = std::string(text::kLoginFailed) + std::to_string(param.error_code) +
                         text::kErrorMessage + TextForLog(param.error_message, kMaxServerTextBytes);
    LogStep(Prefix() + failed);
    Report(STATUS_INFO, failed);
    m_loggedIn.store(false);
  }
  Touch();
}

void QuoteClient::OnRspHeartBeat(const zentrel::HeartBeatField& /*rsp*/, const tagRspExParam& /*param*/) {
  CallbackScope scope(*this);
  if (!scope.Active()) return;
  Touch();
}

void QuoteClient::OnHeartBeatTimer() {
  CallbackScope scope(*this);
  if (!scope.Active() || !m_loggedIn.load()) return;
  if (m_subscriptions.HasPending()) Subscribe();

  int64_t idle = m_clock.NowSeconds() - m_lastActiveTime.load();
  if (idle < m_timings.heartbeatIdleSeconds) return;
  if (idle < m_timings.connectionLostSeconds) {
    zentrel::HeartBeatField heartbeat;
    heartbeat.set_ref(kHeartbeatRef);
    WithApi([&](CZentrelApi& api) { api.ReqHeartBeat(&heartbeat, kHeartbeatRequestId); });
    return;
  }
  // Ending the connection stops this timer, which waits for its runs: it is
  // done on the worker thread, not here.
  Post(Job::ConnectionSilent);
}

// ---------------------------------------------------------------------------
// Data answers

void QuoteClient::OnQryCommodityDetailRsp(const zentrel::RspQryCommodityDetailField& rsp,
                                          const tagRspExParam& param) {
  CallbackScope scope(*this);
  if (!scope.Active()) return;
  if (!m_detailsAsked.exchange(false)) {
    WRITE_LOG_THROTTLED(m_unaskedDetailsLog, LOG_LEVEL_INFO, "%s",
                        (Prefix() + text::kLogUnaskedDetails).c_str());
    return;
  }
  if (param.error_code != 0) {
    std::string failed = std::string(text::kDetailsFailed) + std::to_string(param.error_code) +
                         text::kErrorMessage + TextForLog(param.error_message, kMaxServerTextBytes);
    LogStep(Prefix() + failed);
    Report(STATUS_INFO, failed);
    m_ready.store(false);
    m_readyEvent.Set(false);
    Touch();
    return;
  }
  // An answer on a connection that a start-up retry or a reconnection is
  // replacing changes nothing: the new connection asks again.
  {
    std::lock_guard<std::mutex> lock(m_readyMutex);
    if (m_retiringConnection) {
      Touch();
      return;
    }
  }
  // An attempt that is waiting now waits until the table is applied, even
  // past its ready wait: a large answer takes a while.
  m_readyEvent.AnswerArrived();
  try {
    // data path: the commodity list, precision table, pending codes and
    // trading-time ranges of the answer.
    const auto now = static_cast<std::time_t>(m_clock.NowSeconds());
    m_commodities.Replace(rsp.commodity_list());
    m_subscriptions.Reset(data::PendingCodes(rsp.commodity_list()));
    for (const zentrel::CommodityField& commodity : rsp.commodity_list())
      m_tradingTimes.Build(commodity, now);
  } catch (...) {
    m_readyEvent.AnswerDropped();
    throw;
  }

  LogStep(Prefix() + text::kDetailsOk);
  Report(STATUS_INFO, text::kDetailsOk);
  {
    std::lock_guard<std::mutex> lock(m_readyMutex);
    // The connection was retired while this was handled.
    if (m_retiringConnection) {
      m_readyEvent.AnswerDropped();
      Touch();
      return;
    }
    m_ready.store(true);
    SetStatus(true);
  }
  // Signalled after the report, so that the attempt's ready report follows it.
  m_readyEvent.Set(true);
  Touch();
}

void QuoteClient::OnSubscribeRsp(const zentrel::RspSubscribedField& rsp, const tagRspExParam& param) {
  CallbackScope scope(*this);
  if (!scope.Active()) return;
  if (!TakeSubscribeOut()) {
    WRITE_LOG_THROTTLED(m_unaskedSubscribeLog, LOG_LEVEL_INFO, "%s",
                        (Prefix() + text::kLogUnaskedSubscribe).c_str());
    return;
  }
  if (param.error_code == 0) {
    // data path: confirmed and refused codes leave the pending list.
    data::SubscriptionAnswerReport report = m_subscriptions.ApplyAnswer(rsp);
    // The request's own report comes first, as the host has always seen it.
    if (report.hasConfirmed || report.hasRefused) WaitForSubscribeReports();
    if (report.hasConfirmed) {
      LogStep(report.confirmedText);
      Report(STATUS_INFO, text::kSeparator + report.confirmedText);
    }
    if (report.hasRefused) {
      LogStep(report.refusedText);
      Report(STATUS_INFO, text::kSeparator + report.refusedText);
    }
  }
  Touch();
}

void QuoteClient::OnRtnQuotation(const zentrel::QuoteDetailField* quote, const tagRspExParam& param) {
  CallbackScope scope(*this);
  if (!scope.Active()) return;
  if (quote != nullptr) {
    // data path: one host record per quote, prices rounded to the
    // commodity's decimals, delivered on the library's one quote thread.
    tagQuoteData record{};
    data::BuildQuoteRecord(*quote, static_cast<uint16_t>(m_config.id), param.ts,
                           data::NowMillisecondsSinceEpoch(), record);
    // The precision is looked up by the whole commodity number: the
    // record's field stays empty for a number of 20 bytes or more.
    data::RoundQuotePrices(
        record, m_commodities.DotSize(data::SplitContractCode(quote->contract_code()).commodityNo));
    DeliverQuote(record);
  }
  Touch();
}

void QuoteClient::OnQryHistoryRsp(const zentrel::RspReqQryHistoryField& rsp, const tagRspExParam& param) {
  CallbackScope scope(*this);
  if (!scope.Active()) return;
  // data path: bars for the request that waits under this id. Not activity.
  m_historyRequests.OnAnswer(param.req_id, rsp);
}

// ---------------------------------------------------------------------------
// Reports

const std::string& QuoteClient::Prefix() const { return m_prefix; }

void QuoteClient::Report(int code, const std::string& suffix) {
  if (!m_statusSink) return;
  HostCallbackScope inCallback;
  m_statusSink(code, m_config.id, Prefix() + suffix);
}

void QuoteClient::LogStep(const std::string& text) {
  std::uint64_t leftOut = 0;
  if (!m_sessionLog.Admit(leftOut)) return;
  if (leftOut != 0) {
    WRITE_LOG(LOG_LEVEL_INFO, "%s]:(%llu more lines of this source were left out)", Prefix().c_str(),
              static_cast<unsigned long long>(leftOut));
  }
  WRITE_LOG(LOG_LEVEL_INFO, "%s", text.c_str());
}

void QuoteClient::LogSubscribeList(const std::string& list, size_t codes) {
  unsigned long long resends = 0;
  {
    std::lock_guard<std::mutex> lock(m_subscribeLogMutex);
    if (list != m_lastLoggedList) {
      m_lastLoggedList = list;
      m_unchangedResends = 0;
    } else {
      ++m_unchangedResends;
      std::uint64_t leftOut = 0;
      if (!m_resendLog.Admit(leftOut)) return;
      resends = m_unchangedResends;
      m_unchangedResends = 0;
    }
  }
  if (resends == 0) {
    LogStep(list);
    return;
  }
  WRITE_LOG(LOG_LEVEL_INFO,
            "%s]:subscription list of %zu codes unchanged, sent again %llu times since last written",
            Prefix().c_str(), codes, resends);
}

}  // namespace halvern
