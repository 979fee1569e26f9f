// Turns one incoming WebSocket message into the matching callback: parses
// the answer envelope, unpacks its payload and calls the callback object, or
// hands a pushed quote over to the quote delivery.
#ifndef ZENTRELAPI_FRAME_HANDLER_H
#define ZENTRELAPI_FRAME_HANDLER_H

#include <atomic>
#include <string>

#include "QuoteSink.h"
#include "ZentrelApi.h"

namespace zentrelapi {

// What became of one frame; the caller logs what needs logging.
enum class FrameResult {
  kDelivered,       // a callback ran (or the quote was handed over)
  kNoCallback,      // no callback object registered: dropped silently
  kNotBinary,       // a text message
  kParseFailed,     // not a valid answer envelope
  kUnknownMethod,   // a method without a callback
  kCallbackFailed,  // the callback threw; see FrameOutcome::error
};

struct FrameOutcome {
  FrameResult result;
  std::string error;  // the exception's text for kCallbackFailed
};

class FrameHandler {
 public:
  FrameHandler(const std::atomic<CZentrelSpi*>& spi, QuoteSink& quotes);
  FrameHandler(const FrameHandler&) = delete;
  FrameHandler& operator=(const FrameHandler&) = delete;

  // I/O thread only (the handler keeps a parse buffer). An exception thrown
  // by a callback is caught and reported, so the connection keeps being
  // served.
  FrameOutcome HandleFrame(bool binary, const std::string& bytes);

  // Heap bytes the reused envelope holds on to between frames.
  size_t RetainedBytes() const;

  // A frame larger than this leaves no buffer of its size behind: the
  // reused envelope is replaced by a fresh one after it.
  static constexpr size_t kLargeFrameBytes = 1024 * 1024;

 private:
  FrameOutcome Handle(const std::string& bytes);
  FrameResult Dispatch(const tagRspExParam& param);
  FrameResult DeliverBare(void (CZentrelSpi::*slot)(const tagRspExParam&), const tagRspExParam& param);
  template <typename Payload, typename Slot>
  FrameResult DeliverAnswer(Slot slot, const tagRspExParam& param);
  template <typename Payload, typename Slot>
  FrameResult DeliverPush(Slot slot, const tagRspExParam& param);
  void Unpack(google::protobuf::Message& payload) const;

  const std::atomic<CZentrelSpi*>& m_spi;
  QuoteSink& m_quotes;
  // Reused for every frame to spare the allocations of a fresh envelope.
  yb::pb::zentrel2::YbBaseMessage_Rsp m_envelope;
};

}  // namespace zentrelapi

#endif  // ZENTRELAPI_FRAME_HANDLER_H
