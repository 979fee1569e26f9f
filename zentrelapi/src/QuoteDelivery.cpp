#include "QuoteDelivery.h"

#include <exception>
#include <string>
#include <utility>

#include "wyncote/CallbackGuard.h"
#include "wyncote/Logger.h"
#include "wyncote/SpinWait.h"

namespace zentrelapi {

namespace pb = yb::pb::zentrel2;

namespace {

// Room for a typical batch (a 16 KiB read of ~250-byte quote frames) in the
// arena's own first block, which survives a reset.
constexpr size_t kArenaInitialBlock = 32 * 1024;
constexpr size_t kArenaMaxBlock = 64 * 1024;
constexpr size_t kTypicalBatchQuotes = 128;

}  // namespace

// Quotes waiting for delivery. Each owns copies of everything it passes on:
// the frames and the parsed envelopes are long gone when it runs.
struct QuoteBatch {
  struct Item {
    pb::QuoteDetailField* quote;  // lives in the batch's arena
    std::string reqId;
    std::string errorMessage;
    int32_t errorCode;
    int64_t ts;
  };

  QuoteBatch() : initialBlock(new char[kArenaInitialBlock]), arena(Options(initialBlock.get())) {
    items.reserve(kTypicalBatchQuotes);
  }

  // Empties the batch for reuse, keeping its memory.
  void Reset() {
    items.clear();
    next = 0;
    arena.Reset();
  }

  static google::protobuf::ArenaOptions Options(char* block) {
    google::protobuf::ArenaOptions options;
    options.initial_block = block;
    options.initial_block_size = kArenaInitialBlock;
    options.max_block_size = kArenaMaxBlock;
    return options;
  }

  std::unique_ptr<char[]> initialBlock;  // outlives the arena (declared first)
  google::protobuf::Arena arena;
  std::vector<Item> items;
  size_t next = 0;  // the first quote not yet delivered
};

QuoteDelivery::QuoteDelivery(const std::atomic<CZentrelSpi*>& spi) : m_spi(spi), m_pool(kWorkerCount) {}

QuoteDelivery::~QuoteDelivery() { Stop(); }

void QuoteDelivery::SetFlushScheduler(FlushScheduler scheduler) { m_scheduler = std::move(scheduler); }

void QuoteDelivery::HandOver(const pb::YbBaseMessage_Rsp& envelope) {
  if (!m_pending) {
    m_pending = NewBatch();
  }
  pb::QuoteDetailField* quote =
      google::protobuf::Arena::CreateMessage<pb::QuoteDetailField>(&m_pending->arena);
  UnpackPayload(envelope, *quote);
  m_pending->items.push_back(
      {quote, envelope.req_id(), envelope.error_message(), envelope.error_code(), envelope.ts()});

  if (!m_scheduler || m_pending->items.size() >= kMaxBatchQuotes) {
    Flush();
  } else if (!m_flushScheduled) {
    m_flushScheduled = true;
    m_scheduler();
  }
}

void QuoteDelivery::Flush() {
  m_flushScheduled = false;
  if (!m_pending) {
    return;
  }
  bool startWorker = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ready.push_back(std::move(m_pending));
    m_readyHint.store(true, std::memory_order_release);
    if (!m_draining) {
      m_draining = true;
      startWorker = true;
    }
  }
  if (startWorker) {
    StartDrain();
  }
}

void QuoteDelivery::StartDrain() {
  try {
    m_pool.Enqueue([this] { Drain(); });
  } catch (...) {
    // No drain runs: the batches stay queued and the next flush tries again.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_draining = false;
    WRITE_LOG(LOG_LEVEL_ERROR, "%s", "ZentrelApi:行情分发任务启动失败");
  }
}

void QuoteDelivery::Drain() {
  if (GUARD_CALLBACK([this] { DrainQueued(); }, "ZentrelApi:OnRtnQuotation异常：",
                     "ZentrelApi:OnRtnQuotation异常")) {
    return;
  }
  // Carry on as a fresh task, so that a stop can come in between; the flag
  // stays set only while that task is queued.
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping.load(std::memory_order_acquire)) {
      m_draining = false;
      return;
    }
  }
  StartDrain();
}

void QuoteDelivery::DrainQueued() {
  size_t delivered = 0;  // since this task started
  for (;;) {
    if (!m_current && delivered >= kLoadedQuotes && !m_readyHint.load(std::memory_order_acquire)) {
      // Under load: wait a moment for the next batch, then sleep anyway.
      Wyncote::SpinUntil(
          [this] {
            return m_readyHint.load(std::memory_order_acquire) || m_stopping.load(std::memory_order_acquire);
          },
          kLoadedLinger);
    }
    if (!m_current) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopping.load(std::memory_order_acquire) || m_ready.empty()) {
        // Flush starts a new drain for the next batch.
        m_draining = false;
        return;
      }
      m_current = std::move(m_ready.front());
      m_ready.pop_front();
      m_readyHint.store(!m_ready.empty(), std::memory_order_relaxed);
    }
    delivered += m_current->items.size() - m_current->next;
    DeliverCurrent();
    if (m_stopping.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_draining = false;
      return;
    }
    Recycle(std::move(m_current));
  }
}

void QuoteDelivery::DeliverCurrent() {
  QuoteBatch& batch = *m_current;
  while (batch.next < batch.items.size()) {
    if (m_stopping.load(std::memory_order_acquire)) {
      return;
    }
    const QuoteBatch::Item& item = batch.items[batch.next++];
    CZentrelSpi* const spi = m_spi.load(std::memory_order_acquire);
    if (spi == nullptr) {
      continue;  // unregistered since the quote arrived: dropped silently
    }
    const tagRspExParam param{item.reqId.c_str(), item.errorCode, item.errorMessage.c_str(), item.ts};
    spi->OnRtnQuotation(item.quote, param);
  }
}

std::unique_ptr<QuoteBatch> QuoteDelivery::NewBatch() {
  std::unique_ptr<QuoteBatch> batch;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_spare.empty()) {
      batch = std::move(m_spare.back());
      m_spare.pop_back();
    }
  }
  if (!batch) {
    return std::make_unique<QuoteBatch>();
  }
  // Emptied here rather than on the worker: the worker then only reads a
  // batch's memory, and the I/O thread, which writes it next, finds it
  // still in its own cache.
  batch->Reset();
  return batch;
}

void QuoteDelivery::Recycle(std::unique_ptr<QuoteBatch> batch) {
  if (!batch) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_spare.size() < kSpareBatches) {
    m_spare.push_back(std::move(batch));
  }
}

void QuoteDelivery::Stop() {
  m_stopping.store(true, std::memory_order_release);
  m_pool.Stop();
  // The worker has ended: its batch is discarded with the queued ones.
  m_current.reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ready.clear();
  m_draining = false;
}

}  // namespace zentrelapi
