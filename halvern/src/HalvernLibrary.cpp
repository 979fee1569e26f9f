#include "HalvernLibrary.h"

#include <exception>

#include <google/protobuf/stubs/common.h>

#include "InvalidProcess.h"
#include "ModuleStatic.h"
#include "QuoteDelivery.h"
#include "SourceConfig.h"
#include "data/CommodityCodes.h"
#include "data/HistoryRequests.h"
#include "wyncote/CallbackGuard.h"
#include "wyncote/Logger.h"

// The C++ run time's exit registration and this module's handle.
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dsoHandle);
extern "C" void* __dso_handle;

namespace halvern {
namespace {

ModuleStatic<HalvernLibrary> g_library;
// Set when the process has begun to exit (the exit handler ran) and when
// the module is being unloaded; either way the other entry does nothing.
std::atomic<bool> g_processExiting{false};
std::atomic<bool> g_moduleUnloaded{false};

// Registered at load and after every Init, so that it runs
// before the exit handlers of whatever Init set up: it ends the library's
// threads while everything they use still exists. An exit handler of a
// shared library also runs when the library is unloaded with dlclose; the
// unload entry has then done the work already.
void OnProcessExit() {
  if (g_moduleUnloaded.load()) return;
  g_processExiting.store(true);
  try {
    g_library.Get().EndForProcessExit();
  } catch (...) {
    // Exit must go on whatever happens here.
  }
}

void RunExitHandler(void* /*unused*/) { OnProcessExit(); }

void RegisterExitHandler() {
  // Registered for this module (its DSO handle), as the compiler registers
  // static destructors: dlclose then runs and removes it with the module's
  // own, so that nothing calls into the unloaded module at exit. (A plain
  // atexit may lose the module, for instance under a sanitizer's runtime.)
  if (__cxa_atexit(&RunExitHandler, nullptr, &__dso_handle) != 0) {
    WRITE_LOG(LOG_LEVEL_ERROR, "%s", "the library's exit handler could not be registered");
  }
}

}  // namespace

HalvernLibrary& HalvernLibrary::Instance() { return g_library.Get(); }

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
  // Init waits for the sessions' first attempts, whose threads report to
  // the host: from inside a callback it would wait for itself.
  if (InsideHostCallback()) {
    WRITE_LOG(LOG_LEVEL_ERROR, "%s", "Init called from inside a callback: refused");
    return -1;
  }
  std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
  if (m_processEnding.load()) {
    WRITE_LOG(LOG_LEVEL_ERROR, "%s", "Init called while the process exits: refused");
    return -1;
  }
  // A second Init starts afresh: the sessions of the first one are ended
  // and kept aside, and the source list is read again.
  Teardown();
  {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    for (auto& session : m_quoteClients) m_retiredClients.push_back(std::move(session));
    m_quoteClients.clear();
    m_commodityTable.Rebuild({});
  }

  if (!GetSourceConfigs().LoadConfig(configPath, LibraryStatusSink())) return -1;
  StartQuoteDelivery();

  // One start thread per source; each makes the session's first attempt
  // (up to the ready wait) and then lists the session. All are joined, and
  // none can hang Init: a failure ends its thread like a finished attempt.
  std::vector<std::thread> starters;
  for (const SourceConfig& entry : GetSourceConfigs().Entries()) {
    try {
      starters.emplace_back([this, entry, timings] {
        GUARD_CALLBACK(
            [this, &entry, &timings] {
              auto session = std::make_shared<QuoteClient>(entry, timings);
              session->Connect();
              std::lock_guard<std::mutex> lock(m_clientMutex);
              m_quoteClients.push_back(std::move(session));
            },
            "", "unknown exception while starting a session");
      });
    } catch (const std::exception& error) {
      WRITE_LOG(LOG_LEVEL_ERROR, "%s", error.what());
    }
  }
  for (std::thread& starter : starters) starter.join();
  // Whatever Init set up in other modules registered its exit handlers by
  // now; the library's runs before them.
  RegisterExitHandler();

  std::lock_guard<std::mutex> lock(m_clientMutex);
  return m_quoteClients.empty() ? -2 : 0;
}

int HalvernLibrary::UnInit() {
  if (InsideHostCallback()) {
    WRITE_LOG(LOG_LEVEL_ERROR, "%s", "UnInit called from inside a callback: ignored");
    return 0;
  }
  std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
  Teardown();
  return 0;
}

