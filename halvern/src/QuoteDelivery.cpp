#include "QuoteDelivery.h"

#include <memory>
#include <mutex>

#include "StatusNotify.h"
#include "wyncote/ThreadPool.h"

namespace halvern {
namespace {

constexpr int kDeliveryWorkers = 1;

std::mutex g_poolMutex;
std::shared_ptr<Wyncote::ThreadPool> g_threadPool;

}  // namespace

void StartQuoteDelivery() {
  auto fresh = std::make_shared<Wyncote::ThreadPool>(kDeliveryWorkers);
  std::shared_ptr<Wyncote::ThreadPool> old;
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    old = std::move(g_threadPool);
    g_threadPool = std::move(fresh);
  }
  if (old) old->Stop();
}

void StopQuoteDelivery() {
  std::shared_ptr<Wyncote::ThreadPool> pool;
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    pool = std::move(g_threadPool);
  }
  if (pool) pool->Stop();
}

void DeliverQuote(const tagQuoteData& record) {
  std::shared_ptr<Wyncote::ThreadPool> pool;
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    pool = g_threadPool;
  }
  if (!pool) return;
  pool->Enqueue([record] {
    // The callback is read when the quote is delivered, not when it came.
    QuoteNotifyCallback callback = QuoteCallback();
    if (callback != nullptr) callback(&record);
  });
}

}  // namespace halvern
