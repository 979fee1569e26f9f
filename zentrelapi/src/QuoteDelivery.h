// Ordered delivery of pushed quotes on one worker thread per API object, so
// that the I/O thread never waits for the caller's handling of quotes.
#ifndef ZENTRELAPI_QUOTE_DELIVERY_H
#define ZENTRELAPI_QUOTE_DELIVERY_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "QuoteSink.h"
#include "ZentrelApi.h"
#include "wyncote/LogThrottle.h"
#include "wyncote/ThreadPool.h"

namespace zentrelapi {

struct QuoteBatch;

// Quotes are queued as the bytes of their payloads and texts, back to back
// in reusable buffers: the I/O thread fills one of its own and, at each
// flush, copies its content behind the quotes waiting for the worker, under
// a short lock, and wakes the worker unless a drain runs. Memory the worker
// has read is thus written again by the I/O thread in one copy per flush
// rather than piece by piece per quote, which costs far more when the two
// threads run on cores that do not share a cache. The pool's worker swaps
// the waiting quotes out for an emptied buffer and delivers them, unpacking
// each into one message of its own; it sleeps on the pool's queue once
// nothing is queued, so an idle connection costs no CPU, and a worker that
// falls behind takes more quotes at a time. Each quote is still delivered
// on its own, in arrival order, to the callback object registered at that
// moment.
//
// When a flush happens follows the stream. While quotes come one at a time
// (the worker has finished the last one when the next arrives), each is
// flushed as it is handed over. Once they come faster than that, the quotes
// of a read from the socket are flushed together after the read, and while
// further reads already wait in the socket, those of several reads are:
// under a stream that fills every read, the worker is then woken once per
// many reads (each wake-up costs both threads microseconds of CPU) rather
// than once per read, and does not poll for work.
class QuoteDelivery final : public QuoteSink {
 public:
  // What the I/O thread offers for flushing quotes: `schedule` has
  // ScheduledFlush called once the frames at hand are handled, `moreInput`
  // tells whether more input already waits in the socket, and
  // `scheduleLate` has Flush called after a short while, for quotes held
  // back for a read that brings none (asked again before then, it does
  // nothing more).
  struct FlushHooks {
    std::function<void()> schedule;
    std::function<bool()> moreInput;
    std::function<void()> scheduleLate;
  };

  // `spi` is the API object's registered callback object; it is read when
  // each quote is delivered, not when it arrives. The worker starts here.
  explicit QuoteDelivery(const std::atomic<CZentrelSpi*>& spi);
  ~QuoteDelivery() override;
  QuoteDelivery(const QuoteDelivery&) = delete;
  QuoteDelivery& operator=(const QuoteDelivery&) = delete;

  // Without hooks every quote is queued at once. Set them before the first
  // HandOver; all three or none.
  void SetFlushHooks(FlushHooks hooks);

  // I/O thread: keeps a copy of the quote's payload and of the envelope's
  // texts and values for the next flush (without a scheduler, flushes at
  // once). The queue has no bound.
  void HandOver(const yb::pb::zentrel2::YbBaseMessage_Rsp& envelope) override;

  // I/O thread: queues the quotes handed over since the last flush and
  // wakes the worker for them, unless a drain is running.
  void Flush();
  // I/O thread, the flush that HandOver scheduled: flushes, unless the
  // last read brought a good many quotes and more input waits in the
  // socket; then the quotes stay staged for the next read's flush (or the
  // late flush), up to kMaxBatchQuotes.
  void ScheduledFlush();

  // Lets a running OnRtnQuotation finish, ends the worker and discards the
  // quotes still queued. Call only after the producer has stopped, and
  // never from the worker itself.
  void Stop();

 private:
  static constexpr int kWorkerCount = 1;
  // After this many quotes handed over, they are queued without waiting
  // for the flush.
  static constexpr size_t kMaxBatchQuotes = 1024;
  // A read that brought fewer quotes than this has most likely emptied the
  // socket: its quotes go without asking (a system call) for more input.
  static constexpr size_t kFullReadQuotes = 16;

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
  FlushHooks m_hooks;
  // I/O thread only: the quotes handed over since the last flush; a flush
  // is scheduled; the staged count when the last scheduled flush held them
  // back; quotes come one at a time, so each is flushed at once.
  std::unique_ptr<QuoteBatch> m_staging;
  bool m_flushScheduled = false;
  size_t m_heldBack = 0;
  bool m_oneAtATime = true;
  // Quote worker only: the batch being delivered, and the message each of
  // its quotes is unpacked into for its call.
  std::unique_ptr<QuoteBatch> m_current;
  yb::pb::zentrel2::QuoteDetailField m_quote;
  // Quote worker only: a callback that throws for every quote would write
  // one line per quote.
  LogThrottle m_callbackFailedLog;

  std::mutex m_mutex;                   // guards the two members below
  std::unique_ptr<QuoteBatch> m_ready;  // quotes waiting for the worker
  bool m_draining = false;              // a Drain task is queued or running

  Wyncote::ThreadPool m_pool;
};

}  // namespace zentrelapi

#endif  // ZENTRELAPI_QUOTE_DELIVERY_H
