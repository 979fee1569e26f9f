#include "Halvern.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "Config.h"
#include "wyncote/ConfigFile.h"
#include "wyncote/Logger.h"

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

Halvern::Halvern(int waitMs, std::uint64_t tickIntervalMs) : waitMs_(waitMs) {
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
  if (requests == nullptr) return false;
  api = requests;
  requests->RegisterSpi(this);

  connectPending_ = true;
  if (requests->Connect(ip.c_str(), static_cast<unsigned int>(port)) != 0) {
    connectPending_ = false;
    return false;
  }
  bool value = false;
  if (!result.Wait(value, waitMs_) || !value) return false;

  nsquote::ReqLoginField login;
  login.set_user_name(username);
  login.set_password(password);
  login.set_protoc_version(kProtocolVersion);
  Await(Awaited::kLogin);
  if (requests->ReqLogin(&login, kRequestId) != 0) return false;
  if (!result.Wait(value, waitMs_) || !value) return false;

  nsquote::ReqQryCommodityField query;
  query.set_security_type(nsquote::FO);
  Await(Awaited::kCommodityDetails);
  detailsAskedNs_ = SteadyNs();
  if (requests->ReqQryCommodityDetail(&query, kRequestId) != 0) return false;
  return result.Wait(value, waitMs_, kDetailsApplyLimitMs) && value;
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

void Halvern::OnDisconnect(int /*reason*/) {
  ++disconnectsInFlight_;
  connectPending_ = false;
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
  }
  // Quotes come from the one delivery worker, so they are queued in the order
  // they were judged.
  std::lock_guard<std::mutex> lock(pending_mutex);
  pending.push_back(*quote);
}

bool Halvern::TakeAwaited(Awaited answer) {
  Awaited expected = answer;
  return awaited_.compare_exchange_strong(expected, Awaited::kNothing);
}

void Halvern::OnLoginRsp(const nsquote::RspLoginField& /*rsp*/, const tagRspExParam& param) {
  if (!TakeAwaited(Awaited::kLogin)) {
    WRITE_LOG_THROTTLED(unaskedLoginLog_, LOG_LEVEL_WARN,
                        "login answer ignored: none was asked for (error %d)", param.error_code);
    return;
  }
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

void Halvern::OnQryHistoryRsp(const nsquote::RspReqQryHistoryField& rsp, const tagRspExParam& param) {
  if (param.error_code != 0) return;
  std::lock_guard<std::mutex> lock(store_mutex);
  StoreContract* record = FindByCode(rsp.contract_code());
  if (record == nullptr) return;

  const int slot = SlotOfPeriod(rsp.period());
  if (slot >= 0) {
    record->Data().klines[slot].assign(rsp.lines().begin(), rsp.lines().end());
    record->loaded[slot] = true;
  }
  if (window == nullptr || window->CurrentContractCode() != rsp.contract_code()) return;

  const int total = rsp.lines_size();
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
  requests->ReqQryHistory(&request, code.c_str());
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
