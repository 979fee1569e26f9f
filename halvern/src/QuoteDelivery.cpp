#include "QuoteDelivery.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "ModuleStatic.h"
#include "StatusNotify.h"
#include "wyncote/CallbackGuard.h"
#include "wyncote/Logger.h"
#include "wyncote/SpinWait.h"
#include "wyncote/ThreadPool.h"

namespace halvern {
namespace {

constexpr int kDeliveryWorkers = 1;
// Room kept between batches (about 1 MB); a burst's larger buffer is freed.
constexpr std::size_t kKeptRecords = 4096;
// A drain that has delivered this many records since its wake-up is under
// load: once the queue is empty it polls for the next record for up to
// kLoadedLinger before the worker goes to sleep. At ordinary rates a
// wake-up finds one or a few records and the worker sleeps at once (no
// polling); at saturation the poster's next record comes within
// microseconds, and polling for it saves the sleep, and the poster the
// wake-up, that would otherwise follow every few records. The poll lasts
// about what a sleep and a wake-up cost, so that a gap it does not bridge
// wastes no more than they would have.
constexpr std::size_t kLoadedRecords = 16;
constexpr std::chrono::microseconds kLoadedLinger{5};

std::atomic<QuoteNotifyCallback> g_quoteNotify{nullptr};

// One delivery pool and the records waiting for it. Posting appends to a
// buffer under a short lock; the worker swaps the whole buffer out and
// delivers it, so each side touches the lock once per batch on the worker's
// side and once per quote, without contention, on the posting side.
class QuoteQueue {
 public:
  QuoteQueue() : m_pool(kDeliveryWorkers) {}
  ~QuoteQueue() { Stop(); }
  QuoteQueue(const QuoteQueue&) = delete;
  QuoteQueue& operator=(const QuoteQueue&) = delete;

  void Post(const tagQuoteData& record) {
    bool startWorker = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopping.load(std::memory_order_relaxed)) return;
      m_queued.push_back(record);
      if (m_queued.size() == 1) m_queuedHint.store(true, std::memory_order_release);
      if (!m_draining) {
        m_draining = true;
        startWorker = true;
      }
    }
    if (!startWorker) return;
    try {
      m_pool.Enqueue([this] { Drain(); });
    } catch (...) {
      // No drain task runs: let the next quote try again.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_draining = false;
      throw;
    }
  }

  // Lets a running callback finish, ends the worker and drops the rest.
  void Stop() {
    m_stopping.store(true, std::memory_order_release);
    m_pool.Stop();
    std::vector<tagQuoteData> dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    dropped.swap(m_queued);
    m_draining = false;
  }

 private:
  // Pool worker: delivers batches until none is left; the worker then sleeps
  // on the pool's queue until the next Post starts a new drain. Whatever
  // ends a drain, the draining flag is cleared or a new drain is queued, so
  // delivery never stops silently.
  void Drain() {
    if (GUARD_CALLBACK([this] { DrainQueued(); }, "quote delivery interrupted: ",
                       "quote delivery interrupted by an unknown exception")) {
      return;
    }
    m_delivering.clear();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopping.load(std::memory_order_acquire) || m_queued.empty()) {
        m_draining = false;
        return;
      }
    }
    try {
      m_pool.Enqueue([this] { Drain(); });
    } catch (...) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_draining = false;
    }
  }

  void DrainQueued() {
    std::size_t delivered = 0;  // since this task started
    for (;;) {
      if (delivered >= kLoadedRecords && !m_queuedHint.load(std::memory_order_acquire)) {
        // Under load: wait a moment for the next record, then sleep anyway.
        Wyncote::SpinUntil(
            [this] {
              return m_queuedHint.load(std::memory_order_acquire) ||
                     m_stopping.load(std::memory_order_acquire);
            },
            kLoadedLinger);
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping.load(std::memory_order_acquire) || m_queued.empty()) {
          // The next Post starts a new drain task.
          m_draining = false;
          return;
        }
        m_delivering.swap(m_queued);
        m_queuedHint.store(false, std::memory_order_relaxed);
      }
      delivered += m_delivering.size();
      Deliver();
      m_delivering.clear();
      if (m_delivering.capacity() > kKeptRecords) std::vector<tagQuoteData>().swap(m_delivering);
    }
  }

  void Deliver() const {
    for (const tagQuoteData& record : m_delivering) {
      // A stop ends the batch between quotes.
      if (m_stopping.load(std::memory_order_acquire)) return;
      // The callback is read when the quote is delivered, not when it came.
      QuoteNotifyCallback callback = g_quoteNotify.load();
      if (callback == nullptr) continue;
      GUARD_CALLBACK_THROTTLED(
          m_callbackFailedLog,
          [callback, &record] {
            HostCallbackScope inCallback;
            callback(&record);
          },
          "", "unknown exception in the host's quote callback");
    }
  }

  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;  // guards m_queued and m_draining
  std::vector<tagQuoteData> m_queued;
  // Set when m_queued becomes non-empty, for a drain under load to poll
  // without the lock.
  std::atomic<bool> m_queuedHint{false};
  bool m_draining = false;                 // a drain task is queued or running
  std::vector<tagQuoteData> m_delivering;  // the worker's batch
  // Worker only: a host callback that throws for every quote would write one
  // line per quote.
  mutable LogThrottle m_callbackFailedLog;
  // Last: its worker uses the members above, and is joined first.
  Wyncote::ThreadPool m_pool;
};

std::mutex g_queueMutex;
// Not destroyed at process exit: the library stops delivery itself, and a
// session may still post while static destructors run. Empty once stopped.
ModuleStatic<std::unique_ptr<QuoteQueue>> g_queue;

}  // namespace

void SetQuoteCallback(QuoteNotifyCallback callback) { g_quoteNotify.store(callback); }

void StartQuoteDelivery() {
  auto fresh = std::make_unique<QuoteQueue>();
  std::unique_ptr<QuoteQueue> old;
  {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    old = std::move(g_queue.Get());
    g_queue.Get() = std::move(fresh);
  }
  if (old) old->Stop();
}

void StopQuoteDelivery() {
  std::unique_ptr<QuoteQueue> queue;
  {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    queue = std::move(g_queue.Get());
  }
  if (queue) queue->Stop();
}

void DeliverQuote(const tagQuoteData& record) {
  // Posting under this lock keeps the queue alive while it is used; the
  // worker never takes it, so a stop cannot wait on a poster.
  std::lock_guard<std::mutex> lock(g_queueMutex);
  if (const auto& queue = g_queue.Get()) queue->Post(record);
}

}  // namespace halvern
