#include "QuoteDelivery.h"

#include <exception>
#include <string>
#include <utility>

#include "wyncote/Logger.h"

namespace zentrelapi {
namespace {

// One pushed quote waiting for delivery. It owns copies of everything it
// passes on: the frame and the parsed envelope are long gone when it runs.
struct QuoteTask
{
    const std::atomic<CZentrelSpi*>* spi;
    yb::pb::zentrel2::QuoteDetailField quote;
    std::string reqId;
    std::string errorMessage;
    int32_t errorCode;
    int64_t ts;

    // Quote worker.
    void operator()()
    {
        CZentrelSpi* const target = spi->load(std::memory_order_acquire);
        if (target == nullptr)
        {
            return;  // unregistered since the quote arrived: dropped silently
        }
        const tagRspExParam param{reqId.c_str(), errorCode, errorMessage.c_str(), ts};
        try
        {
            target->OnRtnQuotation(&quote, param);
        }
        catch (const std::exception& e)
        {
            WRITE_LOG(LOG_LEVEL_ERROR, "ZentrelApi:OnRtnQuotation异常：%s", e.what());
        }
        catch (...)
        {
            WRITE_LOG(LOG_LEVEL_ERROR, "%s", "ZentrelApi:OnRtnQuotation异常");
        }
    }
};

}  // namespace

QuoteDelivery::QuoteDelivery(const std::atomic<CZentrelSpi*>& spi)
    : m_spi(spi), m_pool(kWorkerCount)
{
}

QuoteDelivery::~QuoteDelivery() { Stop(); }

void QuoteDelivery::HandOver(yb::pb::zentrel2::QuoteDetailField&& quote,
                             const yb::pb::zentrel2::YbBaseMessage_Rsp& envelope)
{
    m_pool.Enqueue(QuoteTask{&m_spi, std::move(quote), envelope.req_id(), envelope.error_message(),
                             envelope.error_code(), envelope.ts()});
}

void QuoteDelivery::Stop() { m_pool.Stop(); }

}  // namespace zentrelapi
