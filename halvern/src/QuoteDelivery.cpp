#include "QuoteDelivery.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ModuleStatic.h"
#include "StatusNotify.h"
#include "wyncote/Logger.h"
#include "wyncote/ThreadPool.h"

namespace halvern {
namespace {

constexpr int kDeliveryWorkers = 1;
// How long the worker waits for the next quote before it ends its task.
constexpr std::chrono::microseconds kLinger{100};
// Room kept between batches (about 1 MB); a burst's larger buffer is freed.
constexpr std::size_t kKeptRecords = 4096;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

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
  // Pool worker: delivers batches until none comes within the linger time.
  void Drain() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping.load(std::memory_order_acquire)) {
          m_draining = false;
          return;
        }
        if (!m_queued.empty()) {
          m_delivering.swap(m_queued);
          m_queuedHint.store(false, std::memory_order_relaxed);
        }
      }
      if (!m_delivering.empty()) {
        Deliver();
        m_delivering.clear();
        if (m_delivering.capacity() > kKeptRecords) std::vector<tagQuoteData>().swap(m_delivering);
        continue;
      }
      // Nothing queued: wait a moment for the next quote of a running stream.
      const auto until = std::chrono::steady_clock::now() + kLinger;
      while (!m_queuedHint.load(std::memory_order_acquire) && !m_stopping.load(std::memory_order_acquire) &&
             std::chrono::steady_clock::now() < until) {
        CpuRelax();
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_queued.empty() || m_stopping.load(std::memory_order_acquire)) {
        // The next Post starts a new drain task.
        m_draining = false;
        return;
      }
    }
  }

  void Deliver() const {
    for (const tagQuoteData& record : m_delivering) {
      // A stop ends the batch between quotes.
      if (m_stopping.load(std::memory_order_acquire)) return;
      // The callback is read when the quote is delivered, not when it came.
      QuoteNotifyCallback callback = QuoteCallback();
      if (callback == nullptr) continue;
      try {
        HostCallbackScope inCallback;
        callback(&record);
      } catch (const std::exception& error) {
        WRITE_LOG(LOG_LEVEL_ERROR, "%s", error.what());
      } catch (...) {
        WRITE_LOG(LOG_LEVEL_ERROR, "%s", "unknown exception in the host's quote callback");
      }
    }
  }

  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;  // guards m_queued and m_draining
  std::vector<tagQuoteData> m_queued;
  bool m_draining = false;  // a drain task is queued or running
  // Set when m_queued becomes non-empty, for the lingering worker to poll
  // without the lock.
  std::atomic<bool> m_queuedHint{false};
  std::vector<tagQuoteData> m_delivering;  // the worker's batch
  // Last: its worker uses the members above, and is joined first.
  Wyncote::ThreadPool m_pool;
};

std::mutex g_queueMutex;
// Not destroyed at process exit: the library stops delivery itself, and a
// session may still post while static destructors run. Empty once stopped.
ModuleStatic<std::unique_ptr<QuoteQueue>> g_queue;

}  // namespace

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
