// Building the request envelope that carries every client request.
#ifndef ZENTRELAPI_REQUEST_ENVELOPE_H
#define ZENTRELAPI_REQUEST_ENVELOPE_H

#include <string>

#include "yb.pb.zentrel2.pb.h"

namespace zentrelapi {

// Encodes a YbBaseMessage with `method` and `req_id`; `payload` is packed
// into `data` with the standard type-URL prefix, and a NULL payload leaves
// `data` absent (a logout request, or a request sent without a message).
std::string BuildRequestEnvelope(yb::pb::zentrel2::EnumMethods method, const char* req_id,
                                 const google::protobuf::Message* payload);

}  // namespace zentrelapi

#endif  // ZENTRELAPI_REQUEST_ENVELOPE_H
