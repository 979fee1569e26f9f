// Ordered delivery of pushed quotes on one worker thread per API object, so
// that the I/O thread never waits for the caller's handling of quotes.
#ifndef ZENTRELAPI_QUOTE_DELIVERY_H
#define ZENTRELAPI_QUOTE_DELIVERY_H

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "QuoteSink.h"
#include "ZentrelApi.h"
#include "wyncote/ThreadPool.h"

namespace zentrelapi {

struct QuoteBatch;

// Quotes that arrive together (one read from the socket holds dozens of
// frames) travel as one batch whose quotes live in one reusable arena. The
// pool's worker drains the batches in arrival order and sleeps on the pool's
// queue once none is left, so a quote costs at most one wake-up per batch
// and an idle connection costs no CPU. Only a drain that has just delivered
// a burst polls for the next batch, for up to kLoadedLinger, before it
// sleeps, so that a saturated stream does not pay a sleep and a wake-up per
// read. Each quote is still delivered on its own, in arrival order, to the
// callback object registered at that moment.
class QuoteDelivery final : public QuoteSink {
 public:
  // Asks the I/O thread to call Flush once the frames at hand are handled.
  using FlushScheduler = std::function<void()>;

  // `spi` is the API object's registered callback object; it is read when
  // each quote is delivered, not when it arrives. The worker starts here.
  explicit QuoteDelivery(const std::atomic<CZentrelSpi*>& spi);
  ~QuoteDelivery() override;
  QuoteDelivery(const QuoteDelivery&) = delete;
  QuoteDelivery& operator=(const QuoteDelivery&) = delete;

  // Without a scheduler every quote is queued at once. Set it before the
  // first HandOver.
  void SetFlushScheduler(FlushScheduler scheduler);

  // I/O thread: adds a copy of the quote and of the envelope's texts and
  // values to the batch under construction. The queue has no bound.
  void HandOver(const yb::pb::zentrel2::YbBaseMessage_Rsp& envelope) override;

  // I/O thread: queues the batch under construction, if any.
  void Flush();

  // Lets a running OnRtnQuotation finish, ends the worker and discards the
  // quotes still queued. Call only after the producer has stopped, and
  // never from the worker itself.
  void Stop();

 private:
  static constexpr int kWorkerCount = 1;
  // A batch that grows this large is queued without waiting for the flush.
  static constexpr size_t kMaxBatchQuotes = 1024;
  // Delivered batches kept for reuse, so that a steady stream allocates
  // nothing; more than this are freed.
  static constexpr size_t kSpareBatches = 8;
  // A drain that has delivered this many quotes since its wake-up is under
  // load: once no batch is queued it polls for the next one for up to
  // kLoadedLinger before the worker sleeps. At ordinary rates a wake-up
  // finds a quote or a few and the worker sleeps at once.
  static constexpr size_t kLoadedQuotes = 16;
  static constexpr std::chrono::microseconds kLoadedLinger{100};

  // Quote worker: delivers queued batches until none is left. Whatever ends
  // it (an empty queue, a stop, or an exception escaping a callback), the
  // draining flag never stays set without a drain to clear it: an exception
  // is logged and the quotes after the one that threw are still delivered.
  void Drain();
  // Queues a drain on the pool; when that fails, clears the draining flag
  // (the next flush tries again) and logs.
  void StartDrain();
  void DrainQueued();
  // Delivers the quotes of m_current from its cursor on; a callback's
  // exception leaves the cursor behind the quote that threw.
  void DeliverCurrent();
  std::unique_ptr<QuoteBatch> NewBatch();
  void Recycle(std::unique_ptr<QuoteBatch> batch);

  const std::atomic<CZentrelSpi*>& m_spi;
  // Set by Stop: the worker leaves after the running call.
  std::atomic<bool> m_stopping{false};
  FlushScheduler m_scheduler;
  // I/O thread only.
  std::unique_ptr<QuoteBatch> m_pending;
  bool m_flushScheduled = false;
  // Quote worker only: the batch being delivered.
  std::unique_ptr<QuoteBatch> m_current;

  // Mirrors !m_ready.empty() (written under m_mutex), for a drain under load
  // to poll without the lock.
  std::atomic<bool> m_readyHint{false};

  std::mutex m_mutex;  // guards the three members below
  std::deque<std::unique_ptr<QuoteBatch>> m_ready;
  bool m_draining = false;  // a Drain task is queued or running
  std::vector<std::unique_ptr<QuoteBatch>> m_spare;

  Wyncote::ThreadPool m_pool;
};

}  // namespace zentrelapi

#endif  // ZENTRELAPI_QUOTE_DELIVERY_H