void HalvernLibrary::EndForProcessExit() {
  m_processEnding.store(true);
  // A host that exits from inside one of its callbacks runs this on a
  // thread of the library, which the teardown would wait for.
  if (InsideHostCallback()) {
    WRITE_LOG(LOG_LEVEL_ERROR, "%s",
              "process exit from inside a callback: the library's threads are not ended");
    return;
  }
  std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
  Teardown();
}

void HalvernLibrary::Teardown() {
  StopSubscriptionThread();
  // Sessions are ended without the client-list lock: a host callback that
  // runs meanwhile may call exports that take it.
  for (const auto& session : Sessions()) session->Shutdown();
  StopQuoteDelivery();
  // The logger's writer thread was started for the sessions; it ends with
  // them, so that nothing of the library runs after UnInit.
  CLogger::GetInstance()->EnableAsync(false);
}

void HalvernLibrary::StopSubscriptionThread() {
  // The thread is taken out under the lock, since BeginReceiveQuote (from a
  // callback, say) may look at it meanwhile; until the stop flag is cleared
  // again it starts no new one.
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_subscriptionMutex);
    m_subscriptionStop = true;
    m_subscriptionRequested = false;
    thread = std::move(m_subscriptionThread);
  }
  m_subscriptionCondition.notify_all();
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(m_subscriptionMutex);
  m_subscriptionStop = false;
}

void HalvernLibrary::SubscriptionLoop() {
  std::unique_lock<std::mutex> lock(m_subscriptionMutex);
  for (;;) {
    m_subscriptionCondition.wait(lock, [this] { return m_subscriptionRequested || m_subscriptionStop; });
    if (m_subscriptionStop) return;
    m_subscriptionRequested = false;
    lock.unlock();
    // No library lock is held while a session subscribes and reports.
    for (const auto& session : Sessions()) {
      if (session->IsConnected() && session->IsLoggedIn() && session->IsReady()) session->Subscribe();
    }
    lock.lock();
  }
}

void HalvernLibrary::BeginReceiveQuote() {
  std::lock_guard<std::mutex> lock(m_subscriptionMutex);
  if (m_processEnding.load() || m_subscriptionStop) return;
  m_subscriptionRequested = true;
  // The thread stays for later requests; the teardown joins it.
  if (!m_subscriptionThread.joinable())
    m_subscriptionThread = std::thread(&HalvernLibrary::SubscriptionLoop, this);
  m_subscriptionCondition.notify_one();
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
  session->QueryHistoryByRange(beginTime, endTime, period, bars, contractCode);
  return data::CopyKlines(bars, out, capacity);
}

int HalvernLibrary::GetKlinesByCount(int sourceId, const char* contractCode, int period, tagKlineData* out,
                                     int count) {
  if (!data::HistoryCallCanDeliver(contractCode, out, count)) return 0;
  std::shared_ptr<QuoteClient> session = FindSession(sourceId);
  if (!session) return 0;
  std::vector<tagKlineData> bars;
  session->QueryHistoryByCount(contractCode, count, period, bars);
  return data::CopyKlines(bars, out, count);
}

bool HalvernLibrary::IsInTradingTime(int sourceId, const char* contractCode, int64_t time) {
  if (contractCode == nullptr) return false;
  std::shared_ptr<QuoteClient> session = FindSession(sourceId);
  if (!session) return false;
  return session->TradingTimes().IsInTradingTime(time, contractCode);
}

// --- module entry points -----------------------------------------------------

void OnModuleLoad(const void* addressInModule) {
  CLogger::GetInstance()->Init(addressInModule);
  RegisterExitHandler();
}

// dlclose: every thread of the library ends, then its objects are freed. At
// process exit the exit handler has ended the threads already, and the
// objects stay: other modules' exit code may still run on them.
void OnModuleUnload() {
  if (g_processExiting.load()) return;
  g_moduleUnloaded.store(true);
  try {
    g_library.Destroy();
    DestroySourceConfigs();
    // Nothing of the library holds a schema object any more: the schema
    // runtime frees its tables, so repeated loading leaves nothing behind.
    google::protobuf::ShutdownProtobufLibrary();
  } catch (...) {
    // Unloading must not end the host process.
  }
}

}  // namespace halvern
