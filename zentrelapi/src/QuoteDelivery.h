// Ordered delivery of pushed quotes on one worker thread per API object, so
// that the I/O thread never waits for the caller's handling of quotes.
#ifndef ZENTRELAPI_QUOTE_DELIVERY_H
#define ZENTRELAPI_QUOTE_DELIVERY_H

#include <atomic>

#include "QuoteSink.h"
#include "ZentrelApi.h"
#include "wyncote/ThreadPool.h"

namespace zentrelapi {

class QuoteDelivery final : public QuoteSink
{
public:
    // `spi` is the API object's registered callback object; it is read when
    // each quote is delivered, not when it arrives. The worker starts here.
    explicit QuoteDelivery(const std::atomic<CZentrelSpi*>& spi);
    ~QuoteDelivery() override;
    QuoteDelivery(const QuoteDelivery&) = delete;
    QuoteDelivery& operator=(const QuoteDelivery&) = delete;

    // I/O thread: queues one task holding the quote and copies of the
    // envelope's texts and values; the queue has no bound.
    void HandOver(yb::pb::zentrel2::QuoteDetailField&& quote,
                  const yb::pb::zentrel2::YbBaseMessage_Rsp& envelope) override;

    // Lets a running OnRtnQuotation finish, ends the worker and discards the
    // quotes still queued. Call only after the producer has stopped, and
    // never from the worker itself.
    void Stop();

private:
    static constexpr int kWorkerCount = 1;

    const std::atomic<CZentrelSpi*>& m_spi;
    Wyncote::ThreadPool m_pool;
};

}  // namespace zentrelapi

#endif  // ZENTRELAPI_QUOTE_DELIVERY_H
