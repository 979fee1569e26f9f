#include "QuoteDelivery.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "wyncote/CallbackGuard.h"
#include "wyncote/Logger.h"

namespace zentrelapi {

namespace pb = yb::pb::zentrel2;

namespace {

// Memory a batch keeps for reuse once delivered (a read of 16 KiB holds
// about 64 quote frames); what a burst left beyond it is freed.
constexpr size_t kKeptBytes = 512 * 1024;
constexpr size_t kKeptQuotes = 4096;

}  // namespace

// Quotes waiting for delivery, as the bytes of their payloads and texts back
// to back in one buffer. Each batch owns copies of everything it passes on:
// the frames and the parsed envelopes are long gone when it runs. The quote
// itself is unpacked by the worker, into one message it reuses: the I/O
// thread only copies bytes, and neither thread allocates per quote once the
// batches have grown.
struct QuoteBatch {
  struct Item {
    size_t begin;          // of the payload in `bytes`
    uint32_t payloadSize;  // then the request id and its NUL
    uint32_t reqIdSize;    // then the error text and its NUL
    uint32_t errorSize;
    bool quotePayload;  // the envelope's data is present and holds a QuoteDetailField
    int32_t errorCode;
    int64_t ts;
  };

  void Add(const pb::YbBaseMessage_Rsp& envelope) {
    Item item{};
    item.begin = bytes.size();
    item.quotePayload = envelope.has_data() && envelope.data().Is<pb::QuoteDetailField>();
    if (item.quotePayload) {
      const std::string& payload = envelope.data().value();
      item.payloadSize = static_cast<uint32_t>(payload.size());
      bytes += payload;
    }
    const std::string& reqId = envelope.req_id();
    const std::string& error = envelope.error_message();
    item.reqIdSize = static_cast<uint32_t>(reqId.size());
    item.errorSize = static_cast<uint32_t>(error.size());
    bytes.append(reqId).push_back('\0');
    bytes.append(error).push_back('\0');
    item.errorCode = envelope.error_code();
    item.ts = envelope.ts();
    items.push_back(item);
  }

  // Copies the quotes of `from` behind this batch's and empties `from`.
  void Append(QuoteBatch& from) {
    const size_t offset = bytes.size();
    bytes += from.bytes;
    const size_t first = items.size();
    items.insert(items.end(), from.items.begin(), from.items.end());
    for (size_t i = first; i < items.size(); ++i) {
      items[i].begin += offset;
    }
    from.bytes.clear();
    from.items.clear();
  }

  size_t Count() const { return items.size(); }
  bool Delivered() const { return next == items.size(); }

  // Empties the batch for reuse, keeping its memory unless a burst made it
  // large.
  void Reset() {
    next = 0;
    bytes.clear();
    items.clear();
    if (bytes.capacity() > kKeptBytes) {
      std::string().swap(bytes);
    }
    if (items.capacity() > kKeptQuotes) {
      std::vector<Item>().swap(items);
    }
  }

  std::string bytes;
  std::vector<Item> items;
  size_t next = 0;  // the first quote not yet delivered
};

QuoteDelivery::QuoteDelivery(const std::atomic<CZentrelSpi*>& spi)
    : m_spi(spi),
      m_staging(std::make_unique<QuoteBatch>()),
      m_current(std::make_unique<QuoteBatch>()),
      m_ready(std::make_unique<QuoteBatch>()),
      m_pool(kWorkerCount) {}

QuoteDelivery::~QuoteDelivery() { Stop(); }

void QuoteDelivery::SetFlushHooks(FlushHooks hooks) { m_hooks = std::move(hooks); }

void QuoteDelivery::HandOver(const pb::YbBaseMessage_Rsp& envelope) {
  m_staging->Add(envelope);
  if (!m_hooks.schedule || m_oneAtATime || m_staging->Count() >= kMaxBatchQuotes) {
    // One at a time, a scheduled flush would cost the I/O thread another
    // pass through its event loop (a system call) for each quote.
    Flush();
  } else if (!m_flushScheduled) {
    m_flushScheduled = true;
    m_hooks.schedule();
  }
}

void QuoteDelivery::ScheduledFlush() {
  const size_t staged = m_staging->Count();
  const bool fullRead = staged - m_heldBack >= kFullReadQuotes;
  m_oneAtATime = !fullRead && staged == 1;
  if (fullRead && staged < kMaxBatchQuotes && m_hooks.moreInput()) {
    // The next read's first quote schedules the next look; should no quote
    // come, the late flush takes these.
    m_heldBack = staged;
    m_flushScheduled = false;
    m_hooks.scheduleLate();
    return;
  }
  Flush();
}

void QuoteDelivery::Flush() {
  m_flushScheduled = false;
  m_heldBack = 0;
  if (m_staging->Count() == 0) {
    return;
  }
  bool startWorker = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ready->Append(*m_staging);
    if (!m_draining) {
      m_draining = true;
      startWorker = true;
    }
  }
  if (startWorker) {
    StartDrain();
  } else {
    // The worker is still busy with earlier quotes: gather them per read.
    m_oneAtATime = false;
  }
}

void QuoteDelivery::StartDrain() {
  try {
    m_pool.Enqueue([this] { Drain(); });
  } catch (...) {
    // No drain runs: the quotes stay queued and the next flush tries again.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_draining = false;
    WRITE_LOG(LOG_LEVEL_ERROR, "%s", "ZentrelApi:行情分发任务启动失败");
  }
}

void QuoteDelivery::Drain() {
  if (GUARD_CALLBACK_THROTTLED(
          m_callbackFailedLog, [this] { DrainQueued(); }, "ZentrelApi:OnRtnQuotation异常：",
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
  for (;;) {
    if (m_current->Delivered()) {
      m_current->Reset();
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopping.load(std::memory_order_acquire) || m_ready->Count() == 0) {
        // Flush starts a new drain for the next batch.
        m_draining = false;
        return;
      }
      m_current.swap(m_ready);
    }
    DeliverCurrent();
    if (m_stopping.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_draining = false;
      return;
    }
  }
}

void QuoteDelivery::DeliverCurrent() {
  QuoteBatch& batch = *m_current;
  while (batch.next < batch.Count()) {
    if (m_stopping.load(std::memory_order_acquire)) {
      return;
    }
    const QuoteBatch::Item& item = batch.items[batch.next++];
    CZentrelSpi* const spi = m_spi.load(std::memory_order_acquire);
    if (spi == nullptr) {
      continue;  // unregistered since the quote arrived: dropped silently
    }
    const char* const payload = batch.bytes.data() + item.begin;
    const char* const reqId = payload + item.payloadSize;
    const char* const error = reqId + item.reqIdSize + 1;
    // A payload that is absent, of another type or does not parse gives an
    // empty quote.
    if (!item.quotePayload || !m_quote.ParseFromArray(payload, static_cast<int>(item.payloadSize))) {
      m_quote.Clear();
    }
    const tagRspExParam param{reqId, item.errorCode, error, item.ts};
    spi->OnRtnQuotation(&m_quote, param);
  }
}

void QuoteDelivery::Stop() {
  m_stopping.store(true, std::memory_order_release);
  m_pool.Stop();
  // The worker has ended: its batch is discarded with the queued one.
  m_current->Reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ready->Reset();
  m_draining = false;
}

}  // namespace zentrelapi
