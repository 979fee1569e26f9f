/*
 * Turns one frame from the connection into a callback. A binary frame is parsed into the reused
 * envelope m_envelope, and the envelope's fields become the tagRspExParam. Dispatch then picks the
 * route by method: quote pushes go to the QuoteSink, answers are unpacked into a local payload
 * passed by reference, and other pushes pass a pointer to theirs. The callback pointer is read
 * atomically before parsing and again just before each call. Exceptions from callbacks are caught
 * and turned into kCallbackFailed.
 */
#include "FrameHandler.h"

#include <exception>

namespace zentrelapi {

namespace pb = yb::pb::zentrel2;

// Both are held by reference, so the callback pointer and the quote sink must outlive the handler.
FrameHandler::FrameHandler(const std::atomic<CZentrelSpi*>& spi, QuoteSink& quotes)
    : m_spi(spi), m_quotes(quotes) {}

FrameOutcome FrameHandler::HandleFrame(bool binary, const std::string& bytes) {
  // Without a callback object the frame is not parsed at all.
  if (m_spi.load(std::memory_order_acquire) == nullptr) {
    return {FrameResult::kNoCallback, {}};
  }
  if (!binary) {
    return {FrameResult::kNotBinary, {}};
  }
  FrameOutcome outcome = Handle(bytes);
  // Swapping in a new empty message gives up the grown buffers; smaller frames keep them for
  // reuse.
  if (bytes.size() > kLargeFrameBytes) {
    // Parsing keeps the capacity of the envelope's strings: after a history
    // answer near the message limit that would stay for the connection's life.
    pb::YbBaseMessage_Rsp().Swap(&m_envelope);
  }
  return outcome;
}

// Reports the memory the envelope still holds, which shows whether the reset above took effect.
size_t FrameHandler::RetainedBytes() const { return m_envelope.SpaceUsedLong(); }

FrameOutcome FrameHandler::Handle(const std::string& bytes) {
  // ParseFromString clears the previous frame's fields before reading.
  if (!m_envelope.ParseFromString(bytes)) {
    return {FrameResult::kParseFailed, {}};
  }
  // These pointers point into m_envelope, so they stay valid only until the next frame is parsed,
  // which matches the header's rule that they last until the callback returns.
  const tagRspExParam param{m_envelope.req_id().c_str(), m_envelope.error_code(),
                            m_envelope.error_message().c_str(), m_envelope.ts()};
  // A throwing callback must not end the caller's loop, so the exception is turned into a result
  // that carries its text.
  try {
    return {Dispatch(param), {}};
  } catch (const std::exception& e) {
    return {FrameResult::kCallbackFailed, e.what()};
  } catch (...) {
    return {FrameResult::kCallbackFailed, "unknown exception"};
  }
}

void FrameHandler::Unpack(google::protobuf::Message& payload) const { UnpackPayload(m_envelope, payload); }

template <typename Payload, typename Slot>
FrameResult FrameHandler::DeliverAnswer(Slot slot, const tagRspExParam& param) {
  // The payload is local and is destroyed when the callback returns.
  Payload payload;
  Unpack(payload);
  // Read again: the callback object may have been unregistered meanwhile.
  if (CZentrelSpi* const spi = m_spi.load(std::memory_order_acquire)) {
    (spi->*slot)(payload, param);
    return FrameResult::kDelivered;
  }
  return FrameResult::kNoCallback;
}

// Answers that carry nothing for the caller: `data` is ignored.
FrameResult FrameHandler::DeliverBare(void (CZentrelSpi::*slot)(const tagRspExParam&),
                                      const tagRspExParam& param) {
  // No payload is unpacked here; OnLogoutRsp and OnUnSubscribeRsp receive only the envelope
  // fields.
  if (CZentrelSpi* const spi = m_spi.load(std::memory_order_acquire)) {
    (spi->*slot)(param);
    return FrameResult::kDelivered;
  }
  return FrameResult::kNoCallback;
}

// Same as DeliverAnswer, except the push callbacks take the payload by pointer.
template <typename Payload, typename Slot>
FrameResult FrameHandler::DeliverPush(Slot slot, const tagRspExParam& param) {
  Payload payload;
  Unpack(payload);
  if (CZentrelSpi* const spi = m_spi.load(std::memory_order_acquire)) {
    (spi->*slot)(&payload, param);
    return FrameResult::kDelivered;
  }
  return FrameResult::kNoCallback;
}

FrameResult FrameHandler::Dispatch(const tagRspExParam& param) {
  switch (m_envelope.method()) {
    case pb::ON_RTN_QUOTE:
      // Quotes are not delivered on this thread; the sink receives the whole envelope, and
      // kDelivered is returned without checking the callback object.
      m_quotes.HandOver(m_envelope);
      return FrameResult::kDelivered;
    case pb::ON_RSP_LOGIN:
      return DeliverAnswer<pb::RspLoginField>(&CZentrelSpi::OnLoginRsp, param);
    case pb::ON_RSP_LOGOUT:
      return DeliverBare(&CZentrelSpi::OnLogoutRsp, param);
    case pb::ON_RSP_COMMODITY_LIST:
      return DeliverAnswer<pb::RspQryCommodityField>(&CZentrelSpi::OnQryCommodityRsp, param);
    case pb::ON_RSP_HISTORY_DATA:
      return DeliverAnswer<pb::RspReqQryHistoryField>(&CZentrelSpi::OnQryHistoryRsp, param);
    case pb::ON_RSP_SUBSCRIBE:
      return DeliverAnswer<pb::RspSubscribedField>(&CZentrelSpi::OnSubscribeRsp, param);
    case pb::ON_RSP_UNSUBSCRIBE:
      return DeliverBare(&CZentrelSpi::OnUnSubscribeRsp, param);
    case pb::ON_RSP_COMMODITY_DETAIL:
      return DeliverAnswer<pb::RspQryCommodityDetailField>(&CZentrelSpi::OnQryCommodityDetailRsp, param);
    case pb::ON_RSP_HSIMONEY_INFLOW:
      return DeliverAnswer<pb::RspHisMoneyFlowField>(&CZentrelSpi::OnQryMoneyFlowRsp, param);
    case pb::ON_RTN_DEPTH:
      return DeliverPush<pb::DepthQuoteField>(&CZentrelSpi::OnRtnDepthQuotation, param);
    case pb::ON_RTN_TICKER:
      return DeliverPush<pb::TickerField>(&CZentrelSpi::OnRtnTickerQuotation, param);
    case pb::ON_RTN_COMM:
      return DeliverPush<pb::CommodityField>(&CZentrelSpi::OnRtnCommodity, param);
    case pb::ON_RSP_HEARTBEAT:
      return DeliverAnswer<pb::HeartBeatField>(&CZentrelSpi::OnRspHeartBeat, param);
    // Unknown method values are reported back rather than ignored.
    default:
      return FrameResult::kUnknownMethod;
  }
}

}  // namespace zentrelapi
