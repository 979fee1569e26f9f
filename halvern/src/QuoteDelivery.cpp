#include "QuoteDelivery.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "ModuleStatic.h"
#include "StatusNotify.h"
#include "wyncote/CallbackGuard.h"
#include "wyncote/Logger.h"
#include "wyncote/ThreadPool.h"

namespace halvern {
namespace {

constexpr int kDeliveryWorkers = 1;
// Room kept between batches (about 1 MB); a burst's larger buffer is freed.
constexpr std::size_t kKeptRecords = 4096;
// While quotes come faster than one at a time, the worker lets them gather
// for up to this long before it takes them (as the quote API holds a busy
// stream's quotes back for a read that brings none) ...
constexpr std::chrono::microseconds kGatherTime{200};
// ... or until this many are queued, whichever comes first.
constexpr std::size_t kMaxBatchRecords = 1024;

std::atomic<QuoteNotifyCallback> g_quoteNotify{nullptr};

// One delivery pool and the records waiting for it. Posting appends to a
// buffer under a short lock; the worker swaps the whole buffer out and
// delivers it.
//
// When the worker is woken follows the stream, as in the quote API. While
// quotes come one at a time (the worker has finished the last one when the
// next is posted), each posting wakes it. Once a quote is posted while the
// worker is still at work, the stream is busy: the worker, having delivered
// what it took, no longer sleeps until the next posting but lets the quotes
// of all sources gather for up to kGatherTime (or kMaxBatchRecords of them)
// and takes them together, and postings do not wake it. A gathering that
// brings at most one quote means the stream has slowed: the worker sleeps
// again and the next posting wakes it. A saturated stream thus wakes the
// worker once per many quotes rather than once per few, and neither side
// polls.
class QuoteQueue {
 public:
  QuoteQueue() : m_pool(kDeliveryWorkers) {}
  ~QuoteQueue() { Stop(); }
  QuoteQueue(const QuoteQueue&) = delete;
  QuoteQueue& operator=(const QuoteQueue&) = delete;

  void Post(const tagQuoteData& record) {
    bool startWorker = false;
    bool wakeWorker = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopping.load(std::memory_order_relaxed)) return;
      m_queued.push_back(record);
      if (!m_draining) {
        m_draining = true;
        startWorker = true;
      } else if (m_gathering) {
        wakeWorker = m_queued.size() >= kMaxBatchRecords;
      } else {
        // The worker is still at work: gather from now on.
        m_busyStream = true;
      }
    }
    if (wakeWorker) m_wake.notify_one();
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
    // Ends a gathering at once; taken and released so that a worker about
    // to wait sees the flag first.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_wake.notify_all();
    m_pool.Stop();
    std::vector<tagQuoteData> dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    dropped.swap(m_queued);
    m_draining = false;
    m_gathering = false;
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
      m_gathering = false;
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
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_queued.empty() && m_busyStream && !m_stopping.load(std::memory_order_acquire)) {
          m_gathering = true;
          m_wake.wait_for(lock, kGatherTime, [this] {
            return m_queued.size() >= kMaxBatchRecords || m_stopping.load(std::memory_order_acquire);
          });
          m_gathering = false;
          if (m_queued.size() <= 1) m_busyStream = false;
        }
        if (m_stopping.load(std::memory_order_acquire) || m_queued.empty()) {
          // The next Post starts a new drain task.
          m_draining = false;
          return;
        }
        m_delivering.swap(m_queued);
      }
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
  std::mutex m_mutex;              // guards the members up to m_delivering
  std::condition_variable m_wake;  // ends a gathering early
  std::vector<tagQuoteData> m_queued;
  bool m_draining = false;                 // a drain task is queued or running
  bool m_busyStream = false;               // a quote came while the worker was at work
  bool m_gathering = false;                // the worker lets quotes gather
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
