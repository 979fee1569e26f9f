// The process-wide state behind the thirteen exports: the source list, the
// sessions, the merged commodity table and the library's own threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Halvern.h"
#include "QuoteClient.h"
#include "data/CommodityTable.h"

namespace halvern {

class HalvernLibrary {
 public:
  // The process-wide instance. It is never destroyed by a static destructor
  // (see ModuleStatic.h): at process exit the library's exit handler ends
  // its threads first, and the objects stay until the process is gone.
  static HalvernLibrary& Instance();

  HalvernLibrary() = default;
  // Ends everything still running (a host that unloads without UnInit).
  ~HalvernLibrary();
  HalvernLibrary(const HalvernLibrary&) = delete;
  HalvernLibrary& operator=(const HalvernLibrary&) = delete;

  // Init with config.xml beside the executable and the documented waits.
  int Init();
  // The same with a given configuration file and waits (tests). From inside
  // a host callback, or once the process has begun to exit: -1 at once,
  // with a log line.
  int InitWith(const std::string& configPath, const SessionTimings& timings);
  // Ends every thread of the library; afterwards nothing of it runs until
  // the next Init. Always 0. From inside a host callback it does nothing
  // but log: it would wait for the thread that runs the callback.
  int UnInit();
  // The library's exit handler: ends every thread like UnInit, and refuses
  // every later Init. Runs before any object of the library could be
  // destroyed.
  void EndForProcessExit();

  // Asks the subscription thread to subscribe the pending codes of every
  // ready session; returns at once, also from inside a callback.
  void BeginReceiveQuote();
  int GetQuoteSourceSize() const;
  int GetQuoteSources(tagQuoteSourceInfo* out, int capacity) const;

  int GetCommoditySize();
  void GetCommoditys(tagCommodityInfo* out, int capacity);
  int GetKlines(int sourceId, const char* contractCode, uint64_t beginTime, uint64_t endTime, int period,
                tagKlineData* out, int capacity);
  int GetKlinesByCount(int sourceId, const char* contractCode, int period, tagKlineData* out, int count);
  bool IsInTradingTime(int sourceId, const char* contractCode, int64_t time);

  // The sessions in list order (the order their first attempts ended).
  std::vector<std::shared_ptr<QuoteClient>> Sessions() const;
  // The first session with this source id; null when there is none.
  std::shared_ptr<QuoteClient> FindSession(int sourceId) const;

 private:
  void Teardown();
  void StopSubscriptionThread();
  void SubscriptionLoop();

  // Serialises Init, UnInit and the teardown at unload and exit.
  std::mutex m_lifecycleMutex;
  // Set by the exit handler: no Init runs any more.
  std::atomic<bool> m_processEnding{false};
  // The client-list lock: guards m_quoteClients and m_commodityTable. No
  // session code takes it, and no report is made while it is held.
  mutable std::mutex m_clientMutex;
  std::vector<std::shared_ptr<QuoteClient>> m_quoteClients;
  data::CommodityTable m_commodityTable;
  // Sessions of an earlier Init: ended, and kept until the library is
  // unloaded like every session.
  std::vector<std::shared_ptr<QuoteClient>> m_retiredClients;

  // The subscription thread of BeginReceiveQuote: started by its first
  // call, joined by the teardown.
  std::mutex m_subscriptionMutex;
  std::condition_variable m_subscriptionCondition;
  bool m_subscriptionRequested = false;
  bool m_subscriptionStop = false;
  std::thread m_subscriptionThread;
};

// Called by the module's load-time and unload entry points. The load entry
// registers the library's exit handler.
void OnModuleLoad(const void* addressInModule);
void OnModuleUnload();

}  // namespace halvern
