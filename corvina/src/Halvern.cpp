#include "Halvern.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "Config.h"
#include "wyncote/ConfigFile.h"
#include "wyncote/Logger.h"
#include "wyncote/StringUtil.h"

namespace {

// How long the destructor waits for a connection failure notice that the
// quote API may still deliver after the request object has gone.
constexpr auto kLateDisconnectWait = std::chrono::milliseconds(1000);

// The store's copy of a commodity: everything but its contract list, which
// the records hold (an answer may list millions of contracts, and a second
// copy of each would double what the store costs).
nsquote::CommodityField WithoutContracts(const nsquote::CommodityField& commodity) {
  nsquote::CommodityField copy;
  copy.set_index(commodity.index());
  copy.set_security_type(commodity.security_type());
  copy.set_exchange_no(commodity.exchange_no());
  copy.set_exchange_name(commodity.exchange_name());
  copy.set_commodity_no(commodity.commodity_no());
  copy.set_commodity_name(commodity.commodity_name());
  copy.set_currency_no(commodity.currency_no());
  copy.set_category(commodity.category());
  copy.set_region(commodity.region());
  copy.set_dot_size(commodity.dot_size());
  copy.set_mini_ticker_size(commodity.mini_ticker_size());
  copy.set_contract_size(commodity.contract_size());
  *copy.mutable_tradingtime_seg() = commodity.tradingtime_seg();
  return copy;
}

StoreContract MakeRecord(const nsquote::CommodityField& commodity, const std::string& contractNo,
                         bool subscribed) {
  StoreContract record;
  record.exchange_no = commodity.exchange_no();
  record.commodity_no = commodity.commodity_no();
  record.commodity_name = commodity.commodity_name();
  record.contract_no = contractNo;
  record.security_type = commodity.security_type();
  record.dot_size = commodity.dot_size();
  record.subscribed = subscribed;
  return record;
}

// Text from the server as it may stand inside a log line: escaped (see
// TextForLog), at most kServerTextLimit bytes of it.
constexpr std::size_t kServerTextLimit = 256;
std::string LogSafe(const char* text) {
  return text == nullptr ? std::string() : TextForLog(text, kServerTextLimit);
}

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int SlotOfPeriod(int period) {
  for (std::size_t slot = 0; slot < kPeriodSlots; ++slot) {
    if (kSlotPeriod[slot] == period) return static_cast<int>(slot);
  }
  return -1;
}

Halvern* Halvern::GetInstance() {
  static Halvern instance;
  return &instance;
}

Halvern::Halvern(int waitMs, std::uint64_t tickIntervalMs, int detailsApplyLimitMs)
    : waitMs_(waitMs), detailsApplyLimitMs_(detailsApplyLimitMs) {
  // An interval of 0 adds no task (and starts no timer thread).
  timer.addTimer(
      tickIntervalMs, [this] { OnTimerTick(); }, false);
}

Halvern::~Halvern() {
  // No tick may run once the store starts going away, and no callback once
  // the request object is gone.
  timer.stop();
  CZentrelApi::DeleteApi(api.exchange(nullptr));
  WaitForLateDisconnect();
}

void Halvern::WaitForLateDisconnect() {
  const auto deadline = std::chrono::steady_clock::now() + kLateDisconnectWait;
  while ((connectPending_ || disconnectsInFlight_ > 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A notice that is already inside OnDisconnect is always waited for.
  while (disconnectsInFlight_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool Halvern::Init() {
  const Config& config = Config::GetInstance();
  return Init(config.ip, config.port, config.username, config.password);
}

bool Halvern::Init(const std::string& ip, int port, const std::string& username,
                   const std::string& password) {
  // No connection can be made to such a port: fail at once instead of
  // dialling a truncated one.
  if (!wyncote::IsValidPort(port)) {
    WRITE_LOG(LOG_LEVEL_ERROR, "行情服务器端口%d不在1到65535之间", port);
    return false;
  }
  CZentrelApi* requests = CZentrelApi::CreateApi();
  if (requests == nullptr) {
    WRITE_LOG(LOG_LEVEL_ERROR, "quote session: the quote API object could not be created");
    return false;
  }
  api = requests;
  requests->RegisterSpi(this);

  // Each failed step writes one line: the step, the server, and the cause.
  const std::string server = LogSafe(ip.c_str()) + ":" + std::to_string(port);
  auto failed = [&](const char* step, bool answered) {
    std::lock_guard<std::mutex> lock(stepErrorMutex_);
    if (!answered) {
      WRITE_LOG(LOG_LEVEL_ERROR, "quote session: %s at %s failed: no answer within %d ms", step,
                server.c_str(), waitMs_);
    } else if (!hasStepError_) {
      WRITE_LOG(LOG_LEVEL_ERROR, "quote session: %s at %s failed", step, server.c_str());
    } else if (stepErrorFromServer_) {
      WRITE_LOG(LOG_LEVEL_ERROR, "quote session: %s at %s refused by the server: error %d, \"%s\"", step,
                server.c_str(), stepErrorCode_, stepErrorText_.c_str());
    } else {
      WRITE_LOG(LOG_LEVEL_ERROR, "quote session: %s at %s failed: the connection ended (reason %d)", step,
                server.c_str(), stepErrorCode_);
    }
    return false;
  };
  auto sendFailed = [&](const char* step, int code) {
    WRITE_LOG(LOG_LEVEL_ERROR, "quote session: %s at %s failed: the request could not be sent (code %d)",
              step, server.c_str(), code);
    return false;
  };

  ClearStepError();
  connectPending_ = true;
  const int connected = requests->Connect(ip.c_str(), static_cast<unsigned int>(port));
  if (connected != 0) {
    connectPending_ = false;
    return sendFailed("connection", connected);
  }
  bool value = false;
  if (!result.Wait(value, waitMs_)) return failed("connection", false);
  if (!value) return failed("connection", true);

  nsquote::ReqLoginField login;
  login.set_user_name(username);
  login.set_password(password);
  login.set_protoc_version(kProtocolVersion);
  ClearStepError();
  Await(Awaited::kLogin);
  const int loginSent = requests->ReqLogin(&login, kRequestId);
  if (loginSent != 0) return sendFailed("login", loginSent);
  if (!result.Wait(value, waitMs_)) return failed("login", false);
  if (!value) return failed("login", true);

  nsquote::ReqQryCommodityField query;
  query.set_security_type(nsquote::FO);
  ClearStepError();
  Await(Awaited::kCommodityDetails);
  detailsAskedNs_ = SteadyNs();
  const int querySent = requests->ReqQryCommodityDetail(&query, kRequestId);
  if (querySent != 0) return sendFailed("commodity details query", querySent);
  if (!result.Wait(value, waitMs_, detailsApplyLimitMs_)) {
    WRITE_LOG(LOG_LEVEL_ERROR,
              "quote session: commodity details query at %s failed: no answer within %d ms, or its answer "
              "not applied within %d ms more",
              server.c_str(), waitMs_, detailsApplyLimitMs_);
    return false;
  }
  if (!value) return failed("commodity details query", true);
  return true;
}

bool Halvern::Subscribe() {
  nsquote::ReqSubscribedField request;
  request.set_mode(nsquote::MODE_SNAP);
  {
    std::lock_guard<std::mutex> lock(store_mutex);
    for (const StoreCommodity& commodity : store) {
      for (const StoreContract& record : commodity.contracts) {
        if (record.subscribed) request.add_contract_list(record.ContractCode());
      }
    }
  }
  CZentrelApi* requests = api;
  Await(Awaited::kSubscription);
  if (requests == nullptr || requests->ReqSubscribe(&request, kRequestId) != 0) return false;
  bool value = false;
  return result.Wait(value, waitMs_) && value;
}

void Halvern::SetWindow(IQuoteWindow* newWindow) {
  std::lock_guard<std::mutex> lock(store_mutex);
  window = newWindow;
}

// ---- callbacks ---------------------------------------------------------------

void Halvern::OnConnect() {
  connectPending_ = false;
  result.Set(true);
}

void Halvern::OnDisconnect(int reason) {
  ++disconnectsInFlight_;
  connectPending_ = false;
  NoteStepError(false, reason, nullptr);
  result.Set(false);
  // Nothing of this object is touched after this line.
  --disconnectsInFlight_;
}

void Halvern::OnRtnQuotation(const nsquote::QuoteDetailField* quote, const tagRspExParam& /*param*/) {
  if (quote == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(store_mutex);
    StoreContract* record = FindByCode(quote->contract_code());
    if (record == nullptr) return;
    if (quote->last() == 0.0) return;
    ContractData& data = record->Data();
    // Judged against the last quote let through, not the quote thread's
    // history: under a burst the quotes before this one may still be queued.
    if (data.has_accepted) {
      const nsquote::QuoteDetailField& newest = data.last_accepted;
      if (newest.last() == quote->last() && newest.volume() == quote->volume()) return;
      if (newest.time_flag() > quote->time_flag()) return;
      if (newest.volume() > quote->volume()) return;
    }
    data.last_accepted = *quote;
    data.has_accepted = true;
    // Queued before the store lock is released, so a quote the store shows as
    // accepted is already queued. Quotes come from the one delivery worker, so
    // they are queued in the order they were judged. Nothing takes the store
    // lock while it holds the pending lock.
    std::lock_guard<std::mutex> pendingLock(pending_mutex);
    pending.push_back(*quote);
  }
}

bool Halvern::TakeAwaited(Awaited answer) {
  Awaited expected = answer;
  return awaited_.compare_exchange_strong(expected, Awaited::kNothing);
}

void Halvern::ClearStepError() {
  std::lock_guard<std::mutex> lock(stepErrorMutex_);
  hasStepError_ = false;
  stepErrorFromServer_ = false;
  stepErrorCode_ = 0;
  stepErrorText_.clear();
}

void Halvern::NoteStepError(bool fromServer, int code, const char* text) {
  std::lock_guard<std::mutex> lock(stepErrorMutex_);
  // The first cause counts: a connection that drops after a refusal does
  // not hide the refusal.
  if (hasStepError_) return;
  hasStepError_ = true;
  stepErrorFromServer_ = fromServer;
  stepErrorCode_ = code;
  stepErrorText_ = LogSafe(text);
}

void Halvern::OnLoginRsp(const nsquote::RspLoginField& /*rsp*/, const tagRspExParam& param) {
  if (!TakeAwaited(Awaited::kLogin)) {
    WRITE_LOG_THROTTLED(unaskedLoginLog_, LOG_LEVEL_WARN,
                        "login answer ignored: none was asked for (error %d)", param.error_code);
    return;
  }
  if (param.error_code != 0) NoteStepError(true, param.error_code, param.error_message);
  result.Set(param.error_code == 0);
}

void Halvern::OnLogoutRsp(const tagRspExParam& /*param*/) {}

void Halvern::OnQryCommodityDetailRsp(const nsquote::RspQryCommodityDetailField& rsp,
                                      const tagRspExParam& param) {
  // The store is filled once, by the answer to the session's own query.
  if (!TakeAwaited(Awaited::kCommodityDetails)) {
    WRITE_LOG_THROTTLED(unaskedDetailsLog_, LOG_LEVEL_WARN,
                        "commodity details answer ignored: none was asked for (%d commodities, error %d)",
                        rsp.commodity_list_size(), param.error_code);
    return;
  }
  if (param.error_code != 0) {
    NoteStepError(true, param.error_code, param.error_message);
    result.Set(false);
    return;
  }
  // The start-up step waits until the store is filled, even past its wait:
  // a large answer takes seconds to apply.
  result.AnswerArrived();
  const std::int64_t arrivedNs = SteadyNs();
  std::size_t contracts = 0;
  try {
    std::lock_guard<std::mutex> lock(store_mutex);
    store.reserve(store.size() + static_cast<std::size_t>(rsp.commodity_list_size()));
    for (const nsquote::CommodityField& commodity : rsp.commodity_list()) {
      StoreCommodity entry;
      entry.commodity = WithoutContracts(commodity);
      entry.contracts.reserve(static_cast<std::size_t>(std::max(1, commodity.contract_no_list_size())));
      for (const auto& contract : commodity.contract_no_list()) {
        entry.contracts.push_back(MakeRecord(commodity, contract.contract_no(), contract.flags() == 1));
      }
      if (entry.contracts.empty()) entry.contracts.push_back(MakeRecord(commodity, std::string(), true));
      contracts += entry.contracts.size();
      store.push_back(std::move(entry));
    }
    index_.Rebuild(store);
  } catch (...) {
    result.AnswerDropped();
    throw;
  }
  constexpr std::int64_t kNsPerMs = 1000000;
  const long long appliedMs = static_cast<long long>((SteadyNs() - arrivedNs) / kNsPerMs);
  const std::int64_t askedNs = detailsAskedNs_;
  if (askedNs != 0) {
    WRITE_LOG(LOG_LEVEL_INFO,
              "commodity details: %d commodities, %zu contracts; came %lld ms after the request, applied in "
              "%lld ms",
              rsp.commodity_list_size(), contracts, static_cast<long long>((arrivedNs - askedNs) / kNsPerMs),
              appliedMs);
  } else {
    // Handed in without a request of this session's (a host feeding the
    // answer itself): there is no request to time the answer from.
    WRITE_LOG(LOG_LEVEL_INFO, "commodity details: %d commodities, %zu contracts; applied in %lld ms",
              rsp.commodity_list_size(), contracts, appliedMs);
  }
  result.Set(true);
}

void Halvern::AwaitHistory(const std::string& code, int period) {
  std::lock_guard<std::mutex> lock(store_mutex);
  ++historyOut_[{code, period}];
}

bool Halvern::TakeHistoryRequest(const std::string& code, int period) {
  const auto out = historyOut_.find({code, period});
  if (out == historyOut_.end()) return false;
  if (--out->second == 0) historyOut_.erase(out);
  return true;
}

void Halvern::OnQryHistoryRsp(const nsquote::RspReqQryHistoryField& rsp, const tagRspExParam& param) {
  std::lock_guard<std::mutex> lock(store_mutex);
  // Only the answer to a request of the session's is taken: the server may
  // send any number of them unasked, each with up to the frame limit in bars.
  if (!TakeHistoryRequest(rsp.contract_code(), static_cast<int>(rsp.period()))) {
    WRITE_LOG_THROTTLED(unaskedHistoryLog_, LOG_LEVEL_WARN,
                        "history answer ignored: none was asked for (period %d, %d bars, error %d)",
                        static_cast<int>(rsp.period()), rsp.lines_size(), param.error_code);
    return;
  }
  if (param.error_code != 0) return;
  StoreContract* record = FindByCode(rsp.contract_code());
  if (record == nullptr) return;

  const int total = rsp.lines_size();
  const auto undrawable =
      std::count_if(rsp.lines().begin(), rsp.lines().end(),
                    [](const nsquote::KlineDataField& bar) { return !IsDrawableBar(bar); });
  if (undrawable != 0) {
    WRITE_LOG_THROTTLED(
        undrawableHistoryLog_, LOG_LEVEL_WARN,
        "history answer for %s, period %d: %lld of %d bars hold a price or volume that is not "
        "a finite number; the charts leave them out",
        TextForLog(rsp.contract_code(), kServerTextLimit).c_str(), static_cast<int>(rsp.period()),
        static_cast<long long>(undrawable), total);
  }
  const int slot = SlotOfPeriod(rsp.period());
  if (slot >= 0) {
    // Only the newest bars that a copy can ever take are kept.
    const int first = std::max(0, total - static_cast<int>(kSlotCopyLimit[static_cast<std::size_t>(slot)]));
    record->Data().klines[static_cast<std::size_t>(slot)].assign(rsp.lines().begin() + first,
                                                                 rsp.lines().end());
    record->loaded[static_cast<std::size_t>(slot)] = true;
  }
  if (window == nullptr || window->CurrentContractCode() != rsp.contract_code()) return;

  const int first = std::max(0, total - static_cast<int>(kChartHandOverLimit));
  std::vector<nsquote::KlineDataField> newest(rsp.lines().begin() + first, rsp.lines().end());
  // Held under the store lock so that SetWindow(nullptr) cannot return while
  // the window is in use; the window only queues a signal.
  window->UpdateChartData(rsp.contract_code(), std::move(newest), rsp.period());
}

void Halvern::OnSubscribeRsp(const nsquote::RspSubscribedField& rsp, const tagRspExParam& param) {
  if (!TakeAwaited(Awaited::kSubscription)) {
    WRITE_LOG_THROTTLED(unaskedSubscriptionLog_, LOG_LEVEL_WARN,
                        "subscription answer ignored: none was asked for (%d failed codes, error %d)",
                        rsp.fail_list_size(), param.error_code);
    return;
  }
  if (param.error_code != 0) {
    result.Set(false);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(store_mutex);
    // The failed records are found through the index and then removed in
    // one pass over the store, so an answer that fails every one of many
    // contracts costs time in proportion to the store, not its square.
    std::unordered_set<const StoreContract*> failed;
    for (const auto& entry : rsp.fail_list()) {
      const StoreContract* record = FindByCode(entry.contract_code());
      if (record != nullptr) failed.insert(record);
    }
    if (!failed.empty()) {
      for (StoreCommodity& commodity : store) {
        auto& records = commodity.contracts;
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const StoreContract& r) { return failed.count(&r) != 0; }),
                      records.end());
      }
      store.erase(std::remove_if(store.begin(), store.end(),
                                 [](const StoreCommodity& c) { return c.contracts.empty(); }),
                  store.end());
      index_.Rebuild(store);
    }
  }
  result.Set(true);
}

void Halvern::OnRspHeartBeat(const nsquote::HeartBeatField& /*rsp*/, const tagRspExParam& /*param*/) {}

// ---- store -------------------------------------------------------------------

StoreContract* Halvern::FindByCode(const std::string& code) { return index_.ByCode(code); }

StoreContract* Halvern::FindContract(std::string commodityNo, std::string contractNo) {
  return index_.ByNumbers(commodityNo, contractNo);
}

double Halvern::PreviousVolume(const StoreContract& record) {
  const auto& history = record.History();
  const std::size_t size = history.size();
  return size < 2 ? 0.0 : history[size - 2].volume();
}

void Halvern::GetKlines(std::vector<nsquote::KlineDataField>& out, std::string commodityNo,
                        std::string contractNo, int period, int count) {
  std::string code;
  {
    std::lock_guard<std::mutex> lock(store_mutex);
    const StoreContract* record = FindContract(commodityNo, contractNo);
    if (record == nullptr) return;
    const int slot = SlotOfPeriod(period);
    if (slot < 0) return;
    if (record->loaded[slot]) {
      const auto& bars = record->Klines(static_cast<std::size_t>(slot));
      const std::size_t take = std::min(bars.size(), kSlotCopyLimit[slot]);
      out.assign(bars.end() - static_cast<std::ptrdiff_t>(take), bars.end());
      return;
    }
    code = record->ContractCode();
  }
  // Sent without the lock: the answer comes back on the I/O thread, which
  // takes it.
  QueryHistory(code, period, count);
}

void Halvern::QueryHistory(const std::string& code, int period, int count) {
  CZentrelApi* requests = api;
  if (requests == nullptr) return;
  nsquote::ReqQryHistoryField request;
  request.set_contract_code(code);
  request.set_period(static_cast<nsquote::EnumKLineType>(period));
  request.set_count(static_cast<std::uint64_t>(count));
  // Marked before it goes: the answer may come before the call returns.
  AwaitHistory(code, period);
  if (requests->ReqQryHistory(&request, code.c_str()) != 0) {
    std::lock_guard<std::mutex> lock(store_mutex);
    TakeHistoryRequest(code, period);
  }
}

bool Halvern::GetContract(StoreContract& out, std::string commodityNo, std::string contractNo) {
  std::lock_guard<std::mutex> lock(store_mutex);
  const StoreContract* record = FindContract(commodityNo, contractNo);
  if (record == nullptr) return false;
  out = *record;
  return true;
}

std::vector<StoreCommodity> Halvern::CopyStore() {
  std::lock_guard<std::mutex> lock(store_mutex);
  return store;
}

void Halvern::OnTimerTick() {
  std::lock_guard<std::mutex> lock(store_mutex);
  for (StoreCommodity& commodity : store) {
    for (StoreContract& record : commodity.contracts) {
      for (std::size_t i = 0; i < kBarGroups; ++i) {
        const std::uint64_t period = kGroupSeconds[i];
        if (record.seconds[i] < period) {
          ++record.seconds[i];
        } else if (record.seconds[i] == period) {
          record.seconds[i] = period + 1;
          record.bar_complete[i] = true;
        } else if (!record.bar_complete[i]) {
          record.seconds[i] = 0;
        }
      }
    }
  }
}

// ---- quote thread ------------------------------------------------------------

bool Halvern::TakePendingQuote(nsquote::QuoteDetailField& out) {
  std::lock_guard<std::mutex> lock(pending_mutex);
  if (pending.empty()) return false;
  out = std::move(pending.front());
  pending.pop_front();
  return true;
}

std::size_t Halvern::PendingCount() {
  std::lock_guard<std::mutex> lock(pending_mutex);
  return pending.size();
}
