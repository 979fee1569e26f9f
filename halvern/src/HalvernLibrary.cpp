#include "HalvernLibrary.h"

#include <exception>

#include "InvalidProcess.h"
#include "QuoteDelivery.h"
#include "SourceConfig.h"
#include "data/CommodityCodes.h"
#include "data/HistoryRequests.h"
#include "wyncote/Logger.h"

namespace halvern {

HalvernLibrary& HalvernLibrary::Instance() {
  static HalvernLibrary library;
  return library;
}

HalvernLibrary::~HalvernLibrary() {
  try {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    Teardown();
  } catch (...) {
    // Unloading must not end the host process.
  }
}

int HalvernLibrary::Init() { return InitWith(ExecutableFolder() + "config.xml", SessionTimings()); }

int HalvernLibrary::InitWith(const std::string& configPath, const SessionTimings& timings) {
  std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
  // A second Init starts afresh: the sessions of the first one are ended
  // and kept aside, and the source list is read again.
  Teardown();
  {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    for (auto& session : m_quoteClients) m_retiredClients.push_back(std::move(session));
    m_quoteClients.clear();
    m_commodityTable.Clear();
  }

  if (!GetSourceConfigs().LoadConfigFile(configPath, LibraryStatusSink())) return -1;
  StartQuoteDelivery();

  // One start thread per source; each makes the session's first attempt
  // (up to the ready wait) and then lists the session. All are joined, and
  // none can hang Init: a failure ends its thread like a finished attempt.
  std::vector<std::thread> starters;
  for (const SourceConfig& entry : GetSourceConfigs().Entries()) {
    try {
      starters.emplace_back([this, entry, timings] {
        try {
          auto session = std::make_shared<QuoteClient>(entry, timings);
          session->Connect();
          std::lock_guard<std::mutex> lock(m_clientMutex);
          m_quoteClients.push_back(std::move(session));
        } catch (const std::exception& error) {
          WRITE_LOG(LOG_LEVEL_ERROR, "%s", error.what());
        } catch (...) {
          WRITE_LOG(LOG_LEVEL_ERROR, "%s", "unknown exception while starting a session");
        }
      });
    } catch (const std::exception& error) {
      WRITE_LOG(LOG_LEVEL_ERROR, "%s", error.what());
    }
  }
  for (std::thread& starter : starters) starter.join();

  std::lock_guard<std::mutex> lock(m_clientMutex);
  return m_quoteClients.empty() ? -2 : 0;
}

int HalvernLibrary::UnInit() {
  std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
  Teardown();
  return 0;
}

void HalvernLibrary::Teardown() {
  JoinSubscriptionThread();
  // Sessions are ended without the client-list lock: a host callback that
  // runs meanwhile may call exports that take it.
  for (const auto& session : Sessions()) session->Shutdown();
  StopQuoteDelivery();
  // The logger's writer thread was started for the sessions; it ends with
  // them, so that nothing of the library runs after UnInit.
  CLogger::GetInstance()->EnableAsync(false);
}

void HalvernLibrary::JoinSubscriptionThread() {
  std::lock_guard<std::mutex> lock(m_subscriptionThreadMutex);
  if (m_subscriptionThread.joinable()) m_subscriptionThread.join();
}

void HalvernLibrary::BeginReceiveQuote() {
  std::lock_guard<std::mutex> lock(m_subscriptionThreadMutex);
  // The previous request has long been sent; wait for its thread in case.
  if (m_subscriptionThread.joinable()) m_subscriptionThread.join();
  m_subscriptionThread = std::thread([this] {
    for (const auto& session : Sessions()) {
      if (session->IsConnected() && session->IsLoggedIn() && session->IsReady()) session->Subscribe();
    }
  });
}

int HalvernLibrary::GetQuoteSourceSize() const { return static_cast<int>(GetSourceConfigs().Size()); }

int HalvernLibrary::GetQuoteSources(tagQuoteSourceInfo* out, int capacity) const {
  if (out == nullptr || capacity <= 0) return 0;
  std::vector<SourceConfig> entries = GetSourceConfigs().Entries();
  int count = std::min(capacity, static_cast<int>(entries.size()));
  for (int i = 0; i < count; ++i) {
    const SourceConfig& entry = entries[static_cast<size_t>(i)];
    tagQuoteSourceInfo info{};
    info.index = static_cast<uint16_t>(i + 1);
    info.port = static_cast<uint16_t>(entry.port);
    data::CopyFittingText(info.name, Utf8ToAnsi(entry.name));
    data::CopyFittingText(info.username, entry.username);
    data::CopyFittingText(info.password, entry.password);
    data::CopyFittingText(info.ip, entry.ip);
    info.status = entry.status != 0 ? 1 : 0;
    out[i] = info;
  }
  return count;
}

std::vector<std::shared_ptr<QuoteClient>> HalvernLibrary::Sessions() const {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  return m_quoteClients;
}

std::shared_ptr<QuoteClient> HalvernLibrary::FindSession(int sourceId) const {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  for (const auto& session : m_quoteClients) {
    if (session->Id() == sourceId) return session;
  }
  return nullptr;
}

// --- data path exports -------------------------------------------------------

int HalvernLibrary::GetCommoditySize() {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  // data path: the table is rebuilt only when a session's commodity
  // snapshot has changed since the last call.
  std::vector<data::CommodityTable::Source> sources;
  sources.reserve(m_quoteClients.size());
  for (const auto& session : m_quoteClients)
    sources.emplace_back(session->Id(), session->Commodities().Summaries());
  m_commodityTable.Rebuild(sources);
  return m_commodityTable.Size();
}

void HalvernLibrary::GetCommoditys(tagCommodityInfo* out, int capacity) {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  m_commodityTable.CopyTo(out, capacity);
}

// The request waits without the client-list lock: the session object is held
// by its shared pointer, its API object is used only under the session's
// guard, and UnInit ends the wait at once.
int HalvernLibrary::GetKlines(int sourceId, const char* contractCode, uint64_t beginTime, uint64_t endTime,
                              int period, tagKlineData* out, int capacity) {
  if (!data::HistoryCallCanDeliver(contractCode, out, capacity)) return 0;
  std::shared_ptr<QuoteClient> session = FindSession(sourceId);
  if (!session) return 0;
  std::vector<tagKlineData> bars;
  session->History().Run(
      data::HistoryRequestByRange(contractCode, beginTime, endTime, period),
      [&](const data::ReqQryHistoryField& request, const std::string& requestId) {
        session->WithApi([&](CZentrelApi& api) { api.ReqQryHistory(&request, requestId.c_str()); });
      },
      bars);
  return data::CopyKlines(bars, out, capacity);
}

int HalvernLibrary::GetKlinesByCount(int sourceId, const char* contractCode, int period, tagKlineData* out,
                                     int count) {
  if (!data::HistoryCallCanDeliver(contractCode, out, count)) return 0;
  std::shared_ptr<QuoteClient> session = FindSession(sourceId);
  if (!session) return 0;
  std::vector<tagKlineData> bars;
  session->History().Run(
      data::HistoryRequestByCount(contractCode, count, period),
      [&](const data::ReqQryHistoryField& request, const std::string& requestId) {
        session->WithApi([&](CZentrelApi& api) { api.ReqQryHistory(&request, requestId.c_str()); });
      },
      bars);
  return data::CopyKlines(bars, out, count);
}

bool HalvernLibrary::IsInTradingTime(int sourceId, const char* contractCode, int64_t time) {
  if (contractCode == nullptr) return false;
  std::shared_ptr<QuoteClient> session = FindSession(sourceId);
  if (!session) return false;
  return session->TradingTimes().IsInTradingTime(time, contractCode);
}

// --- module entry points -----------------------------------------------------

void OnModuleLoad(const void* addressInModule) { CLogger::GetInstance()->Init(addressInModule); }

void OnModuleUnload() {
  try {
    HalvernLibrary::Instance().UnInit();
  } catch (...) {
    // Unloading must not end the host process.
  }
}

}  // namespace halvern
