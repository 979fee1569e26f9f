// Where the frame handler leaves pushed quotes.
#ifndef ZENTRELAPI_QUOTE_SINK_H
#define ZENTRELAPI_QUOTE_SINK_H

#include "yb.pb.zentrel2.pb.h"

namespace zentrelapi {

// Unpacks the envelope's payload into `payload`. A payload that is absent,
// of another type or does not parse leaves `payload` empty, never half
// filled.
inline void UnpackPayload(const yb::pb::zentrel2::YbBaseMessage_Rsp& envelope,
                          google::protobuf::Message& payload) {
  if (!envelope.has_data() || !envelope.data().UnpackTo(&payload)) {
    payload.Clear();
  }
}

class QuoteSink {
 public:
  virtual ~QuoteSink() = default;
  // Called on the I/O thread for each quote push while a callback object is
  // registered. `envelope` is valid only during the call, so whatever is
  // kept must be copied. Must not block.
  virtual void HandOver(const yb::pb::zentrel2::YbBaseMessage_Rsp& envelope) = 0;
};

}  // namespace zentrelapi

#endif  // ZENTRELAPI_QUOTE_SINK_H
