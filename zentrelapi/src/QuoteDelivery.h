// Ordered delivery of pushed quotes on one worker thread per API object, so
// that the I/O thread never waits for the caller's handling of quotes.
#ifndef ZENTRELAPI_QUOTE_DELIVERY_H
#define ZENTRELAPI_QUOTE_DELIVERY_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "QuoteSink.h"
#include "ZentrelApi.h"
#include "wyncote/ThreadPool.h"

namespace zentrelapi {

struct QuoteBatch;

// Quotes are queued as the bytes of their payloads and texts, back to back
// in reusable buffers: the I/O thread fills one of its own, and at each
// flush (once per read from the socket, which holds dozens of frames)
// copies its content behind the quotes waiting for the worker, under a
// short lock, and wakes the worker unless a drain runs. Memory the worker
// has read is thus written again by the I/O thread in one copy per read
// rather than piece by piece per quote, which costs far more when the two
// threads run on cores that do not share a cache. The pool's worker swaps
// the waiting quotes out for an emptied buffer and delivers them, unpacking
// each into one message of its own; it sleeps on the pool's queue once
// nothing is queued, so an idle connection costs no CPU, and a worker that
// falls behind takes more quotes at a time. Only a drain that has just
// delivered a burst polls for more quotes, for up to kLoadedLinger, before
// it sleeps. Each quote is still delivered on its own, in arrival order, to
// the callback object registered at that moment.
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

  // I/O thread: keeps a copy of the quote's payload and of the envelope's
  // texts and values for the next flush (without a scheduler, flushes at
  // once). The queue has no bound.
  void HandOver(const yb::pb::zentrel2::YbBaseMessage_Rsp& envelope) override;

  // I/O thread: queues the quotes handed over since the last flush and
  // wakes the worker for them, unless a drain is running.
  void Flush();

  // Lets a running OnRtnQuotation finish, ends the worker and discards the
  // quotes still queued. Call only after the producer has stopped, and
  // never from the worker itself.
  void Stop();

 private:
  static constexpr int kWorkerCount = 1;
  // After this many quotes handed over, they are queued without waiting
  // for the flush.
  static constexpr size_t kMaxBatchQuotes = 1024;
  // A drain that has delivered this many quotes since its wake-up is under
  // load: once nothing is queued it polls for more for up to kLoadedLinger
  // before the worker sleeps. That bridges the gaps between the reads of a
  // stream of 50,000 quotes/s and more, which would otherwise pay a sleep
  // and a wake-up (microseconds of CPU on both threads, and the delay) for
  // nearly every read, and wastes no more than that on a gap it does not
  // bridge. At ordinary rates a wake-up finds a quote or a few and the
  // worker sleeps at once.
  static constexpr size_t kLoadedQuotes = 16;
  static constexpr std::chrono::microseconds kLoadedLinger{20};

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

  const std::atomic<CZentrelSpi*>& m_spi;
  // Set by Stop: the worker leaves after the running call.
  std::atomic<bool> m_stopping{false};
  FlushScheduler m_scheduler;
  // I/O thread only: the quotes handed over since the last flush.
  std::unique_ptr<QuoteBatch> m_staging;
  bool m_flushScheduled = false;
  // Quote worker only: the batch being delivered, and the message each of
  // its quotes is unpacked into for its call.
  std::unique_ptr<QuoteBatch> m_current;
  yb::pb::zentrel2::QuoteDetailField m_quote;

  // Mirrors m_ready->Count() != 0 (written under m_mutex), for a drain under
  // load to poll without the lock.
  std::atomic<bool> m_readyHint{false};

  std::mutex m_mutex;                   // guards the two members below
  std::unique_ptr<QuoteBatch> m_ready;  // quotes waiting for the worker
  bool m_draining = false;              // a Drain task is queued or running

  Wyncote::ThreadPool m_pool;
};

}  // namespace zentrelapi

#endif  // ZENTRELAPI_QUOTE_DELIVERY_H
