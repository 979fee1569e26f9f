// The process-wide state behind the thirteen exports: the source list, the
// sessions, the merged commodity table and the library's own threads.
#pragma once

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
  static HalvernLibrary& Instance();

  HalvernLibrary() = default;
  // Ends everything still running (a host that unloads without UnInit).
  ~HalvernLibrary();
  HalvernLibrary(const HalvernLibrary&) = delete;
  HalvernLibrary& operator=(const HalvernLibrary&) = delete;

  // Init with config.xml beside the executable and the documented waits.
  int Init();
  // The same with a given configuration file and waits (tests).
  int InitWith(const std::string& configPath, const SessionTimings& timings);
  // Ends every thread of the library; afterwards nothing of it runs until
  // the next Init. Always 0.
  int UnInit();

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
  void JoinSubscriptionThread();

  // Serialises Init, UnInit and the teardown at unload.
  std::mutex m_lifecycleMutex;
  // The client-list lock: guards m_quoteClients and m_commodityTable. No
  // session code takes it, and no report is made while it is held.
  mutable std::mutex m_clientMutex;
  std::vector<std::shared_ptr<QuoteClient>> m_quoteClients;
  data::CommodityTable m_commodityTable;
  // Sessions of an earlier Init: ended, and kept until the library is
  // unloaded like every session.
  std::vector<std::shared_ptr<QuoteClient>> m_retiredClients;

  std::mutex m_subscriptionThreadMutex;
  std::thread m_subscriptionThread;
};

// Called by the module's load-time and unload entry points.
void OnModuleLoad(const void* addressInModule);
void OnModuleUnload();

}  // namespace halvern
